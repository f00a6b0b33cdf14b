// The camera's health records, each counter driven by the virtual camera's
// faults or by words it is told to send.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "camera_fixture.h"
#include "evt3_encoder/evt3_encoder.h"
#include "support/health_log.h"
#include "support/recorded_events.h"
#include "vantrel/hal/data_stream/decoder.h"
#include "virtual_camera/usb_faults.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using emulator::UsbFault;
using test::CameraFixture;
using test::Gate;
using test::HealthLog;
using test::readRecordedEvents;
using test::sameSequence;
using test::waitUntil;

// Fixture that opens the virtual camera with a health callback and gives each test a scratch
// directory for its recordings. The directory name carries the process id, so test processes
// running side by side never share one.
class CameraHealthTest : public CameraFixture {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("vantrel_camera_health_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // The fixture's own teardown runs before the directory is removed, so the camera and any
        // recording it is still writing are gone first.
        CameraFixture::TearDown();
        fs::remove_all(dir_);
    }

    // Opens the camera and forwards every health record to the current HealthLog. The lambda
    // copies the shared_ptr at this moment. A test that replaces health_ must therefore do it
    // before calling this, or the records keep going to the old log.
    void openWithHealthLog(const std::string& serial) {
        openCamera("evk4", serial);
        camera_->setHealthCallback([log = health_](const EvCameraHealthInfo& info) { log->add(info); });
    }

    // Words as the device sends them, in a transfer of their own.
    void sendWords(const std::vector<uint16_t>& words) {
        // Each 16-bit word goes out little-endian, low byte first: 0x1234 becomes the bytes 0x34,
        // 0x12.
        std::vector<uint8_t> bytes;
        for (uint16_t word : words) {
            bytes.push_back(static_cast<uint8_t>(word & 0xFF));
            bytes.push_back(static_cast<uint8_t>(word >> 8));
        }
        device_->queueData(emulator::kDataEndpoint, std::move(bytes));
    }

    // Undefined words filling a transfer of their own: no events, but data to queue and record.
    void sendFiller(std::size_t bytes) {
        // Even bytes stay zero and every odd (high) byte is 0x90, so each whole word has the same
        // high byte. With an odd size the last byte stays zero.
        std::vector<uint8_t> filler(bytes);
        for (std::size_t i = 1; i < bytes; i += 2) filler[i] = 0x90;
        device_->queueData(emulator::kDataEndpoint, std::move(filler));
    }

    fs::path dir_;
    // Shared with the callback set in openWithHealthLog. sum() adds up every record the log has
    // received so far.
    std::shared_ptr<HealthLog> health_ = std::make_shared<HealthLog>();
};

// Puts the word type in the top four bits and the value in the low twelve. Values above 0xFFF
// would run into the type bits, so callers stay within 0..0xFFF.
constexpr uint16_t timeHigh(uint16_t high) { return static_cast<uint16_t>(Evt3Raw::EVT_TIME_HIGH << 12 | high); }

TEST_F(CameraHealthTest, TransferFaultsAreCountedAndTheStreamArrivesWholeInOrderAndRecorded) {
    struct Case {
        const char* name;
        UsbFault fault;
        unsigned count;
        // Pointer to the health field this case checks, read as sum.*counter, so one loop body
        // serves every fault kind.
        uint64_t EvCameraHealthInfo::*counter;
        bool exact;  // no other cause can add to the counter
    };
    const Case cases[] = {
        // An idle moment of the stream may time a transfer out too.
        {"timeouts", UsbFault::Timeout, 2, &EvCameraHealthInfo::usb_timeouts, false},
        {"empty transfers", UsbFault::Empty, 3, &EvCameraHealthInfo::usb_empty_transfers, true},
        // Every transfer the stream ends is short; these end early besides.
        {"short transfers", UsbFault::Short, 6, &EvCameraHealthInfo::usb_transfers, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh log for each case, made before opening so that the new callback captures it and
        // the sums leave out earlier cases.
        health_ = std::make_shared<HealthLog>();
        // Each case opens under its own serial: the first is VTL-HEALTH-000, then 001 and 002.
        openWithHealthLog("VTL-HEALTH-00" + std::to_string(index++));
        auto delivered = test::collect(*camera_);
        const fs::path path = dir_ / (std::string(c.name) + ".raw");
        ASSERT_TRUE(camera_->startRecording(path.string()));
        // The faults are armed after recording has started and before streaming, so every faulted
        // transfer falls inside both the delivered stream and the file.
        device_->forceUsbFault(c.fault, c.count);
        ASSERT_TRUE(camera_->start());
        ASSERT_TRUE(stream(scene(), 200000));
        ASSERT_TRUE(drain(*delivered));
        ASSERT_TRUE(camera_->stop());
        EXPECT_TRUE(camera_->stopRecording());

        // The device reports how many faults of each kind it injected, indexed by the enum value.
        // This must equal the count asked for, or the counter checks below would prove nothing.
        EXPECT_EQ(device_->injectedUsbFaults()[static_cast<std::size_t>(c.fault)], c.count);
        const EvCameraHealthInfo sum = health_->sum();
        // Exact cases must match the injected count. The others only get a floor, because ordinary
        // streaming may add to the same counter.
        if (c.exact) {
            EXPECT_EQ(sum.*c.counter, c.count);
        } else {
            EXPECT_GE(sum.*c.counter, c.count);
        }
        EXPECT_EQ(sum.usb_transfer_errors, 0u);
        // The records' event total must match the collector's count, and the next two lines check
        // that the same events reached the callback and the file, in device order.
        EXPECT_EQ(sum.events, delivered->eventCount.load());
        EXPECT_TRUE(sameSequence(device_->streamEvents(), delivered->events));
        EXPECT_TRUE(sameSequence(delivered->events, readRecordedEvents(path.string())));
        camera_->close();
    }
}

TEST_F(CameraHealthTest, StallsAreClearedCountedAndTheStreamGoesOnWholeAndRecorded) {
    openWithHealthLog("VTL-HEALTH-STALL");
    auto delivered = test::collect(*camera_);
    const fs::path path = dir_ / "stall.raw";
    ASSERT_TRUE(camera_->startRecording(path.string()));
    // Three in a row: each one strikes the first transfer after the last clear.
    device_->forceUsbFault(UsbFault::Stall, 3);
    ASSERT_TRUE(camera_->start());
    ASSERT_TRUE(stream(scene(), 300000));
    ASSERT_TRUE(drain(*delivered));
    // The stalls must not end the stream: it is still streaming and no end reason is set.
    EXPECT_TRUE(eventCamera_->isStreaming());
    EXPECT_EQ(eventCamera_->getStreamEndReason(), "");
    ASSERT_TRUE(camera_->stop());
    EXPECT_TRUE(camera_->stopRecording());

    EXPECT_EQ(device_->injectedUsbFaults()[static_cast<std::size_t>(UsbFault::Stall)], 3u);
    const EvCameraHealthInfo sum = health_->sum();
    // Each of the three stalls was cleared once and counted once.
    EXPECT_EQ(sum.usb_stalls_cleared, 3u);
    EXPECT_EQ(sum.usb_transfer_errors, 0u);
    EXPECT_EQ(sum.events, delivered->eventCount.load());
    EXPECT_TRUE(sameSequence(device_->streamEvents(), delivered->events));
    EXPECT_TRUE(sameSequence(delivered->events, readRecordedEvents(path.string())));
}

TEST_F(CameraHealthTest, AStallThatCannotBeClearedEndsTheStreamSaysWhyAndARestartStreamsAgain) {
    openWithHealthLog("VTL-HEALTH-HALT");
    auto delivered = test::collect(*camera_);
    const fs::path path = dir_ / "halt.raw";
    ASSERT_TRUE(camera_->startRecording(path.string()));
    // With halt clearing refused, the single stall armed next cannot be recovered, and the stream
    // has to end.
    device_->refuseHaltClearing(true);
    device_->forceUsbFault(UsbFault::Stall);
    ASSERT_TRUE(camera_->start());
    play();
    // Waits for the stream to end by itself. The end reason must name the failed clear, and it is
    // printed on failure.
    ASSERT_TRUE(waitUntil([&] { return !eventCamera_->isStreaming(); }));
    EXPECT_NE(eventCamera_->getStreamEndReason().find("the stall could not be cleared"), std::string::npos)
        << eventCamera_->getStreamEndReason();
    ASSERT_TRUE(camera_->stop());
    // The failed clear counts as one transfer error and as no cleared stall.
    EXPECT_EQ(health_->sum().usb_transfer_errors, 1u);
    EXPECT_EQ(health_->sum().usb_stalls_cleared, 0u);

    // Once the device lets the halt be cleared, a start clears it.
    device_->refuseHaltClearing(false);
    // Count taken before the restart, so the wait below needs more than 100000 fresh events from
    // the second run.
    const uint64_t before = delivered->eventCount.load();
    ASSERT_TRUE(camera_->start());
    // A successful start clears the reason left by the previous run.
    EXPECT_EQ(eventCamera_->getStreamEndReason(), "");
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() > before + 100000; }));
    EXPECT_TRUE(eventCamera_->isStreaming());
    pause();
    ASSERT_TRUE(camera_->stop());
    EXPECT_TRUE(camera_->stopRecording());
    // The second run adds no transfer error.
    EXPECT_EQ(health_->sum().usb_transfer_errors, 1u);
    // The recording stayed open across both runs, and the file must hold exactly the events
    // delivered in the two of them.
    EXPECT_TRUE(sameSequence(delivered->events, readRecordedEvents(path.string())));
}

TEST_F(CameraHealthTest, PulledBatchesTheConsumerWasTooSlowForAreCountedAsMissed) {
    openWithHealthLog("VTL-HEALTH-MISS");
    auto delivered = test::collect(*camera_);
    // Batches of 1000 events, so each missed batch stands for exactly 1000 events. For example, 7
    // missed batches must report 7000 missed events.
    camera_->setBatchEventsNum(1000);
    ASSERT_TRUE(camera_->start());
    play();
    // Takes one batch, then lets the stream run on without taking any.
    std::vector<Event2D> batch;
    // One batch is pulled. After that nothing pulls, while the stream goes on past 50000 events,
    // so the pulled side falls behind.
    ASSERT_EQ(eventCamera_->waitForBatch(batch, std::chrono::minutes(1)), BatchWait::Batch);
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() > 50000; }));
    pause();
    ASSERT_TRUE(camera_->stop());
    // Read after stop, so the count can no longer grow between the checks below.
    const uint64_t missed = eventCamera_->getMissedBatches();
    EXPECT_GT(missed, 0u);
    EXPECT_EQ(eventCamera_->getMissedBatchEvents(), missed * 1000);
    EXPECT_EQ(health_->sum().missed_batches, missed);
}

TEST_F(CameraHealthTest, LateAndLostControlAnswersAreCountedAndTheStreamGoesOn) {
    openWithHealthLog("VTL-HEALTH-CTRL");
    auto delivered = test::collect(*camera_);
    ASSERT_TRUE(camera_->start());
    play();
    auto erc = camera_->getTool(EVENT_RATE_CONTROL);
    ASSERT_TRUE(erc);
    bool enabled = true;

    // The next two control exchanges are answered late. Both calls must still succeed.
    device_->forceUsbFault(UsbFault::ControlLate, 2);
    EXPECT_TRUE(erc->getParam("enable", enabled));
    EXPECT_TRUE(erc->getParam("enable", enabled));
    // A lost answer fails its exchange once the host's read times out.
    device_->forceUsbFault(UsbFault::ControlLost);
    erc->getParam("enable", enabled);
    // The exchange after the lost one works again.
    EXPECT_TRUE(erc->getParam("enable", enabled));

    const uint64_t before = delivered->eventCount.load();
    // Events still arrive after the control faults.
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() > before; }));
    pause();
    ASSERT_TRUE(camera_->stop());
    const auto injected = device_->injectedUsbFaults();
    EXPECT_EQ(injected[static_cast<std::size_t>(UsbFault::ControlLate)], 2u);
    EXPECT_EQ(injected[static_cast<std::size_t>(UsbFault::ControlLost)], 1u);
    // Counted by the transport: the records carry them as the totals do.
    const EvCameraHealthInfo totals = eventCamera_->getHealthTotals();
    // The one lost answer is the only control error. Slow answers get only a floor, since other
    // exchanges may add to that count.
    EXPECT_EQ(totals.control_errors, 1u);
    EXPECT_GE(totals.control_slow, 2u);
    EXPECT_EQ(health_->sum().control_errors, 1u);
    EXPECT_GE(health_->sum().control_slow, 2u);
}

TEST_F(CameraHealthTest, TimeAnomaliesAndUnusableWordsAreCountedAsTheyCome) {
    // Words for one case, and how much each counter should grow because of them.
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
        uint64_t backwards;
        uint64_t jumps;
        uint64_t unusable;
    };
    // Time highs count 4096 us each; each case goes on from the one before.
    const Case cases[] = {
        {"undefined word types", {timeHigh(100), 0x9000, 0xB001, 0xC002, 0xD003}, 0, 0, 4},
        {"a small step forwards", {timeHigh(101)}, 0, 0, 0},
        {"time going backwards", {timeHigh(100)}, 1, 0, 0},
        {"a jump of two seconds", {timeHigh(100 + 489)}, 0, 1, 0},
        {"the counter wraps", {timeHigh(0xFFF), timeHigh(0)}, 0, 1, 0},
    };
    openWithHealthLog("VTL-HEALTH-TIME");
    ASSERT_TRUE(camera_->start());
    // Running expectation. Each case adds to the totals that the cases before it left.
    EvCameraHealthInfo expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Traced with 4096 us per step: 100 to 101 is 4096 us forward, which counts nothing. 101
        // back to 100 is one backwards step. 100 to 589 is 489 × 4096 = 2,002,944 us, one jump.
        // 589 to 0xFFF is 3506 steps, about 14.4 s, which is the last case's one jump, so the wrap
        // from 0xFFF to 0 must count as neither.
        expected.time_backwards += c.backwards;
        expected.time_jumps += c.jumps;
        expected.unusable_words += c.unusable;
        // Bytes are counted as words arrive. Waiting until the total reaches the old total plus
        // two bytes per word means this case's transfer was taken in before its counters are read.
        const uint64_t bytesBefore = eventCamera_->getHealthTotals().bytes;
        sendWords(c.words);
        const uint64_t bytesAfter = bytesBefore + 2 * c.words.size();
        ASSERT_TRUE(waitUntil([&] { return eventCamera_->getHealthTotals().bytes == bytesAfter; }));
        const EvCameraHealthInfo totals = eventCamera_->getHealthTotals();
        EXPECT_EQ(totals.time_backwards, expected.time_backwards);
        EXPECT_EQ(totals.time_jumps, expected.time_jumps);
        EXPECT_EQ(totals.unusable_words, expected.unusable_words);
    }
    ASSERT_TRUE(camera_->stop());
    const EvCameraHealthInfo sum = health_->sum();
    EXPECT_EQ(sum.time_backwards, expected.time_backwards);
    EXPECT_EQ(sum.time_jumps, expected.time_jumps);
    EXPECT_EQ(sum.unusable_words, expected.unusable_words);
}

TEST_F(CameraHealthTest, DropsOfThePipelineQueueAreCounted) {
    openWithHealthLog("VTL-HEALTH-PIPE");
    Gate stuck;
    // The callback blocks on the gate, so the processing thread holds its first batch and the
    // transfers after it pile up in the pipeline queue.
    camera_->registerEventBatchCallback([&](Event2D*, Event2D*) { stuck.wait(); });
    // A bound of 256 KiB. The 40 fillers of 32 KiB below come to 1.25 MiB, far past it.
    eventCamera_->setPipelineQueueLimit(256 * 1024);
    ASSERT_TRUE(camera_->start());
    // One transfer with events holds the callback; what follows overflows the queue.
    emulator::Evt3Encoder encoder;
    // One event makes the first transfer reach the batch callback. Fillers decode to no events and
    // could not hold it.
    encoder.encode({Event2D{10, 1, 2, 1}});
    device_->queueData(emulator::kDataEndpoint, encoder.takeBytes());
    // Waits until the callback is blocked in the gate, so every filler meets a stuck consumer.
    ASSERT_TRUE(stuck.waitArrivals(1));
    for (int i = 0; i < 40; ++i) sendFiller(32 * 1024);
    // Once every filler has left the device, at least one buffer must have been dropped.
    ASSERT_TRUE(waitUntil([&] { return device_->pendingData(emulator::kDataEndpoint) == 0; }));
    ASSERT_TRUE(waitUntil([&] { return eventCamera_->getPipelineDroppedBuffers() > 0; }));
    // Releases the callback so that stop can finish.
    stuck.open();
    ASSERT_TRUE(camera_->stop());
    const EvCameraHealthInfo sum = health_->sum();
    // The records and the camera agree on dropped buffers. No recording was started, so nothing is
    // dropped on that side.
    EXPECT_EQ(sum.pipeline_dropped_buffers, eventCamera_->getPipelineDroppedBuffers());
    EXPECT_GT(sum.pipeline_dropped_bytes, 0u);
    EXPECT_EQ(sum.recording_dropped_bytes, 0u);
}

TEST_F(CameraHealthTest, DropsOfTheRecordingQueueAreCounted) {
    openWithHealthLog("VTL-HEALTH-DISK");
    // A disk that takes nothing: a pipe that nobody reads until the end.
    const fs::path pipe = dir_ / "stuck.raw";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Opening the read end non-blocking returns at once. Without any reader, opening the pipe for
    // writing would wait.
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A 256 KiB recording bound. Nobody reads the pipe, so it soon takes no more, and the 1.25 MiB
    // of filler below must overflow the recording queue.
    eventCamera_->setRecordingQueueLimit(256 * 1024);
    ASSERT_TRUE(camera_->startRecording(pipe.string()));
    ASSERT_TRUE(camera_->start());
    sendWords({0x8000});  // the stream's time, where a run begins
    for (int i = 0; i < 40; ++i) sendFiller(32 * 1024);
    ASSERT_TRUE(waitUntil([&] { return eventCamera_->getRecordingDroppedBytes() > 0; }));
    ASSERT_TRUE(camera_->stop());

    // The pipe is drained so that the recording can end.
    ::fcntl(reader, F_SETFL, 0);
    // With O_NONBLOCK cleared, read waits for data instead of failing at once. The loop ends when
    // read returns 0 after the writer closes the pipe, or on an error.
    std::thread drain([reader] {
        char buffer[65536];
        while (::read(reader, buffer, sizeof buffer) > 0) {
        }
    });
    // Read before stopRecording, as the value the records must match.
    const uint64_t dropped = eventCamera_->getRecordingDroppedBytes();
    // A recording that dropped bytes reports false.
    EXPECT_FALSE(camera_->stopRecording());
    drain.join();
    ::close(reader);
    const EvCameraHealthInfo sum = health_->sum();
    EXPECT_EQ(sum.recording_dropped_bytes, dropped);
    EXPECT_EQ(sum.pipeline_dropped_buffers, 0u);
}

}  // namespace
}  // namespace vantrel
