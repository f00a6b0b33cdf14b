#pragma once

namespace vantrel::samples {

// What a program prints, on standard error, when it has no display for its
// window; it then exits with status 1.
inline constexpr const char* kNoDisplayMessage = "no display: set DISPLAY or run under xvfb-run";

// Whether a window can be opened: an X display (DISPLAY) or a Wayland one
// (WAYLAND_DISPLAY) is named, non-empty. Without either the GUI toolkit
// aborts the process when the first window opens.
bool displayNamed(const char* x11Display, const char* waylandDisplay);

// displayNamed() for this process's environment.
bool displayAvailable();

}  // namespace vantrel::samples
