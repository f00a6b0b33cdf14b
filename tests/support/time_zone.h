#pragma once

#include <string>

namespace vantrel::test {

// Sets the process's time zone (TZ and tzset) while it lives and restores the
// previous one afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadZone_;
    std::string previous_;
};

}  // namespace vantrel::test
