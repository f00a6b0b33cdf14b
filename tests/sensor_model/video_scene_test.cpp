// A video file seen through the sensor model: frames fitted to the sensor,
// blended in time, looping; a moving patch makes events, a still one none.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "sensor_model/sensor_model.h"

namespace vantrel::emulator {
namespace {

// Ten frames at 100 fps of 160 x 90: a bright square moving right on grey,
// and a still dark square.
std::string writeVideo() {
    const std::string path = testing::TempDir() + "/video_scene_test.avi";
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 100.0, cv::Size(160, 90), true);
    if (!writer.isOpened()) return {};
    for (int frame = 0; frame < 10; ++frame) {
        cv::Mat image(90, 160, CV_8UC3, cv::Scalar(90, 90, 90));
        image(cv::Rect(10 + 8 * frame, 30, 24, 24)).setTo(cv::Scalar(250, 250, 250));
        image(cv::Rect(120, 60, 20, 20)).setTo(cv::Scalar(10, 10, 10));
        writer.write(image);
    }
    return path;
}

TEST(VideoScene, AMovingPatchFiresEventsAndTheVideoLoops) {
    ASSERT_TRUE(videoScenesAvailable());
    const std::string path = writeVideo();
    ASSERT_FALSE(path.empty());
    SensorModelOptions options;
    options.pixels.noiseRate = 0;
    SensorModel model(makeVideoScene(path, options.geometry), options);
    EXPECT_EQ(model.stepUs(), 5000u);  // two steps per frame at 100 fps
    std::vector<Event2D> firstPass;
    model.run(100000, firstPass);
    std::vector<Event2D> secondPass;
    model.run(200000, secondPass);
    ASSERT_GT(firstPass.size(), 1000u);
    // The video is fitted to 1280 x 720 (8 times 160 x 90): the moving square
    // sweeps rows 240 to 432 and columns 80 to 1000; the still square at
    // (960..1120, 480..640) fires nothing.
    size_t onSweep = 0;
    size_t onStill = 0;
    for (const Event2D& e : firstPass) {
        onSweep += e.y >= 236 && e.y < 436 && e.x >= 76 && e.x < 1004 ? 1 : 0;
        onStill += e.y >= 484 && e.y < 636 && e.x >= 964 && e.x < 1116 ? 1 : 0;
    }
    EXPECT_GT(static_cast<double>(onSweep) / firstPass.size(), 0.99);
    EXPECT_EQ(onStill, 0u);
    // The second pass of the loop (the square jumping back included) fires too.
    EXPECT_GT(secondPass.size(), firstPass.size() / 2);
    std::remove(path.c_str());
}

TEST(VideoScene, AFileThatIsNoVideoIsRefused) {
    EXPECT_THROW(makeVideoScene("/nonexistent/clip.avi", SceneGeometry{}), std::runtime_error);
}

}  // namespace
}  // namespace vantrel::emulator
