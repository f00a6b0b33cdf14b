#pragma once

#include <string>

namespace vantrel::packaging {

// Group that the udev rule gives the supported cameras to.
inline constexpr const char* kCameraGroup = "plugdev";

// The udev rules that let members of kCameraGroup open every supported
// camera without root: one line per model of the USB id table, which is the
// only place the identifiers are written.
std::string cameraUdevRules();

// The package's postinst script: where udev runs, it reloads the rules and
// sends a change event to the supported cameras already plugged in (one
// trigger per model of the USB id table), so that the rule applies to them
// without a replug. No other USB device sees an event.
std::string packagePostinst();

}  // namespace vantrel::packaging
