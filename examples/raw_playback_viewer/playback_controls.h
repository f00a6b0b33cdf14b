#pragma once

namespace vantrel::samples {

enum class PlaybackKey { None, Quit, PlayPause, SeekBack, SeekForward, Faster, Slower, ResetSpeed };

// The action of a key code as highgui reports it; codes are compared as
// 16-bit values, so both the plain and the keysym codes of the arrows match.
PlaybackKey playbackKeyOf(int code);

// The speed steps: doubling below 16, halving above 0.125.
double fasterSpeed(double speed);
double slowerSpeed(double speed);

}  // namespace vantrel::samples
