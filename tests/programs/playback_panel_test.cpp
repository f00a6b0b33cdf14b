/*
 * Checks the panel that drawPlaybackPanel paints over the bottom of a frame, together with the
 * helpers it relies on: progressFill for the played share of the track, playStateText and
 * statisticsText for its text row, and the key and speed helpers from playback_controls. The pixel
 * tests draw on a uniform grey 640 x 480 frame built by panelAt and probe single pixels and colour
 * counts. Their coordinates therefore fix the layout: a 62-row panel, a 10-pixel margin on each
 * side, and a 6-row track starting 7 rows below the panel top.
 */
#include "playback_panel.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "image_probe.h"
#include "playback_controls.h"

namespace vantrel::samples {
namespace {

using test::countColour;
using test::toVec;

// The background colour every panelAt frame starts with; pixels the panel never touches keep
// exactly this value.
const cv::Vec3b kGrey{112, 112, 112};

// A 640 x 480 frame in the viewer's background with the panel drawn for a
// file of [1,000,000, 11,000,000) us at `current`.
cv::Mat panelAt(uint64_t current, PlaybackState state = {}) {
    state.startTs = 1000000;
    // An endTs of 0 counts as unset and gets the 11 s default, so a caller can still pass an end
    // equal to the start to model a file without duration.
    state.endTs = state.endTs == 0 ? 11000000 : state.endTs;
    state.currentTs = current;
    cv::Mat image(480, 640, CV_8UC3, cv::Scalar(112, 112, 112));
    drawPlaybackPanel(image, state);
    return image;
}

// With 640 columns the track is 620 pixels wide (a 10-pixel margin on each side), so halfway gives
// 310. The last case shows truncation: 80 track pixels x 1/3 = 26.67, returned as 26. Positions
// outside [start, end] clamp to 0 or the full width, and a zero duration gives 0.
TEST(PlaybackPanelTest, ProgressFillFollowsThePlayedShareOfTheTrack) {
    // columns, start, end, current, fill
    const std::vector<std::tuple<int, uint64_t, uint64_t, uint64_t, int>> cases = {
        {640, 1000, 2000, 1000, 0},    {640, 1000, 2000, 1500, 310},  {640, 1000, 2000, 2000, 620},
        {640, 1000, 2000, 9000, 620},  // past the end: full, never more
        {640, 1000, 2000, 999, 0},     // before the start (after a failed seek)
        {640, 1000, 1000, 1000, 0},    // no duration
        {640, 1000, 1000, 5000, 0},    {100, 0, 3, 1, 26},  // truncated, not rounded
    };
    for (const auto& [columns, start, end, current, fill] : cases) {
        EXPECT_EQ(progressFill(columns, start, end, current), fill)
            << columns << " " << start << " " << end << " " << current;
    }
}

TEST(PlaybackPanelTest, DarkensOnlyTheBottomRows) {
    const cv::Mat image = panelAt(1000000);
    // The panel is 62 rows high, so it begins at row 418 and everything above it must stay
    // background.
    const int y0 = 480 - 62;
    EXPECT_EQ(countColour(image, cv::Rect(0, 0, 640, y0), kGrey), 640 * y0);
    // 0.6 x 112 = 67.2; strips of the panel above the play head and below the texts.
    EXPECT_EQ(countColour(image, cv::Rect(0, y0, 640, 5), cv::Vec3b(67, 67, 67)), 640 * 5);
    // Rows 470 to 479 lie below the text row, so they show only the darkened background.
    EXPECT_EQ(countColour(image, cv::Rect(0, 470, 640, 10), cv::Vec3b(67, 67, 67)), 640 * 10);
}

TEST(PlaybackPanelTest, HalfwayFillsHalfTheTrackAndPutsTheHeadAtItsEnd) {
    // 6,000,000 is halfway through [1,000,000, 11,000,000), so the fill ends at x = 10 + 310 =
    // 320.
    const cv::Mat image = panelAt(6000000);
    const int y0 = 418;
    const cv::Vec3b fill = cv::Vec3b(80, 220, 120);
    const cv::Vec3b track = cv::Vec3b(60, 60, 60);
    // Fill spans x = 10 .. 320, rows y0+7 .. y0+12; the head (radius 4) sits on 320.
    EXPECT_EQ(image.at<cv::Vec3b>(y0 + 7, 10), fill);
    EXPECT_EQ(image.at<cv::Vec3b>(y0 + 12, 314), fill);
    // The head's white disc covers the end of the fill, so its centre is white rather than fill
    // colour.
    EXPECT_EQ(image.at<cv::Vec3b>(y0 + 9, 320), cv::Vec3b(255, 255, 255));
    // x = 326 is past the head's radius of 4 around 320, so the unplayed track colour shows.
    EXPECT_EQ(image.at<cv::Vec3b>(y0 + 7, 326), track);
    EXPECT_EQ(image.at<cv::Vec3b>(y0 + 12, 630), track);
    EXPECT_EQ(image.at<cv::Vec3b>(y0 + 13, 200), cv::Vec3b(67, 67, 67)) << "the track is 6 rows high";
    EXPECT_EQ(countColour(image, fill), countColour(image, cv::Rect(10, y0 + 7, 311, 6), fill)) << "no fill beyond it";
    // The bound is below the full 311 x 6 because the head disc hides some fill pixels around x =
    // 320.
    EXPECT_GT(countColour(image, cv::Rect(10, y0 + 7, 311, 6), fill), 280 * 6);
}

TEST(PlaybackPanelTest, TheHeadSitsAtTheStartOfTheTrackWithoutAFill) {
    // At the start, and for a file whose end equals its start.
    PlaybackState flat;
    flat.endTs = 1000000;
    // Both a position equal to the start and a zero-length file put the head centre on x = 10, the
    // left margin, with no fill pixel anywhere.
    for (const cv::Mat& image : {panelAt(1000000), panelAt(1000000, flat)}) {
        const int y0 = 418;
        EXPECT_EQ(countColour(image, cv::Vec3b(80, 220, 120)), 0);
        EXPECT_EQ(image.at<cv::Vec3b>(y0 + 9, 10), cv::Vec3b(255, 255, 255));
        EXPECT_EQ(image.at<cv::Vec3b>(y0 + 9, 14), cv::Vec3b(255, 255, 255));
        // x = 16 is just beyond the head's radius, so the bare track shows there.
        EXPECT_EQ(image.at<cv::Vec3b>(y0 + 9, 16), cv::Vec3b(60, 60, 60));
    }
}

TEST(PlaybackPanelTest, StateTextTakesTheColourOfThePlayState) {
    struct Case {
        bool paused, ended;
        cv::Scalar colour;
    };
    const std::vector<Case> cases = {
        {false, false, cv::Scalar(80, 255, 160)},
        {true, false, cv::Scalar(0, 200, 255)},
        {true, true, cv::Scalar(0, 140, 255)},
    };
    for (const Case& c : cases) {
        PlaybackState state;
        state.paused = c.paused;
        state.ended = c.ended;
        // The ended case also sets paused, so the ended colour must take precedence over the
        // paused one.
        const cv::Mat image = panelAt(2000000, state);
        // The text row starts 30 rows below the panel top, at the left margin.
        const cv::Rect stateRow(10, 418 + 30, 200, 16);
        EXPECT_GT(countColour(image, stateRow, toVec(c.colour)), 20) << c.paused << c.ended;
        for (const Case& other : cases) {
            if (other.colour != c.colour) {
                // Each other state colour must be absent from the whole image, not just from the
                // text row.
                EXPECT_EQ(countColour(image, toVec(other.colour)), 0);
            }
        }
        // The statistics are right-aligned on the same row and end at the margin.
        const cv::Vec3b statistics = cv::Vec3b(190, 190, 190);
        EXPECT_GT(countColour(image, cv::Rect(560, 418 + 30, 70, 16), statistics), 10);
        // Columns 631 to 639 form the right margin, and no statistics pixel may enter them
        // anywhere in the panel.
        EXPECT_EQ(countColour(image, cv::Rect(631, 418, 9, 62), statistics), 0);
    }
}

TEST(PlaybackPanelTest, TextsOfStateAndStatistics) {
    PlaybackState state;
    state.speed = 0.125;
    // Speeds keep the decimals they have (0.125) but always show at least one, as in 2.0x and 1.0x
    // below.
    EXPECT_EQ(playStateText(state), "> PLAYING  0.125x");
    state.paused = true;
    state.speed = 2;
    EXPECT_EQ(playStateText(state), "|| PAUSED  2.0x");
    // Ended takes precedence over paused in the text as well, and it adds the replay hint.
    state.ended = true;
    state.speed = 1;
    EXPECT_EQ(playStateText(state), ">> END  [Space: Replay]  1.0x");

    state.mbPerSecond = 12.345;
    state.meventsPerSecond = 3.1;
    state.sliceEvents = 4321;
    state.currentEventIndex = 77;
    state.eventCount = 1000;
    EXPECT_EQ(statisticsText(state), "decode:12.35 MB/s  |  3.10 Mev/s  frame_ev:4321  #77/1000");
}

TEST(PlaybackPanelTest, SmallImagesKeepThePanelInside) {
    cv::Mat image(30, 40, CV_8UC3, cv::Scalar(112, 112, 112));
    drawPlaybackPanel(image, PlaybackState{});
    // A 30 x 40 image is shorter than the 62-row panel, so the panel is clipped to the image and
    // covers all of it, including pixel (0, 0).
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(67, 67, 67)) << "the whole image is panel";
}

TEST(PlaybackKeysTest, MapsEveryCodeOfTheKeyTable) {
    // Both 37 and 0xFF51 reach SeekBack, and both 39 and 0xFF53 reach SeekForward. 0xFF52, 0xFF54,
    // unmapped letters and -1 all give None.
    const std::vector<std::pair<int, PlaybackKey>> cases = {
        {'q', PlaybackKey::Quit},          {'Q', PlaybackKey::Quit},         {27, PlaybackKey::Quit},
        {' ', PlaybackKey::PlayPause},     {37, PlaybackKey::SeekBack},      {0xFF51, PlaybackKey::SeekBack},
        {0x10FF51, PlaybackKey::SeekBack},  // modifier bits above the low 16 are ignored
        {39, PlaybackKey::SeekForward},    {0xFF53, PlaybackKey::SeekForward}, {'+', PlaybackKey::Faster},
        {'=', PlaybackKey::Faster},        {'-', PlaybackKey::Slower},       {'_', PlaybackKey::Slower},
        {'R', PlaybackKey::ResetSpeed},    {'r', PlaybackKey::ResetSpeed},   {-1, PlaybackKey::None},
        {'x', PlaybackKey::None},          {0xFF52, PlaybackKey::None},      {0xFF54, PlaybackKey::None},
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(playbackKeyOf(code), key) << code;
}

TEST(PlaybackSpeedTest, StepsDoubleAndHalveBetweenTheLimits) {
    double speed = 1.0;
    std::vector<double> up;
    for (int i = 0; i < 5; ++i) up.push_back(speed = fasterSpeed(speed));
    // Doubling stops at 16: the fifth press stays at 16 instead of reaching 32.
    EXPECT_EQ(up, (std::vector<double>{2, 4, 8, 16, 16}));
    speed = 1.0;
    std::vector<double> down;
    for (int i = 0; i < 5; ++i) down.push_back(speed = slowerSpeed(speed));
    // Halving stops at 0.125, so the fourth and fifth presses leave it there.
    EXPECT_EQ(down, (std::vector<double>{0.5, 0.25, 0.125, 0.125, 0.125}));
}

}  // namespace
}  // namespace vantrel::samples
