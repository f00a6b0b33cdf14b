/*
 * Draws the bottom panel over a frame: the rows are darkened in place, then a progress track with
 * its fill and head, three time labels and a line of play state and decode statistics. Each text
 * goes on a box of its own through drawTextBlock, and textWidth places the right-aligned and
 * centred labels. The fill and the texts come from the exported helpers, which read only the
 * PlaybackState.
 */
#include "playback_panel.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "program_text.h"
#include "text_backing.h"

namespace vantrel::samples {

namespace {

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr int kMargin = 10;

// Measured with thickness 1, the thickness putText draws with, so the aligned labels end where
// they were measured.
int textWidth(const std::string& text, double scale) {
    int baseline = 0;
    return cv::getTextSize(text, kFont, scale, 1, &baseline).width;
}

// On a box of its own: events showing through the translucent panel would
// hide letters of the same grey.
void putText(cv::Mat& image, const std::string& text, int x, int y, double scale, const cv::Scalar& colour) {
    drawTextBlock(image, {OverlayText{text, cv::Point(x, y), scale, 1, colour}});
}

}  // namespace

// Example: 640 columns leave a 620-pixel track; start 1000, end 3000 and current 2000 give ratio
// 0.5 and a fill of 310, while a current past the end is held at ratio 1, the full 620.
int progressFill(int columns, uint64_t startTs, uint64_t endTs, uint64_t currentTs) {
    if (endTs <= startTs || currentTs <= startTs) {
        return 0;
    }
    const double ratio =
        std::min(1.0, static_cast<double>(currentTs - startTs) / static_cast<double>(endTs - startTs));
    return static_cast<int>(static_cast<double>(columns - 2 * kMargin) * ratio);
}

std::string playStateText(const PlaybackState& state) {
    // The speed keeps three decimals below 1x, where the halved steps 0.25 and 0.125 need them.
    const char* text = state.ended ? ">> END  [Space: Replay]" : state.paused ? "|| PAUSED" : "> PLAYING";
    return std::string(text) + "  " + fixedText(state.speed, state.speed < 1.0 ? 3 : 1) + "x";
}

std::string statisticsText(const PlaybackState& state) {
    return "decode:" + fixedText(state.mbPerSecond, 2) + " MB/s" + "  |  " + fixedText(state.meventsPerSecond, 2) +
           " Mev/s" + "  frame_ev:" + std::to_string(state.sliceEvents) + "  #" +
           std::to_string(state.currentEventIndex) + "/" + std::to_string(state.eventCount);
}

void drawPlaybackPanel(cv::Mat& image, const PlaybackState& state) {
    const int columns = image.cols;
    const int y0 = std::max(image.rows - kPanelHeight, 0);

    // rowRange shares the image's data, so convertTo scaling by 0.6 darkens those rows of `image`
    // itself.
    cv::Mat panel = image.rowRange(y0, image.rows);
    panel.convertTo(panel, -1, 0.6, 0.0);

    cv::rectangle(image, cv::Point(kMargin, y0 + 7), cv::Point(columns - kMargin, y0 + 12), panel_colour::kTrack,
                  cv::FILLED, cv::LINE_8);
    const int fill = progressFill(columns, state.startTs, state.endTs, state.currentTs);
    // With a fill of 0 only the head is drawn, at the left end of the track.
    if (fill >= 1) {
        cv::rectangle(image, cv::Point(kMargin, y0 + 7), cv::Point(kMargin + fill, y0 + 12), panel_colour::kFill,
                      cv::FILLED, cv::LINE_8);
    }
    cv::circle(image, cv::Point(kMargin + fill, y0 + 9), 4, panel_colour::kHead, cv::FILLED, cv::LINE_8);

    const int64_t duration = static_cast<int64_t>(state.endTs) - static_cast<int64_t>(state.startTs);
    const int64_t played = static_cast<int64_t>(state.currentTs) - static_cast<int64_t>(state.startTs);
    const std::string startText = formatTime(0);
    const std::string endText = formatTime(duration);
    const std::string nowText = formatTime(played);
    putText(image, startText, kMargin, y0 + 27, 0.38, panel_colour::kEdgeTimes);
    putText(image, endText, columns - kMargin - textWidth(endText, 0.38), y0 + 27, 0.38, panel_colour::kEdgeTimes);
    putText(image, nowText, (columns - textWidth(nowText, 0.42)) / 2, y0 + 27, 0.42, panel_colour::kCurrentTime);

    const cv::Scalar& stateColour =
        state.ended ? panel_colour::kEnded : state.paused ? panel_colour::kPaused : panel_colour::kPlaying;
    putText(image, playStateText(state), kMargin, y0 + 43, 0.38, stateColour);
    const std::string statistics = statisticsText(state);
    putText(image, statistics, columns - kMargin - textWidth(statistics, 0.38), y0 + 43, 0.38,
            panel_colour::kStatistics);
}

}  // namespace vantrel::samples
