/*
 * Text helpers for the sample programs: times as minutes and seconds, fixed-point numbers, help
 * flags and local dates.
 */
#include "program_text.h"

#include <cstdio>
#include <iomanip>
#include <sstream>

namespace vantrel::samples {

// Uses integer steps: 3,725,999,999 us gives 3,725,999 ms, which is 62 minutes, 5 seconds and 999
// ms, shown as "62:05.999". Parts below a millisecond are dropped, not rounded.
std::string formatTime(int64_t microseconds) {
    const uint64_t us = microseconds < 0 ? 0 : static_cast<uint64_t>(microseconds);
    const uint64_t totalMs = us / 1000;
    const uint64_t minutes = totalMs / 60000;
    const uint64_t seconds = (totalMs / 1000) % 60;
    const uint64_t ms = totalMs % 1000;
    char text[48];
    std::snprintf(text, sizeof(text), "%02llu:%02llu.%03llu", static_cast<unsigned long long>(minutes),
                  static_cast<unsigned long long>(seconds), static_cast<unsigned long long>(ms));
    return text;
}

std::string fixedText(double value, int decimals) {
    std::ostringstream out;
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

bool isHelpRequest(const std::string& argument) { return argument == "-h" || argument == "--help"; }

// localtime_r fills the caller's tm rather than shared storage. strftime returns 0 when the result
// does not fit in 127 characters, which gives an empty string.
std::string localTimeText(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[128];
    const size_t n = std::strftime(text, sizeof(text), format, &local);
    return std::string(text, n);
}

}  // namespace vantrel::samples
