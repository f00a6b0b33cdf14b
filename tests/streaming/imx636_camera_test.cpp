/*
 * Tests the IMX636 camera class on an emulated device through CameraFixture: init and close, then
 * init again from the same kept description. A second test expects each unusable device
 * description to fail init with a logged reason, then expects start to throw and close to succeed.
 * A third test floods the data endpoint with random bytes and expects a later run to deliver the
 * real stream again. The fixture's device_ gives direct access to emulated registers and queued
 * endpoint data.
 */
#include "vantrel/driver/camera/base/imx636_camera.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <vector>

#include "camera_fixture.h"
#include "support/log_capture.h"
#include "vantrel/driver/camera/base/prophesee_evk4.h"

namespace vantrel {
namespace {

using test::CameraFixture;
using test::LogCapture;
using test::waitUntil;

// checkSensor reads this register; the test pokes it on the emulated device and restores it
// afterwards.
constexpr uint32_t kSensorStatusAddress = 0xF128;

class Imx636CameraTest : public CameraFixture {};

TEST_F(Imx636CameraTest, InitBuildsOnceWithTheToolSetAndCloseReleasesIt) {
    openCamera();
    auto* imx636 = dynamic_cast<Imx636Camera*>(camera_.get());
    ASSERT_NE(imx636, nullptr);
    // After init the camera reports 7 tools, and close empties the list again.
    EXPECT_EQ(camera_->getToolsInfo().size(), 7u);
    EXPECT_TRUE(imx636->checkSensor());
    device_->registers().poke(kSensorStatusAddress, 0x1);
    EXPECT_FALSE(imx636->checkSensor());
    device_->registers().poke(kSensorStatusAddress, 0x0);

    // A second init keeps the pipeline: callback ids go on counting in it.
    const unsigned int first = camera_->registerEventBatchCallback([](Event2D*, Event2D*) {});
    // The pipeline is kept, so the next callback id follows the first one instead of starting
    // over.
    EXPECT_TRUE(camera_->init());
    const unsigned int second = camera_->registerEventBatchCallback([](Event2D*, Event2D*) {});
    EXPECT_EQ(second, first + 1);

    EXPECT_TRUE(camera_->close());
    EXPECT_TRUE(camera_->getToolsInfo().empty());
    EXPECT_FALSE(imx636->checkSensor());
    EXPECT_FALSE(camera_->isConnected());
    // Width and height are still answered after close because they come from the kept description.
    EXPECT_EQ(camera_->getWidth(), 1280);
    EXPECT_EQ(camera_->getHeight(), 720);

    // Brought up again from the kept description.
    ASSERT_TRUE(camera_->init());
    EXPECT_TRUE(camera_->isConnected());
    EXPECT_EQ(camera_->getToolsInfo().size(), 7u);
    // The collector is attached before start so that no event of the run is missed.
    auto delivered = test::collect(*camera_);
    ASSERT_TRUE(camera_->start());
    ASSERT_TRUE(stream(scene(), 50000));
    ASSERT_TRUE(drain(*delivered));
    EXPECT_TRUE(camera_->stop());
}

TEST_F(Imx636CameraTest, CamerasThatCannotStreamDoNotInit) {
    struct Case {
        const char* name;
        // An empty list keeps the model's own interfaces; a non-empty list replaces them in the
        // config.
        std::vector<emulator::InterfaceLayout> interfaces;  // empty: the standard layout
        int32_t interfaceType;
        const char* reason;
    };
    // Without a data endpoint the interface is not the camera's: the device
    // cannot even be asked for its serial number.
    emulator::InterfaceLayout controlOnly;
    controlOnly.endpoints = {{emulator::kCtrlInEndpoint}, {emulator::kCtrlOutEndpoint}};
    const Case cases[] = {
        {"no event data endpoint", {controlOnly}, USB, "the camera has no control endpoints"},
        {"not a USB description", {}, 7, "Camera interface type UNDEFINED is not supported"},
    };
    // The counter gives every device added to the shared testbed its own serial: VTL-NOINIT-0,
    // then VTL-NOINIT-1.
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = emulator::modelConfig("evk4", emulator::serialText("VTL-NOINIT-" + std::to_string(serial++)));
        if (!c.interfaces.empty()) {
            config.interfaces = c.interfaces;
        }
        auto device = testbed_.addCamera(config);
        CameraDescription description = test::VirtualCameraTestbed::describe(*device);
        // Casting a raw int here allows a value that is not a named InterfaceType; the expected
        // log line calls it UNDEFINED.
        description.interface_type = static_cast<InterfaceType>(c.interfaceType);
        LogCapture log;
        PropheseeEvk4Camera camera(description);
        EXPECT_FALSE(camera.init());
        EXPECT_FALSE(camera.isInited());
        EXPECT_TRUE(log.contains(c.reason)) << log.text();
        // start on a camera whose init failed throws, and close still succeeds.
        EXPECT_THROW(camera.start(), std::runtime_error);
        EXPECT_TRUE(camera.close());
    }
}

TEST_F(Imx636CameraTest, GarbageFromTheDeviceNeverBreaksTheCamera) {
    openCamera();
    auto delivered = test::collect(*camera_);
    ASSERT_TRUE(camera_->start());
    // A fixed seed makes the garbage the same on every run.
    std::mt19937 random(11);
    for (int burst = 0; burst < 8; ++burst) {
        // Sizes step by 4099 bytes, so odd bursts have an odd length: burst 7 is 300000 + 28693 =
        // 328693 bytes, which is not a whole number of 2-byte words.
        std::vector<uint8_t> garbage(300000 + burst * 4099);
        for (uint8_t& byte : garbage) {
            byte = static_cast<uint8_t>(random());
        }
        device_->queueData(emulator::kDataEndpoint, std::move(garbage), burst % 2 == 0);
    }
    // Waiting until the endpoint is empty ensures all garbage has been handed to the camera before
    // it is stopped.
    ASSERT_TRUE(waitUntil([&] { return device_->pendingData(emulator::kDataEndpoint) == 0; }));
    ASSERT_TRUE(camera_->stop());

    // The next run delivers the device's real stream again.
    const uint64_t before = delivered->eventCount.load();
    ASSERT_TRUE(camera_->start());
    play();
    // More than 10000 new events show that the restarted run decodes properly and not just a few
    // stray events.
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() > before + 10000; }));
    EXPECT_TRUE(camera_->stop());
    EXPECT_TRUE(camera_->close());
}

}  // namespace
}  // namespace vantrel
