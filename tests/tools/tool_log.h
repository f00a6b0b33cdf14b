#pragma once

#include <string>
#include <string_view>

#include "support/log_capture.h"
#include "vantrel/base/logging/logger.h"

namespace vantrel::test {

// The logger writes a banner when first used; start it before any capture so
// that "nothing logged" checks see only the code under test.
inline const bool kLoggerStarted = (Logger::Instance(), true);

// How many times `needle` occurs in `text`.
inline size_t occurrences(const std::string& text, std::string_view needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

}  // namespace vantrel::test
