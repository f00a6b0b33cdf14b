#pragma once

#include <string>

namespace vantrel::packaging {

// Group that the udev rule gives the supported cameras to.
inline constexpr const char* kCameraGroup = "plugdev";

// The udev rules that let members of kCameraGroup open every supported
// camera without root: one line per model of the USB id table, which is the
// only place the identifiers are written.
std::string cameraUdevRules();

}  // namespace vantrel::packaging
