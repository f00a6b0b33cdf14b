#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "evt3_encoder/synthetic_scene.h"
#include "support/evt3_stream_recorder.h"
#include "support/virtual_camera_testbed.h"
#include "support/wait_until.h"
#include "vantrel/driver/camera/base/ev_camera_service.h"
#include "vantrel/driver/camera/base/event_camera.h"
#include "virtual_camera/camera_config.h"
#include "virtual_camera/scene_source.h"

namespace vantrel::test {

// What a camera's callbacks delivered. Filled on the pipeline thread; the
// vectors are read after stop() (which joins that thread), the counter at any time.
struct Delivered {
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    std::atomic<uint64_t> eventCount{0};

};

// A collector whose callbacks keep it alive, so that a test that ends early
// (a failed assertion while the camera still streams) leaves nothing dangling.
inline std::shared_ptr<Delivered> collect(ICamera& camera) {
    auto delivered = std::make_shared<Delivered>();
    camera.registerEventBatchCallback([delivered](Event2D* first, Event2D* last) {
        delivered->events.insert(delivered->events.end(), first, last);
        delivered->eventCount.fetch_add(static_cast<uint64_t>(last - first));
    });
    camera.registerTriggerInCallback(
        [delivered](const EventTriggerIn& trigger) { delivered->triggers.push_back(trigger); });
    return delivered;
}

// A virtual camera on this process's USB bus, opened through the camera
// service. The device streams nothing until play(); pause() stops producing,
// so that a test can wait until everything the device sent has arrived.
class CameraFixture : public ::testing::Test {
public:
    static constexpr uint16_t kTriggerInAddress = 0x7004;  // edf/trigger_in
    static constexpr uint32_t kTriggerInEnable = 1u << 10;

    static emulator::SceneOptions scene(double eventRate = 1e6, uint64_t triggerPeriodUs = 0) {
        emulator::SceneOptions options;
        options.kind = emulator::SceneKind::RealisticMix;
        options.seed = 5;
        options.eventRate = eventRate;
        options.triggerPeriodUs = triggerPeriodUs;
        return options;
    }

    // A test that failed half-way leaves no camera streaming into its locals.
    void TearDown() override {
        if (camera_) {
            camera_->close();
        }
    }

    void openCamera(const std::string& model = "evk4", const std::string& serial = "VTL-E2E-000001") {
        device_ = testbed_.addCamera(model, serial);
        device_->setStreamSource(nullptr);
        camera_ = service_.open(serial);
        ASSERT_TRUE(camera_) << "the service did not open " << serial;
        eventCamera_ = dynamic_cast<EventCamera*>(camera_.get());
        ASSERT_NE(eventCamera_, nullptr);
    }

    // The device's sensor passes trigger edges into its stream, as the trigger tool makes it.
    void enableTriggerInput() {
        uint32_t value = device_->registers().peek(kTriggerInAddress);
        device_->registers().poke(kTriggerInAddress, value | kTriggerInEnable);
    }

    void play(emulator::SceneOptions options = scene()) {
        device_->setStreamSource(std::make_unique<emulator::SceneSource>(options));
    }
    void pause() { device_->setStreamSource(nullptr); }

    // Pixel events the device has put into its stream so far.
    uint64_t producedEvents() const {
        uint64_t total = 0;
        for (const auto& slice : device_->streamSlices()) {
            total += slice.eventCount;
        }
        return total;
    }

    // Streams the scene until the device has put at least `events` pixel
    // events into its stream, then pauses it. How fast the host reads does not
    // matter: the device holds what the host has not taken yet.
    ::testing::AssertionResult stream(const emulator::SceneOptions& options, uint64_t events) {
        play(options);
        const bool produced = waitUntil([&] { return producedEvents() >= events; });
        pause();
        if (produced) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "the device produced only " << producedEvents() << " events";
    }

    // Waits until the camera delivered every event the device's stream
    // carried (`injected`: events of bytes a test queued by hand).
    ::testing::AssertionResult drain(const Delivered& delivered, uint64_t injected = 0) {
        if (waitUntil(
                [&] {
                    return device_->pendingData(emulator::kDataEndpoint) == 0 &&
                           delivered.eventCount.load() == producedEvents() + injected;
                },
                std::chrono::minutes(3))) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure()
               << "delivered " << delivered.eventCount.load() << " events of " << producedEvents() + injected
               << ", " << device_->pendingData(emulator::kDataEndpoint) << " bytes still on the endpoint";
    }

    // Bytes of the device's stream that reached the camera's data transfers
    // (the endpoint flush at start reads with smaller requests).
    uint64_t bytesSentToPipeline(uint32_t transferBytes = 1048576) const {
        uint64_t total = 0;
        for (const auto& record : device_->dataTransfers()) {
            if (record.requested == transferBytes && record.status == 0) {
                total += record.endByte - record.beginByte;
            }
        }
        return total;
    }

    VirtualCameraTestbed testbed_;
    EvCameraService service_;
    std::shared_ptr<emulator::VirtualCamera> device_;
    std::shared_ptr<ICamera> camera_;
    EventCamera* eventCamera_ = nullptr;
};

}  // namespace vantrel::test
