#include "slow_motion_overlay.h"

#include <opencv2/imgproc.hpp>

#include "program_text.h"

namespace vantrel::samples {

SlowMotionKey slowMotionKeyOf(int code) {
    const int key = code & 0xFFFF;
    if ((key & ~0x20) == 'Q' || key == 27) {
        return SlowMotionKey::Quit;
    }
    if (key == ' ') {
        return SlowMotionKey::ToggleSlow;
    }
    return SlowMotionKey::None;
}

std::string speedText(const SlowMotionState& state) {
    return "Speed: " + fixedText(state.speed, 2) + "x" + "  (Slow factor: x" + fixedText(state.slowFactor, 1) + ")";
}

void drawSlowMotionOverlay(cv::Mat& image, const SlowMotionState& state) {
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    cv::putText(image, state.slow ? "Mode: SLOW" : "Mode: NORMAL", cv::Point(12, 28), font, 0.65,
                state.slow ? overlay_colour::kModeSlow : overlay_colour::kModeNormal, 2, cv::LINE_8);
    cv::putText(image, speedText(state), cv::Point(12, 54), font, 0.55, overlay_colour::kText, 1, cv::LINE_8);
    cv::putText(image, "Saving video: ON", cv::Point(12, 80), font, 0.55, overlay_colour::kSaving, 1, cv::LINE_8);
    cv::putText(image, "Saved frames: " + std::to_string(state.savedFrames), cv::Point(12, 106), font, 0.55,
                overlay_colour::kText, 1, cv::LINE_8);
}

}  // namespace vantrel::samples
