#pragma once

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

namespace vantrel::samples {

struct SlowMotionState {
    double slowFactor = 100.0;
    bool slow = false;
    // 1 in normal mode, 1 / slowFactor in slow motion.
    double speed = 1.0;
    bool ended = false;
    uint64_t savedFrames = 0;
};

// Overlay colours (blue, green, red).
namespace overlay_colour {
inline const cv::Scalar kModeSlow{80, 255, 160};
inline const cv::Scalar kModeNormal{120, 120, 120};
inline const cv::Scalar kText{230, 230, 230};
inline const cv::Scalar kSaving{0, 200, 255};
}  // namespace overlay_colour

enum class SlowMotionKey { None, Quit, ToggleSlow };

// q and Q (the low 16 bits with bit 5 cleared equal 'Q'), Esc, Space.
SlowMotionKey slowMotionKeyOf(int code);

// "Speed: 0.01x  (Slow factor: x100.0)".
std::string speedText(const SlowMotionState& state);

// Mode, speed, "Saving video: ON" and the saved frame count in the top left,
// on a dark box that keeps them readable over any events.
void drawSlowMotionOverlay(cv::Mat& image, const SlowMotionState& state);

}  // namespace vantrel::samples
