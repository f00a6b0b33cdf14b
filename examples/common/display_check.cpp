/*
 * Tells whether a window can be opened, judging by the X and Wayland display variables.
 */
#include "display_check.h"

#include <cstdlib>

namespace vantrel::samples {

bool displayNamed(const char* x11Display, const char* waylandDisplay) {
    return (x11Display && *x11Display) || (waylandDisplay && *waylandDisplay);
}

bool displayAvailable() { return displayNamed(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")); }

}  // namespace vantrel::samples
