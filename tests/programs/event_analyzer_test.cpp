/*
 * Tests the helpers and the EventAnalyzer of the event analyzer sample. The helpers format a
 * microsecond time, size the slice of a file read per step from a playback speed, spot help
 * options, tell whether a display is named and format a local time. EventAnalyzer paints event
 * batches into a drawing frame on a grey background. getDisplayFrame copies that frame out and
 * starts an empty one, and reset clears it.
 */
#include "event_analyzer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "display_check.h"
#include "image_probe.h"
#include "program_text.h"
#include "support/time_zone.h"

namespace vantrel::samples {
namespace {

using test::countColour;

TEST(FormatTimeTest, WritesMinutesSecondsAndMilliseconds) {
    const std::vector<std::pair<int64_t, std::string>> cases = {
        {0, "00:00.000"},
        {999, "00:00.000"},
        {1000, "00:00.001"},
        {65250000, "01:05.250"},
        {59999999, "00:59.999"},
        {60000000, "01:00.000"},
        {6000000000, "100:00.000"},  // minutes are not limited to 59 nor to two digits
        {-1, "00:00.000"},
        {-65250000, "00:00.000"},
    };
    // Times are microseconds shown as minutes, seconds and milliseconds: 65,250,000 us is 65.25 s,
    // so "01:05.250". The sub-millisecond part is cut rather than rounded, and negative times show
    // as zero.
    for (const auto& [us, text] : cases) EXPECT_EQ(formatTime(us), text) << us;
}

TEST(SliceDurationTest, TruncatesAndNeverGivesZero) {
    // A slice is 33,333 us times the speed, cut to an integer: 0.125 gives 4,166.6, so 4,166.
    // Anything below 1 us, including speed 0, becomes 1.
    const std::vector<std::pair<double, uint64_t>> cases = {
        {1.0, 33333}, {16.0, 533328}, {0.125, 4166}, {0.01, 333}, {1.0 / 100000.0, 1}, {0.0, 1},
    };
    for (const auto& [speed, us] : cases) EXPECT_EQ(sliceDurationUs(speed), us) << speed;
}

TEST(SliceDurationTest, TheLastSliceEndsAtTheEndOfTheFile) {
    struct Case {
        double speed;
        uint64_t current;
        uint64_t end;
        uint64_t slice;
    };
    const std::vector<Case> cases = {
        {1.0, 1000000, 2000000, 33333},  // far from the end: the whole slice
        {1.0, 1990000, 2000000, 10000},  // cut at the end
        {16.0, 1999999, 2000000, 1},
        {1.0, 2000000, 2000000, 0},  // at the end: nothing more to read
        {1.0, 2000001, 2000000, 0},  // past it (after a seek): nothing either
        {0.0, 1000000, 2000000, 1},
    };
    // When less is left, the slice is cut to end minus current: 2,000,000 - 1,990,000 = 10,000 us.
    // At or past the end it is 0, even for speed 0, whose slice is otherwise 1.
    for (const Case& c : cases) EXPECT_EQ(sliceUntilEnd(c.speed, c.current, c.end), c.slice) << c.current;
}

TEST(HelpRequestTest, TakesOnlyTheTwoHelpOptions) {
    for (const char* help : {"-h", "--help"}) EXPECT_TRUE(isHelpRequest(help)) << help;
    // Matching is exact: no other spelling, case or prefix counts.
    for (const char* other : {"-help", "--h", "help", "-H", "recording.raw", ""}) EXPECT_FALSE(isHelpRequest(other)) << other;
}

TEST(DisplayCheckTest, ANamedX11OrWaylandDisplayIsAvailable) {
    // The first argument is the X11 display name and the second the Wayland one. A display is
    // available when either is set and not empty.
    EXPECT_TRUE(displayNamed(":0", nullptr));
    EXPECT_TRUE(displayNamed(nullptr, "wayland-0"));
    EXPECT_TRUE(displayNamed("", "wayland-0"));
    EXPECT_FALSE(displayNamed(nullptr, nullptr));
    EXPECT_FALSE(displayNamed("", ""));
    EXPECT_FALSE(displayNamed("", nullptr));
}

TEST(LocalTimeTextTest, FormatsInTheLocalTimeZone) {
    vantrel::test::ScopedTimeZone zone("UTC");
    // 1704464701 seconds is 14:25:01 UTC on that day; Paris is one hour ahead in January, so
    // 15:25:01.
    EXPECT_EQ(localTimeText(1704464701, "%Y%m%d_%H%M%S"), "20240105_142501");
    vantrel::test::ScopedTimeZone paris("Europe/Paris");
    EXPECT_EQ(localTimeText(1704464701, "%Y%m%d_%H%M%S"), "20240105_152501");
}

TEST(EventAnalyzerTest, SetupFillsBothFramesWithTheBackground) {
    EventAnalyzer analyzer;
    analyzer.setup(64, 48);
    EXPECT_EQ(analyzer.drawingFrame().rows, 48);
    EXPECT_EQ(analyzer.drawingFrame().cols, 64);
    // The background is grey 112 on all three channels, in both the drawing frame and the shown
    // frame.
    EXPECT_EQ(countColour(analyzer.drawingFrame(), {112, 112, 112}), 64 * 48);
    cv::Mat shown;
    analyzer.getDisplayFrame(shown);
    EXPECT_EQ(countColour(shown, {112, 112, 112}), 64 * 48);
}

TEST(EventAnalyzerTest, PaintsByPolarityAndIgnoresEventsOutsideTheFrame) {
    EventAnalyzer analyzer;
    analyzer.setup(64, 48);
    // Events are {t, x, y, p}. In a 64 by 48 frame, x 64, y 48 and 65535 lie outside and are
    // dropped, leaving four painted pixels.
    const std::vector<Event2D> events = {
        {10, 1, 2, 1}, {11, 3, 4, 0}, {12, 63, 47, 1}, {13, 64, 0, 1}, {14, 0, 48, 0}, {15, 65535, 65535, 1},
        // The later event of a pixel wins.
        {16, 5, 5, 1}, {17, 5, 5, 0},
    };
    analyzer.paint(events.data(), events.data() + events.size());
    cv::Mat shown;
    analyzer.getDisplayFrame(shown);
    // cv::Mat::at takes the row first, so this is the event at x 1, y 2. Polarity 1 paints white
    // and 0 paints black.
    EXPECT_EQ(shown.at<cv::Vec3b>(2, 1), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(shown.at<cv::Vec3b>(4, 3), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(shown.at<cv::Vec3b>(47, 63), cv::Vec3b(255, 255, 255));
    EXPECT_EQ(shown.at<cv::Vec3b>(5, 5), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(countColour(shown, {112, 112, 112}), 64 * 48 - 4);
}

TEST(EventAnalyzerTest, DisplayFrameHandsOverThePaintedFrameAndStartsAnEmptyOne) {
    EventAnalyzer analyzer;
    analyzer.setup(8, 8);
    const Event2D first{1, 1, 1, 1};
    analyzer.paint(&first, &first + 1);
    cv::Mat shown;
    analyzer.getDisplayFrame(shown);
    EXPECT_EQ(shown.at<cv::Vec3b>(1, 1), cv::Vec3b(255, 255, 255));
    // Handing out the frame leaves the drawing frame all background again: 8 × 8 = 64 pixels.
    EXPECT_EQ(countColour(analyzer.drawingFrame(), {112, 112, 112}), 64);

    // The copy handed out is the caller's: the next frame does not change it.
    const Event2D second{2, 2, 2, 0};
    analyzer.paint(&second, &second + 1);
    cv::Mat next;
    analyzer.getDisplayFrame(next);
    // The earlier copy keeps its own pixels after later paints.
    EXPECT_EQ(shown.at<cv::Vec3b>(2, 2), cv::Vec3b(112, 112, 112));
    EXPECT_EQ(next.at<cv::Vec3b>(2, 2), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(next.at<cv::Vec3b>(1, 1), cv::Vec3b(112, 112, 112)) << "frames do not accumulate";
}

TEST(EventAnalyzerTest, ResetClearsThePaintedFrame) {
    EventAnalyzer analyzer;
    analyzer.setup(8, 8);
    const Event2D event{1, 1, 1, 1};
    analyzer.paint(&event, &event + 1);
    analyzer.reset();
    cv::Mat shown;
    analyzer.getDisplayFrame(shown);
    // After reset, the painted event is gone from the next frame handed out.
    EXPECT_EQ(countColour(shown, {112, 112, 112}), 64);
}

}  // namespace
}  // namespace vantrel::samples
