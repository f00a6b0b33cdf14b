#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"

// Small stateless helpers shared across the library.
namespace vantrel {

// Swaps the bytes of every pair in place (0 with 1, 2 with 3, ...); a final
// odd byte stays where it is.
void convertEndian(std::vector<uint8_t>& data);

// The four bytes at `p` read as a big-endian number.
uint32_t bufToU32BE(const uint8_t* p);

// In [first, last) sorted by timestamp, the first event whose timestamp is at
// least `t`, or `last` when there is none.
Event2D* binarySearchTimestamp(uint64_t t, Event2D* first, Event2D* last);

// "USB" for USB, "UNDEFINED" for anything else.
std::string interfaceTypetoString(InterfaceType type);

// Local-time text "YYYY-MM-DD HH:MM:SS" with an optional "." and up to six
// digits of microseconds (fewer digits are tenths, hundredths, ...). The C
// library decides whether daylight saving time applies.
// Throws std::invalid_argument "Time string is empty", std::runtime_error
// "Failed to parse time string: invalid format", "Invalid microsecond part"
// (a fraction that does not begin with a digit) or "mktime failed", and
// std::range_error "Time string out of range" for a date the time point
// cannot hold (before 1677 or after 2262).
std::chrono::system_clock::time_point parseLocalTimeString(const std::string& text);

// The current time as local-time text with six digits of microseconds
// (26 characters, e.g. "2024-05-01 12:34:56.123456").
std::string getSysTime();
std::string timePointToString(const std::chrono::system_clock::time_point& tp);

// True for exactly four dot-separated decimal parts 0..255 without leading
// zeros; a single trailing dot is tolerated.
bool isValidIP(const std::string& text);

// The first four dot-separated parts as bytes of a big-endian number, most
// significant first; missing parts are 0. Does not validate: a part that is
// not a number throws std::invalid_argument, one beyond int std::out_of_range.
uint32_t stringToIP(const std::string& text);

// "a.b.c.d" with bytes[0] first.
std::string ipToString(const uint8_t* bytes);
// "a.b.c.d" with the most significant byte first.
std::string ipToString(uint32_t address);

// Upper-case hexadecimal, no prefix, left-padded with '0' to `width`;
// negative values print their 32-bit two's complement.
std::string hexToString(int value, int width);
// Decimal left-padded with '0' to `width` (after the sign for negatives).
std::string intToString(int value, int width);

}  // namespace vantrel
