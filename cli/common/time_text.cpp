/*
 * Turns durations and recording moments that users type into microseconds, and formats times and
 * byte counts for display. parseMicroseconds strips a unit suffix and splits the number at its
 * point. It scales the whole part and the fraction separately, checking for overflow. The TimeMark
 * parsers strip an optional '@' and reuse it. The optional* and check* wrappers adapt both to
 * option handling: empty text means the option was not given, and a non-empty message means the
 * value was refused.
 */
#include "common/time_text.h"

#include <array>
#include <cstdio>
#include <limits>

namespace vantrel::cli {

namespace {

// A suffix and what one of it is worth; fractionDigits is the power of ten of microseconds, so a
// fraction can never name less than one microsecond.
struct Unit {
    const char* suffix;
    uint64_t microseconds;
    unsigned fractionDigits;  // digits after the point that still name whole microseconds
};

// Longest suffixes first, so that "ms" is not read as a number followed by "s".
constexpr std::array<Unit, 3> kUnits{{{"us", 1, 0}, {"ms", 1000, 3}, {"s", 1000000, 6}}};

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool allDigits(const std::string& text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Whole digits, at most as many as fit in 64 bits.
std::optional<uint64_t> wholeNumber(const std::string& digits) {
    uint64_t value = 0;
    for (char c : digits) {
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // Refuses before value * 10 + digit would pass 2^64 - 1: at 1844674407370955161, a digit
        // up to 5 is still taken and 6 is refused.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<uint64_t> parseMicroseconds(const std::string& text) {
    // Text without a suffix is read as microseconds.
    Unit unit{"", 1, 0};
    std::string number = text;
    for (const Unit& candidate : kUnits) {
        if (endsWith(text, candidate.suffix)) {
            unit = candidate;
            number = text.substr(0, text.size() - std::string(candidate.suffix).size());
            break;
        }
    }
    // Only the first point splits the number; a second one leaves a non-digit in the fraction,
    // which is refused, as are a sign, a blank and empty text.
    const size_t point = number.find('.');
    const std::string whole = number.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : number.substr(point + 1);
    if (whole.empty() || !allDigits(whole) || !allDigits(fraction)) return std::nullopt;
    // "2." is refused, as is ".5" (empty whole part) above.
    if (point != std::string::npos && fraction.empty()) return std::nullopt;
    // Trailing zeros of the fraction add nothing; any other digit beyond the
    // unit's resolution would be a part of a microsecond.
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    // "2.5ms" keeps fraction "5" and pads it to "500", giving 2 * 1000 + 500 = 2500; "0.0005ms"
    // keeps 4 digits against 3 and is refused.
    if (fraction.size() > unit.fractionDigits) return std::nullopt;
    fraction.append(unit.fractionDigits - fraction.size(), '0');

    const std::optional<uint64_t> wholeValue = wholeNumber(whole);
    // For us the fraction is padded to nothing, and wholeNumber of empty text gives 0.
    const std::optional<uint64_t> fractionValue = wholeNumber(fraction);
    if (!wholeValue || !fractionValue) return std::nullopt;
    // Checks that whole * unit + fraction stays within 64 bits before computing it.
    if (*wholeValue > (std::numeric_limits<uint64_t>::max() - *fractionValue) / unit.microseconds) return std::nullopt;
    return *wholeValue * unit.microseconds + *fractionValue;
}

std::optional<uint64_t> optionalMicroseconds(const std::string& text) {
    return text.empty() ? std::nullopt : parseMicroseconds(text);
}

std::string checkMicroseconds(const std::string& text) {
    if (parseMicroseconds(text)) return {};
    return "'" + text + "' is not a time: give microseconds, or a number with us, ms or s (2500, 2.5ms, 10s)";
}

std::optional<TimeMark> parseTimeMark(const std::string& text) {
    // Only a leading '@' marks an absolute time; the rest must parse as a span.
    const bool absolute = !text.empty() && text.front() == '@';
    const std::optional<uint64_t> microseconds = parseMicroseconds(absolute ? text.substr(1) : text);
    if (!microseconds) return std::nullopt;
    return TimeMark{*microseconds, absolute};
}

std::optional<TimeMark> optionalTimeMark(const std::string& text) {
    return text.empty() ? std::nullopt : parseTimeMark(text);
}

std::string checkTimeMark(const std::string& text) {
    if (parseTimeMark(text)) return {};
    return "'" + text + "' is not a time: give a time after the recording's start (2500, 2.5ms, 10s), or one of "
           "its timestamps after @ (@1500000, @1.5s)";
}

std::string timeMarkText(const TimeMark& mark) {
    // A relative mark shows as seconds, an absolute one as raw microseconds.
    if (!mark.absolute) return secondsText(mark.microseconds);
    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "@" + std::to_string(...).
    std::string text = "@";
    text += std::to_string(mark.microseconds);
    text += " us";
    return text;
}

std::string secondsText(uint64_t microseconds) {
    char text[48];
    // Division truncates to milliseconds: 3250999 prints as "3.250 s".
    std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(microseconds / 1000000),
                  static_cast<unsigned long long>(microseconds / 1000 % 1000));
    return text;
}

std::string bytesText(uint64_t bytes) {
    char text[48];
    const double value = static_cast<double>(bytes);
    // The thresholds are decimal: 1500 bytes gives 1500 / 1e3 = "1.5 kB".
    if (bytes < 1000) {
        std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    } else if (bytes < 1000000) {
        std::snprintf(text, sizeof text, "%.1f kB", value / 1e3);
    } else if (bytes < 1000000000) {
        std::snprintf(text, sizeof text, "%.2f MB", value / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.2f GB", value / 1e9);
    }
    return text;
}

}  // namespace vantrel::cli
