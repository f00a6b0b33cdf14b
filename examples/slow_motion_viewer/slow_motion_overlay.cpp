/*
 * Turns key codes into viewer actions and draws the slow-motion state as four text lines at fixed
 * positions in the frame's top left, through drawTextBlock. The mode line is drawn larger and
 * thicker than the rest, and its colour depends on the mode.
 */
#include "slow_motion_overlay.h"

#include "program_text.h"
#include "text_backing.h"

namespace vantrel::samples {

SlowMotionKey slowMotionKeyOf(int code) {
    // Bits above the low 16 are dropped before any comparison.
    const int key = code & 0xFFFF;
    // Clearing bit 5 maps 'q' (0x71) onto 'Q' (0x51), so one test catches both cases.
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
    // Baselines run 28, 54, 80 and 106 pixels down, 26 apart; the saving line is drawn whatever
    // the state.
    drawTextBlock(image, {
                             {state.slow ? "Mode: SLOW" : "Mode: NORMAL", cv::Point(12, 28), 0.65, 2,
                              state.slow ? overlay_colour::kModeSlow : overlay_colour::kModeNormal},
                             {speedText(state), cv::Point(12, 54), 0.55, 1, overlay_colour::kText},
                             {"Saving video: ON", cv::Point(12, 80), 0.55, 1, overlay_colour::kSaving},
                             {"Saved frames: " + std::to_string(state.savedFrames), cv::Point(12, 106), 0.55, 1,
                              overlay_colour::kText},
                         });
}

}  // namespace vantrel::samples
