#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace vantrel::samples {

// "MM:SS.mmm" with at least two digits of minutes (not limited to 59);
// negative values count as 0. For example 65,250,000 gives "01:05.250".
std::string formatTime(int64_t microseconds);

// `value` in fixed notation with `decimals` digits after the point.
std::string fixedText(double value, int decimals);

// "-h" or "--help": the programs print their usage for either.
bool isHelpRequest(const std::string& argument);

// `when` as local time in the strftime `format`.
std::string localTimeText(std::time_t when, const char* format);

}  // namespace vantrel::samples
