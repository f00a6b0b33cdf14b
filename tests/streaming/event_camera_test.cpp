/*
 * Tests EventCamera against an emulated device, covering exact delivery across USB transfer cuts
 * and start/stop cycles, batching by count and by time, periodic statistics, unplugging, the flush
 * at start, closing in every state, a bounded queue under a slow consumer, and callbacks that
 * stop, unregister, throw, close or free their own camera. Each test opens a camera through the
 * fixture's openCamera. It feeds data with queueData, play or stream, and observes delivery
 * through a collector from test::collect plus the pipeline counters on eventCamera_.
 */
#include "vantrel/driver/camera/base/event_camera.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "camera_fixture.h"
#include "evt3_encoder/evt3_encoder.h"
#include "evt3_encoder/synthetic_scene.h"
#include "support/log_capture.h"

namespace vantrel {
namespace {

using test::CameraFixture;
using test::LogCapture;
using test::sameSequence;
using test::waitUntil;

class EventCameraTest : public CameraFixture {};

TEST_F(EventCameraTest, DeliversExactlyWhatTheDeviceSentAcrossTransfersAndRuns) {
    openCamera();
    enableTriggerInput();
    // The collector is attached before the first start, so its totals cover every phase below.
    auto delivered = test::collect(*camera_);

    // What the device sent, phase by phase, in the order it sent it.
    std::vector<Event2D> expectedEvents;
    std::vector<EventTriggerIn> expectedTriggers;

    // First a burst that does not fit one transfer and ends nowhere near a
    // record boundary: the host cuts it every 1 MiB, inside vector groups.
    {
        // Times passed to generate are in microseconds, so this burst spans 0 to 250000.
        emulator::SyntheticScene burstScene(scene(20e6, 300));
        std::vector<Event2D> events;
        std::vector<EventTriggerIn> triggers;
        burstScene.generate(0, 250000, events, triggers);
        emulator::Evt3Encoder encoder;
        encoder.encode(events, triggers);
        std::vector<uint8_t> bytes = encoder.takeBytes();
        // 3u << 20 is 3145728 bytes, so the 1 MiB cuts split the burst across at least four
        // transfers.
        ASSERT_GT(bytes.size(), 3u << 20);
        ASSERT_TRUE(camera_->start());
        // The bytes are queued only after start, so the flush done at start cannot discard them.
        device_->queueData(emulator::kDataEndpoint, std::move(bytes));
        expectedEvents.insert(expectedEvents.end(), events.begin(), events.end());
        expectedTriggers.insert(expectedTriggers.end(), triggers.begin(), triggers.end());
        // Waiting for exact equality means stop comes only after the whole burst has been
        // delivered.
        ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() == expectedEvents.size(); }));
        ASSERT_TRUE(camera_->stop());
    }

    // Then the sensor's own stream, over three start/stop cycles.
    const uint64_t burstEvents = expectedEvents.size();
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        ASSERT_TRUE(camera_->start());
        // Each run asks for 150000 more events than the device has produced so far.
        ASSERT_TRUE(stream(scene(1e6, 700), producedEvents() + 150000));
        ASSERT_TRUE(drain(*delivered, burstEvents));
        ASSERT_TRUE(camera_->stop());
    }
    const std::vector<Event2D> streamed = device_->streamEvents();
    const std::vector<EventTriggerIn> streamedTriggers = device_->streamTriggers();
    // Trigger input was enabled, so the stream must carry triggers; otherwise the trigger
    // comparison would pass trivially.
    ASSERT_FALSE(streamedTriggers.empty());
    expectedEvents.insert(expectedEvents.end(), streamed.begin(), streamed.end());
    expectedTriggers.insert(expectedTriggers.end(), streamedTriggers.begin(), streamedTriggers.end());

    // Comparing the concatenated phases shows that nothing was lost, duplicated or reordered at
    // transfer cuts or at stop/start edges.
    EXPECT_TRUE(sameSequence(expectedEvents, delivered->events));
    EXPECT_TRUE(sameSequence(expectedTriggers, delivered->triggers));
    EXPECT_EQ(eventCamera_->getPipelineDroppedBuffers(), 0u);
}

TEST_F(EventCameraTest, BatchesByCountHoldExactlyTheSizeAndStopWakesTheWaiter) {
    openCamera();
    std::vector<Event2D> batch;
    EXPECT_FALSE(camera_->getNextBatch(batch));  // no batch mode yet
    camera_->setBatchEventsNum(1000);
    EXPECT_FALSE(camera_->getNextBatch(batch));  // not streaming

    ASSERT_TRUE(camera_->start());
    // A batch completed while nobody waits is replaced by the next one, so the
    // device streams on while batches are taken.
    play();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(camera_->getNextBatch(batch));
        ASSERT_EQ(batch.size(), 1000u);
        for (std::size_t k = 1; k < batch.size(); ++k) {
            // Events within one batch must have non-decreasing timestamps.
            ASSERT_LE(batch[k - 1].t, batch[k].t);
        }
    }
    pause();
    // No batch can complete any more: only the stop can end the next wait.
    camera_->setBatchEventsNum(100000000);

    bool result = false;
    std::thread waiter([&] {
        std::vector<Event2D> last;
        result = camera_->getNextBatch(last);
        // The stop wakes the waiter with true and an empty partial batch.
        EXPECT_TRUE(last.empty());
    });
    ASSERT_TRUE(camera_->stop());
    waiter.join();
    EXPECT_TRUE(result);
    // Once stopped, getNextBatch returns false at once instead of blocking.
    EXPECT_FALSE(camera_->getNextBatch(batch));
}

TEST_F(EventCameraTest, BatchesByTimeSpanTheirTime) {
    openCamera();
    camera_->setBatchEventsTime(0);  // refused
    std::vector<Event2D> batch;
    // Because 0 was refused, no batch mode is set and the call fails.
    EXPECT_FALSE(camera_->getNextBatch(batch));
    camera_->setBatchEventsTime(5000);
    ASSERT_TRUE(camera_->start());
    play();
    uint64_t previousEnd = 0;
    int nonEmpty = 0;
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(camera_->getNextBatch(batch));
        // A window with no events yields an empty batch; nonEmpty still requires that at least one
        // batch held events.
        if (batch.empty()) {
            continue;
        }
        ++nonEmpty;
        // An event exactly on the boundary may close the batch it ends.
        EXPECT_LE(batch.back().t - batch.front().t, 5000u);
        // Batches must not overlap: each starts at or after the previous batch's last time, and
        // previousEnd starts at 0.
        EXPECT_GE(batch.front().t, previousEnd);
        previousEnd = batch.back().t;
    }
    EXPECT_GT(nonEmpty, 0);
    ASSERT_TRUE(camera_->stop());
}

TEST_F(EventCameraTest, StatisticsComeEverySecondAndAddUpToTheStream) {
    openCamera();
    auto delivered = test::collect(*camera_);
    std::mutex mutex;
    std::vector<EvCameraStatisticInfo> reports;
    // The callback runs off the test thread, so reports is guarded by mutex.
    camera_->setStatisticsCallback([&](const EvCameraStatisticInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(info);
    });
    ASSERT_TRUE(camera_->start());
    ASSERT_TRUE(stream(scene(2e6), 300000));
    ASSERT_TRUE(drain(*delivered));
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        // At least two reports must arrive before stop.
        return reports.size() >= 2;
    }));
    ASSERT_TRUE(camera_->stop());

    uint64_t bytes = 0;
    uint64_t events = 0;
    // The lock stays held while summing, which guards against a late report.
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& report : reports) {
        bytes += report.bytes;
        events += report.events;
    }
    // Summed over every report, the events must equal what the collector saw and the bytes what
    // reached the pipeline, so no report misses or double-counts a span.
    EXPECT_EQ(events, delivered->eventCount.load());
    EXPECT_EQ(bytes, bytesSentToPipeline());
}

TEST_F(EventCameraTest, UnpluggingWhileStreamingEndsTheStreamAndWakesWaiters) {
    openCamera();
    camera_->setBatchEventsNum(100000000);  // never completes: only the end can wake the waiter
    LogCapture log;
    ASSERT_TRUE(camera_->start());
    play();
    auto delivered = test::collect(*camera_);
    // Waiting for the first events makes the unplug hit a stream that is already flowing.
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() > 0; }));

    std::atomic<bool> waiting{false};
    std::thread waiter([&] {
        std::vector<Event2D> batch;
        waiting = true;
        // Blocked when the camera leaves, the call wakes with the (empty)
        // partial batch; reaching it only after the end, it answers false.
        if (camera_->getNextBatch(batch)) {
            EXPECT_TRUE(batch.empty());
        }
    });
    // The flag is set just before the call, so the waiter is in or about to enter getNextBatch
    // when the unplug happens.
    ASSERT_TRUE(waitUntil([&] { return waiting.load() && eventCamera_->isStreaming(); }));
    testbed_.unplug(device_);
    ASSERT_TRUE(waitUntil([&] { return !eventCamera_->isStreaming(); }));
    waiter.join();
    // The unplug shows up as a transfer error whose status is logged.
    EXPECT_TRUE(log.contains("USB transfer error: status=2"));
    std::vector<Event2D> batch;
    EXPECT_FALSE(camera_->getNextBatch(batch));
    EXPECT_FALSE(camera_->isConnected());
    // After the stream has ended by itself, stop and close still succeed.
    EXPECT_TRUE(camera_->stop());
    EXPECT_TRUE(camera_->close());
    camera_.reset();
}

TEST_F(EventCameraTest, ARunThatBeginsWhereTheFlushStoppedHasTimesOfItsOwn) {
    openCamera();
    auto delivered = test::collect(*camera_);
    // Shared ownership lets the callback keep the value alive; last[-1] is the final event of the
    // batch [first, last).
    auto lastTime = std::make_shared<std::atomic<uint64_t>>(0);
    camera_->registerEventBatchCallback([lastTime](Event2D*, Event2D* last) { lastTime->store(last[-1].t); });
    auto encodeScene = [](uint64_t beginUs, uint64_t endUs, std::vector<Event2D>& events) {
        emulator::SyntheticScene source(scene(20e6));
        std::vector<EventTriggerIn> triggers;
        source.generate(beginUs, endUs, events, triggers);
        emulator::Evt3Encoder encoder;
        encoder.encode(events);
        return encoder.takeBytes();
    };

    // A first run leaves the decoder at 1 s.
    std::vector<Event2D> first;
    // Times run from 1000000 to 1020000 us, so this run ends near 1 s.
    std::vector<uint8_t> firstBytes = encodeScene(1000000, 1020000, first);
    ASSERT_TRUE(camera_->start());
    device_->queueData(emulator::kDataEndpoint, std::move(firstBytes));
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() == first.size(); }));
    ASSERT_TRUE(camera_->stop());

    // The next one finds more on the endpoint than the flush at its start
    // reads (its byte limit is about 12 MB), so it begins inside that stream.
    std::vector<Event2D> second;
    std::vector<uint8_t> secondBytes = encodeScene(3000000, 3500000, second);
    // The bytes must exceed the flush's limit of about 12 MB, so part of them survives into the
    // run.
    ASSERT_GT(secondBytes.size(), 13000000u);
    // Unlike the first run, the data is queued before start, so the start's flush meets it.
    device_->queueData(emulator::kDataEndpoint, std::move(secondBytes));
    ASSERT_TRUE(camera_->start());
    ASSERT_TRUE(waitUntil([&] {
        // Done when the endpoint is empty and the last batch ends on the stream's final event.
        return device_->pendingData(emulator::kDataEndpoint) == 0 && lastTime->load() == second.back().t;
    }));
    ASSERT_TRUE(camera_->stop());

    // The first run's events are skipped, leaving only the second run's.
    const std::vector<Event2D> run(delivered->events.begin() + static_cast<std::ptrdiff_t>(first.size()),
                                   delivered->events.end());
    ASSERT_FALSE(run.empty());
    // Fewer events than were sent, because the flush discarded the stream's head.
    ASSERT_LT(run.size(), second.size());
    // Each event is one the stream carries, at its own time and place: none
    // took the first run's time high or row.
    EXPECT_TRUE(test::orderedSubset(run, second));
    // The run still ends exactly where the stream ends.
    EXPECT_EQ(run.back().t, second.back().t);
}

TEST_F(EventCameraTest, CloseAndDestructionAreSafeInEveryState) {
    // Each case drives a freshly opened camera into one state before the close checks.
    struct Case {
        const char* name;
        std::function<void(EventCameraTest&)> reach;
    };
    const std::vector<Case> cases = {
        {"opened", [](EventCameraTest&) {}},
        {"streaming", [](EventCameraTest& t) {
             ASSERT_TRUE(t.camera_->start());
             t.play();
         }},
        {"streaming and recording", [](EventCameraTest& t) {
             ASSERT_TRUE(t.camera_->startRecording(::testing::TempDir() + "close_state.raw"));
             ASSERT_TRUE(t.camera_->start());
             t.play();
         }},
        {"stopped", [](EventCameraTest& t) {
             ASSERT_TRUE(t.camera_->start());
             ASSERT_TRUE(t.camera_->stop());
         }},
        {"unplugged while streaming", [](EventCameraTest& t) {
             ASSERT_TRUE(t.camera_->start());
             t.play();
             t.testbed_.unplug(t.device_);
         }},
        {"closed", [](EventCameraTest& t) { ASSERT_TRUE(t.camera_->close()); }},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A distinct serial per case keeps the devices apart.
        openCamera("evk4", "VTL-STATE-" + std::to_string(serial++));
        c.reach(*this);
        EXPECT_TRUE(camera_->close());
        // A second close must also succeed.
        EXPECT_TRUE(camera_->close());
        // A closed camera cannot be restarted: start throws.
        EXPECT_THROW(camera_->start(), std::runtime_error);
        EXPECT_EQ(camera_->registerEventBatchCallback([](Event2D*, Event2D*) {}), EventCamera::kNotRegistered);
        camera_.reset();
        service_ = EvCameraService();  // drops the service's reference: the camera is destroyed
    }
    // Never opened at all.
    CameraDescription description;
    // evk4's identifiers, for a camera created but never opened: stop and close succeed, while
    // start and startRecording throw.
    description.vendor_id = 0x04B4;
    description.product_id = 0x00F5;
    auto never = service_.createCameraDevice(description);
    ASSERT_TRUE(never);
    EXPECT_TRUE(never->stop());
    EXPECT_TRUE(never->close());
    EXPECT_THROW(never->start(), std::runtime_error);
    EXPECT_THROW(never->startRecording("unused.raw"), std::runtime_error);
}

TEST_F(EventCameraTest, ASlowConsumerMakesDropsCountedWhileMemoryStaysBounded) {
    openCamera();
    // 4u << 20 is 4 MiB.
    eventCamera_->setPipelineQueueLimit(4u << 20);
    test::Gate gate;
    std::atomic<bool> blockedOnce{false};
    camera_->registerEventBatchCallback([&](Event2D*, Event2D*) {
        // exchange lets only the first call block on the gate; later calls return at once.
        if (!blockedOnce.exchange(true)) {
            gate.wait();
        }
    });
    LogCapture log;
    ASSERT_TRUE(camera_->start());
    play(scene(2e6));
    // waitArrivals(1) confirms the callback is parked on the gate before drops are awaited.
    ASSERT_TRUE(gate.waitArrivals(1));
    // The device keeps sending while the consumer sleeps.
    ASSERT_TRUE(waitUntil([&] { return eventCamera_->getPipelineDroppedBuffers() > 0; }));
    // The queue holds what arrived meanwhile, within its bound.
    EXPECT_GT(eventCamera_->getPipelineQueuedBytes(), 0u);
    // The queued bytes never exceed the 4 MiB limit even while the consumer is parked.
    EXPECT_LE(eventCamera_->getPipelineQueuedBytes(), std::size_t{4} << 20);
    gate.open();
    pause();
    ASSERT_TRUE(camera_->stop());
    EXPECT_TRUE(log.contains("queue is full"));
    // The camera is sound afterwards.
    auto delivered = test::collect(*camera_);
    // The drop count is recorded so that a run with a free consumer can be shown to add none.
    const uint64_t dropped = eventCamera_->getPipelineDroppedBuffers();
    ASSERT_TRUE(camera_->start());
    play();
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() > 10000; }));
    ASSERT_TRUE(camera_->stop());
    EXPECT_EQ(eventCamera_->getPipelineDroppedBuffers(), dropped);
}

TEST_F(EventCameraTest, CallbacksMayStopTheCameraUnregisterThemselvesOrThrow) {
    struct Case {
        const char* name;
        std::function<void(EventCameraTest&, unsigned int selfId)> action;
        // Whether the action ends the stream, which decides how the test waits below.
        bool endsStreaming;
    };
    const std::vector<Case> cases = {
        {"stops the camera", [](EventCameraTest& t, unsigned int) { EXPECT_TRUE(t.camera_->stop()); }, true},
        {"unregisters itself",
         [](EventCameraTest& t, unsigned int id) { EXPECT_TRUE(t.camera_->unregisterEventBatchCallback(id)); },
         false},
        {"throws", [](EventCameraTest&, unsigned int) { throw std::runtime_error("consumer gave up"); }, true},
        {"closes the camera", [](EventCameraTest& t, unsigned int) { EXPECT_TRUE(t.camera_->close()); }, true},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openCamera("evk4", "VTL-CALLBACK-" + std::to_string(serial++));
        LogCapture log;
        std::atomic<int> callsAfter{0};
        std::atomic<bool> acted{false};
        unsigned int selfId = 0;
        // selfId is captured by reference, so the callback reads the id assigned here; it first
        // runs only after start.
        selfId = camera_->registerEventBatchCallback([&, c](Event2D*, Event2D*) {
            // After the one action, any further call is counted, so an unregistered callback is
            // shown to stay silent.
            if (acted.load()) {
                callsAfter.fetch_add(1);
                return;
            }
            acted.store(true);
            c.action(*this, selfId);
        });
        auto others = test::collect(*camera_);
        ASSERT_TRUE(camera_->start());
        play();
        ASSERT_TRUE(waitUntil([&] { return acted.load(); }));
        if (c.endsStreaming) {
            ASSERT_TRUE(waitUntil([&] { return !eventCamera_->isStreaming(); }));
        } else {
            const uint64_t seen = others->eventCount.load();
            ASSERT_TRUE(waitUntil([&] { return others->eventCount.load() > seen + 10000; }));
            EXPECT_EQ(callsAfter.load(), 0);
        }
        if (std::string(c.name) == "throws") {
            EXPECT_TRUE(log.contains("consumer gave up"));
        }
        EXPECT_TRUE(camera_->stop());
        // Skipped for the close case, where the camera is no longer inited.
        if (eventCamera_->isInited()) {
            // Sound afterwards: the next run streams again.
            const uint64_t seen = others->eventCount.load();
            ASSERT_TRUE(camera_->start());
            ASSERT_TRUE(waitUntil([&] { return others->eventCount.load() > seen + 10000; }));
            ASSERT_TRUE(camera_->stop());
        }
        pause();
        EXPECT_TRUE(camera_->close());
        camera_.reset();
        service_ = EvCameraService();
    }
}

TEST_F(EventCameraTest, ACallbackMayLetGoOfTheLastReferenceToItsCamera) {
    // The application's only reference, handed to the callback.
    struct Owner {
        std::mutex mutex;
        std::shared_ptr<ICamera> camera;
        // Set only after the test thread has dropped its own references.
        std::atomic<bool> armed{false};  // until then the test thread still uses the camera
        std::atomic<bool> released{false};
        void release() {
            if (!armed.load()) {
                return;
            }
            std::shared_ptr<ICamera> last;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // The pointer is moved out under the lock but destroyed after it, so destruction
                // does not run while mutex is held.
                last = std::move(camera);
            }
            last.reset();  // the camera is destroyed here, on the library's thread
            released.store(true);
        }
    };
    struct Case {
        const char* name;
        std::function<void(ICamera&, const std::shared_ptr<Owner>&)> install;
    };
    const std::vector<Case> cases = {
        {"event callback",
         [](ICamera& camera, const std::shared_ptr<Owner>& owner) {
             camera.registerEventBatchCallback([owner](Event2D*, Event2D*) { owner->release(); });
         }},
        {"statistics callback",
         [](ICamera& camera, const std::shared_ptr<Owner>& owner) {
             camera.setStatisticsCallback([owner](const EvCameraStatisticInfo&) { owner->release(); });
         }},
    };
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "VTL-RELEASE-" + std::to_string(serial++);
        openCamera("evk4", name);
        auto owner = std::make_shared<Owner>();
        c.install(*camera_, owner);
        ASSERT_TRUE(camera_->start());
        play();
        {
            std::lock_guard<std::mutex> lock(owner->mutex);
            // The test thread hands its reference to the owner and keeps none.
            owner->camera = std::move(camera_);
        }
        // eventCamera_ is cleared so the test holds no handle to the camera.
        eventCamera_ = nullptr;
        // Replacing the service drops its reference as well, leaving the owner's pointer as the
        // last one.
        service_ = EvCameraService();  // the service lets go of it too
        // Arming only now makes the callback's release drop the last reference.
        owner->armed.store(true);
        ASSERT_TRUE(waitUntil([&] { return owner->released.load(); }));

        // The device was let go: it opens and streams again.
        pause();
        // Reopening by the same serial shows the destroyed camera let go of the device.
        camera_ = service_.open(name);
        ASSERT_TRUE(camera_);
        auto delivered = test::collect(*camera_);
        ASSERT_TRUE(camera_->start());
        ASSERT_TRUE(stream(scene(), producedEvents() + 20000));
        ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() > 0; }));
        EXPECT_TRUE(camera_->close());
        camera_.reset();
        service_ = EvCameraService();
    }
}

}  // namespace
}  // namespace vantrel
