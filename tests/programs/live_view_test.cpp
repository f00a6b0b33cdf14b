/*
 * Tests the live view sample: the sync roles it accepts, its key mapping, recording file names,
 * the rates line, frame timing, the overlay and the sizing of window and picture. LiveFrames
 * paints events green or red into a drawing frame. It shows that frame once its events span 33 ms,
 * then starts an empty one. copyShown reads the last finished frame, or the background before any
 * frame has finished.
 */
#include "live_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image_probe.h"
#include "support/time_zone.h"
#include "text_backing.h"

namespace vantrel::samples {
namespace {

using test::countColour;
using test::toVec;

// Colours are in OpenCV's blue, green, red order, so {0, 0, 255} is red.
const cv::Vec3b kBackground{20, 20, 20};
const cv::Vec3b kGreen{0, 255, 0};
const cv::Vec3b kRed{0, 0, 255};

void feed(LiveFrames& frames, const std::vector<Event2D>& events) {
    frames.onEvents(events.data(), events.data() + events.size());
}

// Copies the shown frame out, so later batches cannot change an image already taken.
cv::Mat shown(const LiveFrames& frames) {
    cv::Mat image;
    frames.copyShown(image);
    return image;
}

TEST(SyncModeTest, AcceptsExactlyTheThreeRoles) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"MASTER", true},  {"SLAVE", true},    {"STANDALONE", true}, {"master", false},
        {"Slave", false},  {"MASTER ", false}, {"", false},          {"SYNC", false},
    };
    // Only exact, case-sensitive matches are accepted, with no trimming of spaces.
    for (const auto& [mode, valid] : cases) EXPECT_EQ(isValidSyncMode(mode), valid) << mode;
}

TEST(LiveKeysTest, QuitsOnLowerCaseQAndEscapeAndRecordsOnSpace) {
    const std::vector<std::pair<int, LiveKey>> cases = {
        {'q', LiveKey::Quit}, {27, LiveKey::Quit},   {' ', LiveKey::ToggleRecording},
        {'Q', LiveKey::None}, {-1, LiveKey::None},   {0xFF51, LiveKey::None},
        {'r', LiveKey::None},
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(liveKeyOf(code), key) << code;
}

TEST(RecordingNameTest, NamesModeSerialAndLocalTime) {
    vantrel::test::ScopedTimeZone zone("UTC");
    // The name is "recording_", then the mode, the serial and the local time as YYYYMMDD_HHMMSS,
    // then ".raw"; the second case shows time 0 in UTC.
    EXPECT_EQ(recordingFileName("MASTER", "00000000", 1704464701), "recording_MASTER_00000000_20240105_142501.raw");
    EXPECT_EQ(recordingFileName("SLAVE", "SN1", 0), "recording_SLAVE_SN1_19700101_000000.raw");
}

TEST(RatesTextTest, ShowsMegabytesAndMillionsOfEvents) {
    EXPECT_EQ(ratesText(0, 0), "0.00 MB/s  |  0.00 Mev/s");
    // Bytes are divided by 1,048,576, so 3,670,016 bytes is 3.50 MB/s. Events are divided by one
    // million and rounded, so 12,345,678 is 12.35 Mev/s.
    EXPECT_EQ(ratesText(3 * 1048576 + 524288, 12345678), "3.50 MB/s  |  12.35 Mev/s");
}

TEST(LiveFramesTest, ShowsTheBackgroundBeforeTheFirstFrameEnds) {
    LiveFrames frames(64, 48);
    EXPECT_EQ(countColour(shown(frames), kBackground), 64 * 48);
    // A batch spanning less than 33 ms stays in the drawing frame.
    feed(frames, {{1000, 1, 1, 1}, {20000, 2, 2, 0}, {33999, 3, 3, 1}});
    EXPECT_EQ(countColour(shown(frames), kBackground), 64 * 48);
}

TEST(LiveFramesTest, AFrameEndsOnceItsEventsSpanMoreThan33Milliseconds) {
    LiveFrames frames(64, 48);
    feed(frames, {{1000, 1, 1, 1}});
    feed(frames, {{20000, 2, 2, 0}});
    EXPECT_EQ(countColour(shown(frames), kBackground), 64 * 48) << "accumulates across batches";
    feed(frames, {{33999, 3, 3, 1}});  // 32,999 us after the start: not yet
    EXPECT_EQ(countColour(shown(frames), kBackground), 64 * 48);
    // A frame ends when an event lies 33,000 us or more after the frame's first event: 34,000 -
    // 1,000 = 33,000. That event is painted into the frame it ends.
    feed(frames, {{34000, 4, 4, 0}});  // 33,000 us: the frame ends with this batch
    const cv::Mat first = shown(frames);
    EXPECT_EQ(first.at<cv::Vec3b>(1, 1), kGreen);
    EXPECT_EQ(first.at<cv::Vec3b>(2, 2), kRed);
    EXPECT_EQ(first.at<cv::Vec3b>(3, 3), kGreen);
    EXPECT_EQ(first.at<cv::Vec3b>(4, 4), kRed);
    EXPECT_EQ(countColour(first, kBackground), 64 * 48 - 4);

    // The next frame starts at 34,000 and starts empty.
    feed(frames, {{50000, 5, 5, 1}});
    EXPECT_EQ(shown(frames).at<cv::Vec3b>(5, 5), kBackground);
    feed(frames, {{67001, 6, 6, 1}});
    const cv::Mat second = shown(frames);
    EXPECT_EQ(second.at<cv::Vec3b>(5, 5), kGreen);
    EXPECT_EQ(second.at<cv::Vec3b>(1, 1), kBackground);
    EXPECT_EQ(countColour(second, kBackground), 64 * 48 - 2);
}

TEST(LiveFramesTest, TimeGoingBackwardsDropsThePaintedFrameAndRestartsThere) {
    LiveFrames frames(64, 48);
    feed(frames, {{100000, 1, 1, 1}, {110000, 2, 2, 1}});
    // Backwards inside a batch: what was painted before goes, what follows stays.
    feed(frames, {{50000, 3, 3, 0}, {60000, 4, 4, 1}});
    EXPECT_EQ(countColour(shown(frames), kBackground), 64 * 48) << "the period restarted at 50,000";
    // 83,001 - 50,000 = 33,001 ends the restarted frame, which holds the three events from 50,000
    // on.
    feed(frames, {{83001, 5, 5, 1}});
    const cv::Mat image = shown(frames);
    EXPECT_EQ(image.at<cv::Vec3b>(1, 1), kBackground);
    EXPECT_EQ(image.at<cv::Vec3b>(2, 2), kBackground);
    EXPECT_EQ(image.at<cv::Vec3b>(3, 3), kRed);
    EXPECT_EQ(image.at<cv::Vec3b>(4, 4), kGreen);
    EXPECT_EQ(image.at<cv::Vec3b>(5, 5), kGreen);
}

TEST(LiveFramesTest, IgnoresEventsOutsideTheSensorAndEmptyBatches) {
    LiveFrames frames(64, 48);
    frames.onEvents(nullptr, nullptr);
    // The three events past x 63 or y 47 are dropped; the one at (63, 47) is painted red.
    feed(frames, {{1000, 64, 0, 1}, {1000, 0, 48, 1}, {1000, 65535, 65535, 0}, {1000, 63, 47, 0}});
    // 40,000 - 1,000 ends the frame, which holds this event at (0, 0) and the earlier one at (63,
    // 47).
    feed(frames, {{40000, 0, 0, 2}});  // any polarity other than 1 is red
    const cv::Mat image = shown(frames);
    EXPECT_EQ(image.at<cv::Vec3b>(47, 63), kRed);
    EXPECT_EQ(image.at<cv::Vec3b>(0, 0), kRed);
    EXPECT_EQ(countColour(image, kBackground), 64 * 48 - 2);
}

TEST(LiveOverlayTest, DrawsRoleSerialRatesAndTheRecordingMark) {
    struct Case {
        std::string mode;
        cv::Scalar colour;
    };
    const std::vector<Case> roles = {
        {"MASTER", cv::Scalar(0, 200, 255)}, {"SLAVE", cv::Scalar(255, 180, 0)}, {"STANDALONE", cv::Scalar(180, 180, 180)}};
    for (const Case& role : roles) {
        for (bool recording : {false, true}) {
            cv::Mat image(480, 640, CV_8UC3, cv::Scalar(20, 20, 20));
            LiveOverlay overlay;
            overlay.mode = role.mode;
            overlay.serial = "00000000";
            overlay.bytes = 1048576;
            overlay.events = 2000000;
            overlay.recording = recording;
            drawLiveOverlay(image, overlay);
            const std::string label = role.mode + (recording ? " recording" : "");
            // The role line sits in the band from y 10 to 35, the serial below it in grey at y 42,
            // and the rates in green at y 67.
            EXPECT_GT(countColour(image, cv::Rect(10, 10, 200, 25), toVec(role.colour)), 50) << label;
            EXPECT_GT(countColour(image, cv::Rect(10, 42, 200, 16), cv::Vec3b(200, 200, 200)), 20) << label;
            EXPECT_GT(countColour(image, cv::Rect(10, 67, 250, 16), cv::Vec3b(0, 255, 0)), 20) << label;
            // The dot: radius 8 around (620, 20), and "REC" to its left.
            const int dotPixels = countColour(image, cv::Rect(610, 10, 21, 21), cv::Vec3b(0, 0, 255));
            if (recording) {
                EXPECT_GT(dotPixels, 150) << label;  // a disk of radius 8 covers about 200 pixels
            } else {
                EXPECT_EQ(dotPixels, 0) << label;
            }
            EXPECT_EQ(image.at<cv::Vec3b>(20, 620), recording ? cv::Vec3b(0, 0, 255) : kBackground);
            // The "REC" letters lie left of the dot, between x 575 and 610, and appear only while
            // recording.
            EXPECT_EQ(countColour(image, cv::Rect(575, 12, 35, 16), cv::Vec3b(0, 0, 255)) > 20, recording)
                << label;
        }
    }
}

TEST(LiveWindowTest, KeepsTheCameraAspectAt640PixelsWide) {
    const std::vector<std::pair<cv::Size, cv::Size>> cases = {
        {{1280, 720}, {640, 360}}, {{1280, 800}, {640, 400}}, {{1279, 720}, {640, 360}},
        {{640, 480}, {640, 480}},  {{320, 240}, {320, 240}},
    };
    // Wider cameras are scaled to 640 pixels wide, keeping the aspect and cutting to an integer:
    // 720 × 640 / 1279 = 360.3, so 360. Cameras 640 wide or less keep their size.
    for (const auto& [camera, window] : cases) EXPECT_EQ(liveWindowSize(camera.width, camera.height), window) << camera;
}

TEST(LiveWindowTest, ShrinkingKeepsEverySingleEventVisible) {
    const cv::Vec3b on = kGreen;
    const cv::Vec3b off = kRed;
    cv::Mat frame(4, 8, CV_8UC3, cv::Scalar(20, 20, 20));
    frame.at<cv::Vec3b>(0, 1) = on;   // block (0, 0)
    frame.at<cv::Vec3b>(1, 3) = off;  // block (1, 0)
    frame.at<cv::Vec3b>(3, 6) = on;   // block (3, 1), with another event after it
    frame.at<cv::Vec3b>(3, 7) = off;
    cv::Mat shown;
    // Halving both ways makes each output pixel a 2 by 2 block. A block shows its first
    // non-background pixel in row order, or the background if it has none.
    shrinkKeepingEvents(frame, cv::Size(4, 2), kBackground, shown);
    ASSERT_EQ(shown.size(), cv::Size(4, 2));
    EXPECT_EQ(shown.at<cv::Vec3b>(0, 0), on);
    EXPECT_EQ(shown.at<cv::Vec3b>(0, 1), off);
    EXPECT_EQ(shown.at<cv::Vec3b>(0, 2), kBackground);
    // This block covers rows 2 and 3, columns 6 and 7; in row 3 the green at column 6 comes before
    // the red at column 7.
    EXPECT_EQ(shown.at<cv::Vec3b>(1, 3), on) << "the first event of a block in row order";
    // Three blocks hold events, so 8 - 3 = 5 stay background.
    EXPECT_EQ(countColour(shown, kBackground), 5);

    cv::Mat same;
    shrinkKeepingEvents(frame, frame.size(), kBackground, same);
    // At the same size the image is copied unchanged.
    EXPECT_EQ(cv::norm(frame, same, cv::NORM_INF), 0);
}

// Rows from the first to the last that hold `colour`.
int inkHeight(const cv::Mat& image, const cv::Vec3b& colour) {
    // -1 marks that no row with the colour has been found yet; an image without the colour gives
    // height 0.
    int first = -1;
    int last = -1;
    for (int y = 0; y < image.rows; ++y) {
        if (countColour(image, cv::Rect(0, y, image.cols, 1), colour) == 0) continue;
        if (first < 0) first = y;
        last = y;
    }
    return first < 0 ? 0 : last - first + 1;
}

TEST(LiveOverlayTest, LettersKeepALegibleSizeInAnyWindowAndGrowWithIt) {
    // The serial line alone has this grey; its capitals and the slash are
    // about 12 rows high at the base size.
    const cv::Vec3b serialGrey(200, 200, 200);
    auto serialHeight = [&](cv::Size size) {
        cv::Mat image(size, CV_8UC3, cv::Scalar(20, 20, 20));
        drawLiveOverlay(image, LiveOverlay{"MASTER", "VTLDEMO0001", 1048576, 2000000, true});
        return inkHeight(image, serialGrey);
    };
    const int base = serialHeight({640, 360});
    EXPECT_GE(base, 10);
    // At 640 by 360 and below, the letters keep their base size. 640 by 480 is larger only in
    // height, so it does not grow them.
    EXPECT_EQ(serialHeight({320, 180}), base) << "a small window keeps the base size";
    EXPECT_EQ(serialHeight({640, 480}), base) << "only an image larger both ways grows the letters";
    // Twice and three times the base window give at least about twice and three times the height,
    // allowing one row less per multiple.
    EXPECT_GE(serialHeight({1280, 720}), 2 * base - 2);
    EXPECT_GE(serialHeight({1920, 1080}), 3 * base - 3);
}

// The picture is drawn at the size the window shows it: the window's area
// less the bands that keep the camera's aspect, so that nothing rescales it.
TEST(LiveOverlayTest, ThePictureFitsTheWindowsAreaKeepingTheCamerasAspect) {
    const struct {
        cv::Size area;
        cv::Size fitted;
    } cases[] = {
        {{640, 312}, {554, 312}},   // a toolbar takes height: bands left and right
        {{640, 480}, {640, 360}},   // taller than the aspect: bands above and below
        {{1920, 1080}, {1920, 1080}},
        {{0, 0}, {640, 360}},       // not shown yet: the window's own size
        {{1, 1}, {1, 1}},           // never an empty picture
    };
    for (const auto& c : cases) {
        // The camera's 640 by 360 picture is fitted into the area. A height of 312 gives 312 × 640
        // / 360 = 554.7, cut to 554, and 640 by 480 gives 360 rows. An area of 0 by 0 gives the
        // camera's own size, and 1 by 1 gives 1 by 1 rather than 0 wide.
        EXPECT_EQ(fitKeepingAspect({640, 360}, c.area), c.fitted) << c.area;
    }
}

TEST(LiveOverlayTest, TextsStayReadableOverEvents) {
    // Every pixel is event green, so green text could only be told apart by the box behind it.
    cv::Mat image(360, 640, CV_8UC3, cv::Scalar(0, 255, 0));
    LiveOverlay overlay;
    overlay.mode = "SLAVE";
    overlay.serial = "VTL-EVK4-0001";
    overlay.recording = true;
    drawLiveOverlay(image, overlay);
    // The rates line is green like the events: only its box keeps it apart.
    EXPECT_GT(countColour(image, cv::Rect(10, 10, 200, 25), cv::Vec3b(255, 180, 0)), 50);
    EXPECT_GT(countColour(image, cv::Rect(10, 42, 200, 16), cv::Vec3b(200, 200, 200)), 20);
    // The kTextBacking box behind the rates line covers more than 1,000 pixels of this 250 by 24
    // area.
    EXPECT_GT(countColour(image, cv::Rect(6, 62, 250, 24), toVec(kTextBacking)), 1000);
    EXPECT_GT(countColour(image, cv::Rect(575, 8, 60, 24), toVec(kTextBacking)), 300) << "the REC mark has its box";
    // The recording dot stays red over the green picture.
    EXPECT_GT(countColour(image, cv::Rect(610, 10, 21, 21), cv::Vec3b(0, 0, 255)), 150);
}

}  // namespace
}  // namespace vantrel::samples
