/*
 * Drives a SlowMotionSession over freshly written noise recordings and measures each frame by how
 * far the reader's current timestamp moves: 33,333 us in normal mode, that slice divided by the
 * slow factor in slow mode. The fixture writes the file, opens a reader on it and builds the
 * session on that reader, so play must run before any session call in a test. The other tests
 * check the text the session writes to its stream, the handling of the file's end, the drawn
 * overlay and which keys end the loop.
 */
#include "slow_motion_session.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <memory>
#include <sstream>
#include <string>

#include "driver/file_reader/raw_fixture.h"
#include "image_probe.h"
#include "scene_recording.h"
#include "support/log_capture.h"

namespace vantrel::samples {
namespace {

class SlowMotionSessionTest : public ::testing::Test {
protected:
    // The session is built on *reader_, so it is released before the reader.
    void TearDown() override {
        session_.reset();
        reader_.reset();
    }

    // A recording of noise over [begin, end), opened and handed to a session.
    void play(uint64_t begin, uint64_t end, double slowFactor) {
        const std::string path = dir_.path("noise.raw");
        emulator::SceneOptions scene;
        scene.kind = emulator::SceneKind::Noise;
        scene.eventRate = 200000;
        // An ASSERT inside a void helper returns only from play, so after a failure here the test
        // body still runs with reader_ or session_ left null.
        ASSERT_TRUE(test::writeSceneRecording(path, scene, begin, end));
        reader_ = EvFileReader::createFileReader(path);
        ASSERT_TRUE(reader_ && reader_->open());
        session_ = std::make_unique<SlowMotionSession>(*reader_, slowFactor, out_);
    }

    vantrel::test::TempDir dir_;
    std::ostringstream out_;
    std::unique_ptr<EvFileReader> reader_;
    std::unique_ptr<SlowMotionSession> session_;
};

TEST_F(SlowMotionSessionTest, SpaceSwitchesTheSliceBetweenNormalAndSlow) {
    play(1000000, 2000000, 100);
    uint64_t start = 0;
    reader_->getStartTime(start);
    EXPECT_EQ(reader_->getCurrentTimestamp(), start);
    cv::Mat frame;
    // Normal: 33,333 us per frame. Slow by 100: 333 us. The mode applies from the next slice.
    const std::vector<std::pair<int, uint64_t>> turns = {{-1, 33333}, {' ', 33333}, {-1, 333}, {' ', 333}, {-1, 33333}};
    uint64_t expected = start;
    for (const auto& [key, slice] : turns) {
        session_->nextFrame(frame);
        expected += slice;
        EXPECT_EQ(reader_->getCurrentTimestamp(), expected) << "slice " << slice;
        EXPECT_TRUE(session_->handleKey(key));
    }
    // Only the two toggles print; frames without a key print nothing.
    EXPECT_EQ(out_.str(), "Slow motion ON\nSlow motion OFF\n");
    // The frame takes the 1280 x 720 size written in the recording's header.
    EXPECT_EQ(frame.rows, 720);
    EXPECT_EQ(frame.cols, 1280);
}

TEST_F(SlowMotionSessionTest, ASlowFactorOfOnePlaysBothModesAlike) {
    play(1000000, 2000000, 1);
    uint64_t start = 0;
    reader_->getStartTime(start);
    cv::Mat frame;
    // With a factor of 1 the slow slice is 33,333 / 1, so toggling before the first frame still
    // advances a full normal slice.
    session_->handleKey(' ');
    EXPECT_TRUE(session_->state().slow);
    session_->nextFrame(frame);
    EXPECT_EQ(reader_->getCurrentTimestamp(), start + 33333);
}

TEST_F(SlowMotionSessionTest, AFileShorterThanOneSliceGivesOneFrameAndEnds) {
    // This is 10,000 us of events, shorter than one 33,333 us normal slice, so the first frame
    // reaches the end.
    play(1000000, 1010000, 100);
    cv::Mat frame;
    session_->nextFrame(frame);
    EXPECT_TRUE(session_->state().ended);
    EXPECT_EQ(out_.str(), "Playback finished.\n");
    // The last frame still shows the events and the overlay.
    EXPECT_FALSE(frame.empty());
    // Event pixels are white or black, so together they must cover more than 100 pixels.
    EXPECT_GT(test::countColour(frame, cv::Vec3b(255, 255, 255)) + test::countColour(frame, cv::Vec3b(0, 0, 0)), 100);
    // Normal mode draws its line in grey 120 at the top left.
    EXPECT_GT(test::countColour(frame, cv::Rect(12, 10, 200, 22), cv::Vec3b(120, 120, 120)), 50);
}

TEST_F(SlowMotionSessionTest, PlaysToTheEndWithoutAskingPastIt) {
    play(1000000, 1500000, 4);
    uint64_t end = 0;
    reader_->getEndTime(end);
    vantrel::test::LogCapture log;
    cv::Mat frame;
    int frames = 0;
    // The cap of 1000 frames keeps the loop finite if the session never reports the end.
    for (; frames < 1000 && !session_->state().ended; ++frames) {
        session_->nextFrame(frame);
        // After the fourth frame the mode turns slow, and with factor 4 each later slice is 33,333
        // / 4 us.
        if (frames == 3) session_->handleKey(' ');  // some of it in slow motion
    }
    ASSERT_TRUE(session_->state().ended);
    // Playback stops exactly at the recording's end time, not past it.
    EXPECT_EQ(reader_->getCurrentTimestamp(), end);
    // A WARN line here would show that the session read past the end of the file.
    EXPECT_EQ(log.countLines("WARN"), 0) << log.text();
    EXPECT_EQ(out_.str(), "Slow motion ON\nPlayback finished.\n");
}

TEST_F(SlowMotionSessionTest, TheOverlayCountsTheFramesSavedBeforeThisOne) {
    play(1000000, 2000000, 100);
    cv::Mat frame;
    session_->nextFrame(frame);
    session_->countSavedFrame();
    session_->countSavedFrame();
    session_->nextFrame(frame);
    ASSERT_EQ(session_->state().savedFrames, 2u);

    // The text pixels of the "Saved frames" line are those of the overlay
    // for a count of 2 (events lie under the overlay, never in its colour).
    const cv::Rect line(12, 90, 260, 20);
    auto textPixels = [&](const cv::Mat& image) {
        cv::Mat mask;
        // Equal lower and upper bounds select only pixels of exactly 230, the colour of the text.
        cv::inRange(image(line), cv::Scalar(230, 230, 230), cv::Scalar(230, 230, 230), mask);
        return mask;
    };
    auto overlayFor = [](uint64_t saved) {
        SlowMotionState state;
        state.savedFrames = saved;
        // The background grey 112 differs from every overlay colour, so only the text pixels
        // match.
        cv::Mat image(720, 1280, CV_8UC3, cv::Scalar(112, 112, 112));
        drawSlowMotionOverlay(image, state);
        return image;
    };
    // The mask matches a count of 2 and differs from a count of 1, so the overlay shows every save
    // made before this frame.
    EXPECT_EQ(cv::countNonZero(textPixels(frame) != textPixels(overlayFor(2))), 0);
    EXPECT_GT(cv::countNonZero(textPixels(frame) != textPixels(overlayFor(1))), 0);
}

TEST_F(SlowMotionSessionTest, QuitKeysEndTheLoop) {
    play(1000000, 1100000, 100);
    // 27 is the Escape code.
    for (int key : {int{'q'}, int{'Q'}, 27}) EXPECT_FALSE(session_->handleKey(key)) << key;
    // No key, an ordinary letter and other codes all keep the loop running.
    for (int key : {-1, int{'x'}, 0xFF51}) EXPECT_TRUE(session_->handleKey(key)) << key;
}

}  // namespace
}  // namespace vantrel::samples
