/*
 * Records are equal when healthChange finds no count in either direction; they print as
 * healthText.
 */
#include "support/health_log.h"

namespace vantrel {

bool operator==(const EvCameraHealthInfo& a, const EvCameraHealthInfo& b) {
    return !anyHealthCount(healthChange(a, b)) && !anyHealthCount(healthChange(b, a));
}

void PrintTo(const EvCameraHealthInfo& info, std::ostream* out) { *out << healthText(info); }

}  // namespace vantrel
