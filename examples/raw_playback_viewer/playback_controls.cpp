/*
 * Maps key codes to playback actions and steps the speed by powers of two between 0.125 and 16;
 * the session's handleKey() uses both.
 */
#include "playback_controls.h"

#include <cstdint>

namespace vantrel::samples {

namespace {

constexpr double kMaxSpeed = 16.0;
constexpr double kMinSpeed = 0.125;

}  // namespace

PlaybackKey playbackKeyOf(int code) {
    // Only the low 16 bits are compared, so 0xFF51 and 0xFF53 still match when the code carries
    // higher bits.
    switch (static_cast<uint16_t>(code)) {
    case 'q':
    case 'Q':
    case 27:
        return PlaybackKey::Quit;
    case ' ':
        return PlaybackKey::PlayPause;
    case 37:
    case 0xFF51:
        return PlaybackKey::SeekBack;
    case 39:
    case 0xFF53:
        return PlaybackKey::SeekForward;
    case '+':
    case '=':
        return PlaybackKey::Faster;
    case '-':
    case '_':
        return PlaybackKey::Slower;
    case 'R':
    case 'r':
        return PlaybackKey::ResetSpeed;
    default:
        return PlaybackKey::None;
    }
}

// From 1.0, four Faster steps reach 16 and later ones leave it there; three Slower steps reach
// 0.125.
double fasterSpeed(double speed) { return speed < kMaxSpeed ? speed * 2.0 : speed; }

double slowerSpeed(double speed) { return speed > kMinSpeed ? speed / 2.0 : speed; }

}  // namespace vantrel::samples
