/*
 * Drives a PlaybackSession over a three-second noise recording and checks its state, its printed
 * messages and the frames it composes. Each test gets a fresh recording, a reader opened on it,
 * and a session built on that reader and on an ostringstream that captures what the session
 * prints. Expected slices come from a second, independent reader asked for the same time interval,
 * so the session's reads can be compared count for count. Session methods are called in the order
 * a viewer loop uses them: handleKey for input, step to advance, composeFrame to render.
 */
#include "playback_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "driver/file_reader/raw_fixture.h"
#include "image_probe.h"
#include "playback_panel.h"
#include "program_text.h"
#include "scene_recording.h"
#include "support/log_capture.h"

namespace vantrel::samples {
namespace {

// The recording span in microseconds. Assertions compare against start_ and end_ as the reader
// reports them, not against these constants.
constexpr uint64_t kBegin = 1000000;
constexpr uint64_t kEnd = 4000000;

// Three seconds of noise recorded from 1 s on, played by a fresh reader.
class PlaybackSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        emulator::SceneOptions scene;
        scene.kind = emulator::SceneKind::Noise;
        scene.eventRate = 200000;
        // A failed ASSERT in SetUp ends the test before its body runs, so every test can rely on
        // reader_ and session_ being set.
        ASSERT_TRUE(test::writeSceneRecording(path(), scene, kBegin, kEnd));
        reader_ = open();
        ASSERT_TRUE(reader_);
        reader_->getStartTime(start_);
        reader_->getEndTime(end_);
        // The session is built on *reader_ and out_, so both must outlive it.
        session_ = std::make_unique<PlaybackSession>(*reader_, out_);
    }
    void TearDown() override {
        // The session goes first because it was built on the reader.
        session_.reset();
        reader_.reset();
    }

    std::string path() const { return dir_.path("noise.raw"); }
    std::unique_ptr<EvFileReader> open() const {
        auto reader = EvFileReader::createFileReader(path());
        // Yields null when the path gives no reader or the reader fails to open.
        return reader && reader->open() ? std::move(reader) : nullptr;
    }
    // The messages printed since the last call.
    std::string printed() {
        const std::string text = out_.str();
        // Clearing the stream makes each call return only what was printed since the previous
        // call.
        out_.str("");
        return text;
    }
    // Plays until the end (bounded: the file is 3 s long).
    void playToEnd() {
        // At 1x a step covers 33,333 us, so 3 s takes about 90 steps; the limit of 1000 only
        // guards against a session that never ends.
        for (int i = 0; i < 1000 && !session_->state().ended; ++i) session_->step();
        ASSERT_TRUE(session_->state().ended);
    }

    vantrel::test::TempDir dir_;
    std::ostringstream out_;
    std::unique_ptr<EvFileReader> reader_;
    std::unique_ptr<PlaybackSession> session_;
    uint64_t start_ = 0;
    uint64_t end_ = 0;
};

TEST_F(PlaybackSessionTest, StartsAtTheFirstEventWithNothingToShow) {
    const PlaybackState& state = session_->state();
    EXPECT_EQ(state.startTs, start_);
    EXPECT_EQ(state.endTs, end_);
    EXPECT_EQ(state.currentTs, start_);
    EXPECT_EQ(state.currentEventIndex, 0u);
    EXPECT_EQ(state.speed, 1.0);
    EXPECT_FALSE(state.paused);
    EXPECT_FALSE(state.ended);
    cv::Mat frame;
    // No step has run yet, so there is no frame to compose.
    EXPECT_FALSE(session_->composeFrame(frame));
}

TEST_F(PlaybackSessionTest, EachTurnShowsTheEventsOfOneSliceScaledBySpeed) {
    auto reference = open();
    ASSERT_TRUE(reference);
    uint64_t expectedStart = start_;
    for (double speed : {1.0, 16.0, 0.125}) {
        while (session_->state().speed != speed) {
            // From 1x, four '+' presses reach 16x; from there, seven '-' presses reach 0.125x.
            session_->handleKey(speed > session_->state().speed ? '+' : '-');
        }
        const uint64_t slice = sliceDurationUs(speed);
        // The separate reader gives the events the session should read for this slice, starting
        // where the previous slice ended.
        const auto expected = reference->readEventsByTimeIntervalFromTimestamp(expectedStart, slice);
        session_->step();
        EXPECT_EQ(session_->state().sliceEvents, expected->size()) << speed;
        // currentTs advances by the slice duration of the current speed, so the next expected
        // start is the running sum of the slices.
        EXPECT_EQ(session_->state().currentTs, expectedStart + slice) << speed;
        expectedStart += slice;

        // Every event of the slice is on screen in its colour (the last one
        // of a pixel wins), above the panel.
        cv::Mat frame;
        ASSERT_TRUE(session_->composeFrame(frame));
        ASSERT_EQ(frame.rows, 720);
        ASSERT_EQ(frame.cols, 1280);
        for (const Event2D& e : *expected) {
            // Rows from 720 - kPanelHeight down are covered by the panel, so their events are not
            // checked.
            if (e.y >= 720 - kPanelHeight) continue;
            const cv::Vec3b& pixel = frame.at<cv::Vec3b>(e.y, e.x);
            // Only white or black may appear where an event fell.
            EXPECT_TRUE(pixel == cv::Vec3b(255, 255, 255) || pixel == cv::Vec3b(0, 0, 0)) << e.x << "," << e.y;
        }
    }
}

TEST_F(PlaybackSessionTest, PauseFreezesPositionAndFrame) {
    session_->step();
    EXPECT_TRUE(session_->handleKey(' '));
    EXPECT_EQ(printed(), "Paused.\n");
    const uint64_t position = session_->state().currentTs;
    cv::Mat before;
    ASSERT_TRUE(session_->composeFrame(before));
    // Steps taken while paused neither advance the position nor redraw.
    for (int i = 0; i < 5; ++i) session_->step();
    cv::Mat after;
    ASSERT_TRUE(session_->composeFrame(after));
    EXPECT_EQ(session_->state().currentTs, position);
    // A NORM_INF of 0 means every pixel matches, so composing the frame again did not darken the
    // panel a second time.
    EXPECT_EQ(cv::norm(before, after, cv::NORM_INF), 0) << "the same frame, the panel not darkened twice";
    EXPECT_TRUE(session_->handleKey(' '));
    EXPECT_EQ(printed(), "Playing.\n");
    session_->step();
    EXPECT_GT(session_->state().currentTs, position);
}

TEST_F(PlaybackSessionTest, SpeedKeysStepBetweenTheLimitsAndReset) {
    for (int i = 0; i < 5; ++i) session_->handleKey('+');
    // At the 16x limit the message is still printed and shows the unchanged speed.
    EXPECT_EQ(printed(), "Speed: 2x\nSpeed: 4x\nSpeed: 8x\nSpeed: 16x\nSpeed: 16x\n");
    session_->handleKey('R');
    EXPECT_EQ(printed(), "Speed reset: 1x\n");
    for (int i = 0; i < 5; ++i) session_->handleKey('_');
    EXPECT_EQ(printed(), "Speed: 0.5x\nSpeed: 0.25x\nSpeed: 0.125x\nSpeed: 0.125x\nSpeed: 0.125x\n");
    EXPECT_EQ(session_->state().speed, 0.125);
}

TEST_F(PlaybackSessionTest, SeeksMoveOneSecondAndStopAtTheEnds) {
    // Near the start, Left lands exactly on the start.
    session_->step();
    // After one step the position is start + 33,333, and a second back would fall before the
    // start, so the seek clamps there. The printed time is relative to the start.
    session_->handleKey(0xFF51);
    EXPECT_EQ(session_->state().currentTs, start_);
    EXPECT_EQ(printed(), "Seek << 00:00.000\n");

    session_->handleKey(0xFF53);
    EXPECT_EQ(session_->state().currentTs, start_ + 1000000);
    EXPECT_EQ(printed(), "Seek >> 00:01.000\n");
    // Code 39 seeks forward the same way 0xFF53 does.
    session_->handleKey(39);
    EXPECT_EQ(session_->state().currentTs, start_ + 2000000);
    // Discards the message of the last seek.
    printed();
    // Near the end, Right lands exactly on the end.
    session_->handleKey(39);
    EXPECT_EQ(session_->state().currentTs, end_);
    EXPECT_EQ(printed(), "Seek >> " + formatTime(static_cast<int64_t>(end_ - start_)) + "\n");
    session_->handleKey(37);
    EXPECT_EQ(session_->state().currentTs, end_ - 1000000);
    EXPECT_EQ(printed(), "Seek << " + formatTime(static_cast<int64_t>(end_ - 1000000 - start_)) + "\n");

    // A seek reads on from its target.
    auto reference = open();
    // 33,333 us is the 1x slice; the first step after the seek must read exactly this interval
    // from the target.
    const auto expected = reference->readEventsByTimeIntervalFromTimestamp(end_ - 1000000, 33333);
    session_->step();
    EXPECT_EQ(session_->state().sliceEvents, expected->size());
}

TEST_F(PlaybackSessionTest, RightKeepsThePauseAndLeftResumes) {
    // Pausing first shows that Right leaves the pause in place while Left clears it.
    session_->handleKey(' ');
    session_->handleKey(0xFF53);
    EXPECT_TRUE(session_->state().paused);
    session_->handleKey(0xFF51);
    EXPECT_FALSE(session_->state().paused);
}

TEST_F(PlaybackSessionTest, TheEndFreezesTheFrameAndSpaceReplaysFromTheStart) {
    playToEnd();
    // Reaching the end also pauses the session and prints the finish message.
    EXPECT_TRUE(session_->state().paused);
    EXPECT_NE(printed().find("Playback finished. Press Space to replay.\n"), std::string::npos);
    cv::Mat last;
    ASSERT_TRUE(session_->composeFrame(last));
    // The END text in its colour.
    EXPECT_GT(test::countColour(last, cv::Rect(10, 720 - 62 + 30, 250, 16), cv::Vec3b(0, 140, 255)), 20);
    // A step after the end changes nothing on screen.
    session_->step();
    cv::Mat again;
    ASSERT_TRUE(session_->composeFrame(again));
    EXPECT_EQ(cv::norm(last, again, cv::NORM_INF), 0);

    EXPECT_TRUE(session_->handleKey(' '));
    EXPECT_EQ(printed(), "Replaying from start.\n");
    EXPECT_FALSE(session_->state().paused);
    EXPECT_FALSE(session_->state().ended);
    EXPECT_EQ(session_->state().currentTs, start_);
    EXPECT_EQ(session_->state().currentEventIndex, 0u);
    cv::Mat none;
    // Replay discards the last frame, so nothing can be composed until the next step.
    EXPECT_FALSE(session_->composeFrame(none)) << "the old frame is gone";
    session_->step();
    // The first slice after a replay starts at the beginning again.
    EXPECT_EQ(session_->state().currentTs, start_ + 33333);
}

TEST_F(PlaybackSessionTest, PlayingToTheEndShowsEveryEventAndAsksNothingPastTheEnd) {
    uint64_t shown = 0;
    vantrel::test::LogCapture log;
    for (int i = 0; i < 1000 && !session_->state().ended; ++i) {
        session_->step();
        // Summing the per-step counts shows that, over the whole run, the session shows as many
        // events as eventCount.
        shown += session_->state().sliceEvents;
    }
    ASSERT_TRUE(session_->state().ended);
    EXPECT_EQ(session_->state().currentTs, end_) << "the last slice ends at the end time";
    EXPECT_EQ(shown, session_->state().eventCount);
    // Playing through must log neither an out-of-range request nor any warning.
    EXPECT_EQ(log.countLines("Requested interval exceeds end timestamp."), 0) << log.text();
    EXPECT_EQ(log.countLines("WARN"), 0) << log.text();
    EXPECT_EQ(printed(), "Playback finished. Press Space to replay.\n");
}

TEST_F(PlaybackSessionTest, DecodeRatesAreTakenOncePerSecondOfRecordingAndClearedBySeeks) {
    // 29 slices of 33,333 us make 966,657 us, short of the one-second period, so no rate has been
    // taken yet.
    for (int i = 0; i < 29; ++i) session_->step();  // 0.97 s
    EXPECT_EQ(session_->state().meventsPerSecond, 0.0);
    // 31 slices reach 1,033,323 us, so one rate period has closed.
    for (int i = 0; i < 2; ++i) session_->step();  // past 1 s
    EXPECT_GT(session_->state().meventsPerSecond, 0.1);
    EXPECT_GT(session_->state().mbPerSecond, 0.0);
    // A seek clears both rates and restarts the rate period at the target.
    session_->handleKey(0xFF51);
    EXPECT_EQ(session_->state().meventsPerSecond, 0.0);
    EXPECT_EQ(session_->state().mbPerSecond, 0.0);
    EXPECT_EQ(session_->state().statsTs, session_->state().currentTs) << "the next period starts at the target";
}

TEST_F(PlaybackSessionTest, QuitKeysEndTheLoop) {
    // Only the quit codes return false, which ends a viewer's loop; codes mapped to None return
    // true and print nothing.
    for (int key : {int{'q'}, int{'Q'}, 27}) EXPECT_FALSE(session_->handleKey(key)) << key;
    for (int key : {-1, int{'x'}, 0xFF52}) EXPECT_TRUE(session_->handleKey(key)) << key;
    EXPECT_EQ(printed(), "");
}

}  // namespace
}  // namespace vantrel::samples
