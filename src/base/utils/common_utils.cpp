/*
 * Small conversion helpers: byte swapping and big-endian reads, a timestamp search over sorted
 * events, local-time text to and from system_clock time points with microsecond precision, dotted
 * IPv4 text to and from 32-bit words, and zero-padded number text. The text timePointToString
 * writes has the layout parseLocalTimeString reads. stringToIP packs with bufToU32BE, so the first
 * octet lands in the high byte, and ipToString(uint32_t) unpacks in that same order.
 */
#include "vantrel/base/utils/common_utils.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <stdexcept>

namespace vantrel {

// Swaps each pair of adjacent bytes, turning 16-bit words from one byte order to the other; an odd
// last byte stays put, so {1,2,3} becomes {2,1,3}.
void convertEndian(std::vector<uint8_t>& data) {
    for (size_t i = 0; i + 1 < data.size(); i += 2) std::swap(data[i], data[i + 1]);
}

// Most significant byte first: {0x12,0x34,0x56,0x78} gives 0x12345678.
uint32_t bufToU32BE(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The range must be sorted by t; returns the first event whose t is not less than the value, or
// last when every event is earlier.
Event2D* binarySearchTimestamp(uint64_t t, Event2D* first, Event2D* last) {
    return std::lower_bound(first, last, t, [](const Event2D& event, uint64_t value) { return event.t < value; });
}

// Any type other than USB gives "UNDEFINED".
std::string interfaceTypetoString(InterfaceType type) { return type == USB ? "USB" : "UNDEFINED"; }

namespace {

// Microseconds from the text after the ".": its leading digits, at most six,
// read as a decimal fraction of a second.
int64_t parseMicroseconds(const std::string& fraction) {
    // No text after the dot means zero microseconds.
    if (fraction.empty()) return 0;
    size_t digits = 0;
    while (digits < fraction.size() && digits < 6 && fraction[digits] >= '0' && fraction[digits] <= '9') ++digits;
    // A fraction starting with a non-digit, such as ".x", is rejected; digits past the sixth, and
    // anything after the digits, are ignored.
    if (digits == 0) throw std::runtime_error("Invalid microsecond part");
    int64_t micros = 0;
    // Pads to six places: "25" reads as 250000, "1234567" as 123456.
    for (size_t i = 0; i < 6; ++i) micros = micros * 10 + (i < digits ? fraction[i] - '0' : 0);
    return micros;
}

}  // namespace

// Throws invalid_argument on empty text and runtime_error on a bad layout, a bad fraction, a
// mktime failure or an out-of-range date.
std::chrono::system_clock::time_point parseLocalTimeString(const std::string& text) {
    if (text.empty()) throw std::invalid_argument("Time string is empty");
    std::tm calendar{};
    const char* rest = strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &calendar);
    if (!rest) throw std::runtime_error("Failed to parse time string: invalid format");

    int64_t micros = 0;
    if (*rest == '.') {
        std::string fraction(rest + 1);
        // A line feed and what follows it are dropped before the digits are read.
        fraction = fraction.substr(0, fraction.find('\n'));
        micros = parseMicroseconds(fraction);
    }

    // The written text carries no zone or DST flag: let the C library decide.
    calendar.tm_isdst = -1;
    // mktime reads the fields as local time and normalizes out-of-range fields.
    std::time_t seconds = std::mktime(&calendar);
    if (seconds == static_cast<std::time_t>(-1)) throw std::runtime_error("mktime failed");
    // The clock counts nanoseconds in 64 bits: a date more than about 292
    // years from 1970 has no time point, and converting it would overflow.
    constexpr int64_t kSecondsLimit =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max()).count() - 1;
    // The one second kept below the limit leaves room for the microseconds added next.
    if (seconds > kSecondsLimit || seconds < -kSecondsLimit) throw std::runtime_error("Time string out of range");
    return std::chrono::system_clock::time_point(std::chrono::seconds(seconds) + std::chrono::microseconds(micros));
}

std::string timePointToString(const std::chrono::system_clock::time_point& tp) {
    // floor rather than truncation keeps the microsecond part in 0..999999 for times before 1970,
    // so it fits the six-digit field.
    auto seconds = std::chrono::floor<std::chrono::seconds>(tp);
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(tp - seconds).count();
    std::time_t time = std::chrono::system_clock::to_time_t(seconds);
    std::tm calendar{};
    localtime_r(&time, &calendar);
    char text[64];
    size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &calendar);
    // strftime's returned length places the fraction right after the seconds; 1.5 s past a minute
    // ends in ":01.500000".
    std::snprintf(text + length, sizeof text - length, ".%06lld", static_cast<long long>(micros));
    return text;
}

std::string getSysTime() { return timePointToString(std::chrono::system_clock::now()); }

namespace {

// Parts between dots; a trailing dot ends the text rather than opening an
// empty last part.
std::vector<std::string> splitAtDots(const std::string& text) {
    std::vector<std::string> parts;
    // getline yields an empty part for a leading dot or two dots in a row, so "1..2.3" gives four
    // parts, one empty, which isValidOctet rejects.
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, '.');) parts.push_back(part);
    return parts;
}

bool isValidOctet(const std::string& part) {
    // Accepts 0 to 255 in plain decimal: empty text, more than three characters, a leading zero as
    // in "01", or any non-digit fails, so stoi below only sees digits.
    if (part.empty() || part.size() > 3) return false;
    if (part.size() > 1 && part[0] == '0') return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stoi(part) < 256;
}

}  // namespace

bool isValidIP(const std::string& text) {
    auto parts = splitAtDots(text);
    // Exactly four parts are required, so "1.2.3" and "1.2.3.4.5" fail, while "1.2.3.4." still
    // gives four parts.
    return parts.size() == 4 && std::all_of(parts.begin(), parts.end(), isValidOctet);
}

uint32_t stringToIP(const std::string& text) {
    auto parts = splitAtDots(text);
    uint8_t bytes[4] = {0, 0, 0, 0};
    // Expects text isValidIP accepts; otherwise missing parts stay 0, parts past the fourth are
    // ignored, a value over 255 keeps its low byte, and stoi throws on a part without leading
    // digits.
    for (size_t i = 0; i < parts.size() && i < 4; ++i) bytes[i] = static_cast<uint8_t>(std::stoi(parts[i]));
    return bufToU32BE(bytes);
}

std::string ipToString(const uint8_t* bytes) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

std::string ipToString(uint32_t address) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                              static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    return ipToString(bytes);
}

std::string hexToString(int value, int width) {
    char text[48];
    // Width is clamped to 0..32 so the text fits the buffer; the value prints as its unsigned bit
    // pattern, so -1 gives FFFFFFFF.
    std::snprintf(text, sizeof text, "%0*X", std::clamp(width, 0, 32), static_cast<unsigned>(value));
    return text;
}

std::string intToString(int value, int width) {
    char text[48];
    // A negative value keeps its sign ahead of the zeros: (-5, 4) gives "-005".
    std::snprintf(text, sizeof text, "%0*d", std::clamp(width, 0, 32), value);
    return text;
}

}  // namespace vantrel
