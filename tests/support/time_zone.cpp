/*
 * Swaps TZ for the object's lifetime, then restores or unsets it, calling tzset after each change
 * so the C time functions see it.
 */
#include "support/time_zone.h"

#include <cstdlib>
#include <ctime>

namespace vantrel::test {

ScopedTimeZone::ScopedTimeZone(const char* zone) {
    const char* current = std::getenv("TZ");
    hadZone_ = current != nullptr;
    // Copied at once, since a later setenv may invalidate the pointer getenv returned.
    if (current) previous_ = current;
    setenv("TZ", zone, 1);
    tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    if (hadZone_) {
        setenv("TZ", previous_.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace vantrel::test
