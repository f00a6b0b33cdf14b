#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::cli {

// A span of time as the user types it: a whole number of microseconds
// ("2500"), or a number with a unit, us, ms or s ("2500us", "2.5ms", "10s").
// Nothing when the text is not such a span, is negative, is finer than a
// microsecond ("0.0005ms") or does not fit in 64 bits.
std::optional<uint64_t> parseMicroseconds(const std::string& text);

// parseMicroseconds of an option's text; nothing for an option not given (empty).
std::optional<uint64_t> optionalMicroseconds(const std::string& text);

// The error text CLI11 shows for an option whose value parseMicroseconds
// refuses; empty when the value is accepted.
std::string checkMicroseconds(const std::string& text);

// A moment of a recording as --from and --to take it: a time after the
// recording's start ("1.5s"), or after a leading '@' one of the recording's
// own timestamps, as its events carry them ("@1500000", "@1.5s").
struct TimeMark {
    uint64_t microseconds = 0;
    bool absolute = false;

    bool operator==(const TimeMark&) const = default;
};

// How --help describes the two forms of a TimeMark.
inline constexpr const char* kTimeMarkForms =
    "TIME after the recording's start, or @TIME, one of the recording's own timestamps (as info shows Start and "
    "End; @1500000, @1.5s)";

// Nothing when the text after the optional '@' is not a span for
// parseMicroseconds.
std::optional<TimeMark> parseTimeMark(const std::string& text);

// parseTimeMark of an option's text; nothing for an option not given (empty).
std::optional<TimeMark> optionalTimeMark(const std::string& text);

// The error text CLI11 shows for a --from or --to that parseTimeMark
// refuses; empty when the value is accepted.
std::string checkTimeMark(const std::string& text);

// A mark as the user gave it: "0.250 s" after the start, "@1500000 us".
std::string timeMarkText(const TimeMark& mark);

// Microseconds as seconds with three decimals: 3250000 gives "3.250 s".
std::string secondsText(uint64_t microseconds);

// Bytes in the largest unit that keeps a leading digit: "512 B", "1.5 kB",
// "3.20 MB", "1.07 GB" (decimal units).
std::string bytesText(uint64_t bytes);

}  // namespace vantrel::cli
