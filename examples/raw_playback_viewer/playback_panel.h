#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "playback_state.h"

namespace vantrel::samples {

// Height of the translucent panel at the bottom of the image.
inline constexpr int kPanelHeight = 62;

// Colours of the panel (blue, green, red).
namespace panel_colour {
inline const cv::Scalar kTrack{60, 60, 60};
inline const cv::Scalar kFill{80, 220, 120};
inline const cv::Scalar kHead{255, 255, 255};
inline const cv::Scalar kEdgeTimes{150, 150, 150};
inline const cv::Scalar kCurrentTime{255, 255, 255};
inline const cv::Scalar kEnded{0, 140, 255};
inline const cv::Scalar kPaused{0, 200, 255};
inline const cv::Scalar kPlaying{80, 255, 160};
inline const cv::Scalar kStatistics{190, 190, 190};
}  // namespace panel_colour

// Width in pixels of the progress fill on an image of `columns` columns:
// the played share of [start, end) times the track's width, truncated.
// 0 when the file has no duration or the position lies before the start.
int progressFill(int columns, uint64_t startTs, uint64_t endTs, uint64_t currentTs);

// ">> END  [Space: Replay]", "|| PAUSED" or "> PLAYING", two blanks, the
// speed and "x".
std::string playStateText(const PlaybackState& state);

// "decode:<MB> MB/s  |  <Mev> Mev/s  frame_ev:<n>  #<index>/<count>".
std::string statisticsText(const PlaybackState& state);

// Darkens the bottom rows of `image` and draws the progress bar, the times,
// the play state and the decode statistics over them, each text on a dark
// box of its own.
void drawPlaybackPanel(cv::Mat& image, const PlaybackState& state);

}  // namespace vantrel::samples
