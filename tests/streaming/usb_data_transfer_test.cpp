/*
 * Tests UsbDataTransfer reading bulk data from a virtual camera's data endpoint through a
 * UsbInterface opened by VirtualCameraTestbed. The fixture adds a camera and opens its interface
 * in SetUp, and queue() puts bytes on the camera's data endpoint. Received, attached before
 * start(), keeps a copy of every delivered buffer and counts stream-end callbacks. Tests check the
 * order and cut points of delivered data, buffer sizing, flushing at start, idle timeouts,
 * repeated start and stop, and control exchanges during streaming. They also cover stall recovery
 * and its limit, fatal faults with their stated reason, and configurations refused at
 * construction.
 */
#include "vantrel/hal/data_stream/usb_data_transfer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/virtual_camera_testbed.h"
#include "support/wait_until.h"
#include "vantrel/hal/common/usb_interface.h"
#include "virtual_camera/camera_config.h"

namespace vantrel {
namespace {

using test::LogCapture;
using test::VirtualCameraTestbed;
using test::waitUntil;

// 1048576 bytes, used as the transfer size in most tests.
constexpr unsigned int kMiB = 1 << 20;

// A burst of `size` bytes, all `mark`, so that a delivered buffer tells where it came from.
std::vector<uint8_t> burst(uint8_t mark, std::size_t size) { return std::vector<uint8_t>(size, mark); }

// What a source delivered, readable while it runs.
struct Received {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> buffers;
    // Atomic because the stream-end callback runs on the streaming thread while the test polls it
    // without the lock.
    std::atomic<int> streamEnds{0};

    void attach(DataTransfer& source) {
        source.setNewBufferCallback([this](std::shared_ptr<std::vector<uint8_t>> buffer) {
            std::lock_guard<std::mutex> lock(mutex);
            // Copies the contents, so later checks read only what was delivered at that moment.
            buffers.push_back(*buffer);
        });
        // Each stream-end notification counts once; tests expect zero on a normal stop and exactly
        // one on a failure.
        source.setStreamEndCallback([this] { streamEnds.fetch_add(1); });
    }
    std::size_t bytes() {
        std::lock_guard<std::mutex> lock(mutex);
        std::size_t total = 0;
        for (const auto& b : buffers) {
            total += b.size();
        }
        return total;
    }
    std::vector<uint8_t> concatenated() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<uint8_t> all;
        for (const auto& b : buffers) {
            all.insert(all.end(), b.begin(), b.end());
        }
        return all;
    }
};

class UsbDataTransferTest : public ::testing::Test {
public:  // the table-driven cases act on the fixture from lambdas
    void SetUp() override {
        // A fresh virtual camera per test, so queued data never carries over between tests.
        camera_ = testbed_.addCamera("evk4", "VTL-TRANSFER-01");
        usb_ = testbed_.openInterface(camera_);
        ASSERT_TRUE(usb_);
    }

    // Everything is queued on the primary data endpoint, the one ENDPOINT_R reads.
    void queue(std::vector<uint8_t> bytes) { camera_->queueData(emulator::kDataEndpoint, std::move(bytes)); }

    VirtualCameraTestbed testbed_;
    std::shared_ptr<emulator::VirtualCamera> camera_;
    std::shared_ptr<UsbInterface> usb_;
};

TEST_F(UsbDataTransferTest, DeliversWhatTheDeviceSentInOrderCutAtTransferBoundaries) {
    // kMiB bytes per transfer and 10 transfers; the count must be at least one, as the refusal
    // test shows.
    UsbDataTransfer transfer(usb_, kMiB, 10, ENDPOINT_R);
    ASSERT_TRUE(transfer.canStream());
    EXPECT_EQ(transfer.endpointAddress(), emulator::kDataEndpoint);
    Received received;
    received.attach(transfer);
    transfer.start();

    // Each burst ends with a short packet, which completes the transfer that holds it.
    const std::vector<std::size_t> sizes = {100, 4096, kMiB, kMiB + 10, 3, 777777};
    std::vector<uint8_t> sent;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        auto bytes = burst(static_cast<uint8_t>(i + 1), sizes[i]);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        queue(std::move(bytes));
    }
    // Waits on the total byte count, since how many buffers arrive is exactly what is being
    // checked.
    ASSERT_TRUE(waitUntil([&] { return received.bytes() >= sent.size(); }));
    transfer.stop();

    EXPECT_EQ(received.concatenated(), sent);
    std::vector<std::size_t> lengths;
    for (const auto& buffer : received.buffers) {
        lengths.push_back(buffer.size());
    }
    // A 1 MiB + 10 burst fills one transfer and leaves 10 bytes for the next.
    EXPECT_THAT(lengths, ::testing::ElementsAre(100, 4096, kMiB, kMiB, 10, 3, 777777));
    // A requested stop is not a stream end.
    EXPECT_EQ(received.streamEnds.load(), 0);
}

TEST_F(UsbDataTransferTest, ShortTransfersArriveInBuffersOfTheirOwnSize) {
    UsbDataTransfer transfer(usb_, kMiB, 10, ENDPOINT_R);
    std::mutex mutex;
    // Capacity tells a right-sized copy (capacity equals size) from the transfer's own kMiB
    // buffer.
    std::vector<std::pair<std::size_t, std::size_t>> delivered;  // size, capacity
    transfer.setNewBufferCallback([&](std::shared_ptr<std::vector<uint8_t>> buffer) {
        std::lock_guard<std::mutex> lock(mutex);
        delivered.emplace_back(buffer->size(), buffer->capacity());
    });
    transfer.start();
    // Less than half a transfer travels in a copy of its size; more keeps the transfer's buffer.
    const std::vector<std::size_t> sizes = {100, 4096, kMiB / 2 - 2, kMiB / 2, kMiB};
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        queue(burst(static_cast<uint8_t>(i + 1), sizes[i]));
    }
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> lock(mutex);
        return delivered.size() == sizes.size();
    }));
    transfer.stop();
    EXPECT_THAT(delivered, ::testing::ElementsAre(std::make_pair(100, 100), std::make_pair(4096, 4096),
                                                  std::make_pair(kMiB / 2 - 2, kMiB / 2 - 2),
                                                  std::make_pair(kMiB / 2, kMiB), std::make_pair(kMiB, kMiB)));
}

TEST_F(UsbDataTransferTest, StaleDataIsFlushedAtStart) {
    // Queued before the transfer exists; start() must discard it, so only the 0x11 bytes may
    // arrive.
    queue(burst(0xEE, 5000));
    UsbDataTransfer transfer(usb_, kMiB, 10, ENDPOINT_R);
    Received received;
    received.attach(transfer);
    transfer.start();
    queue(burst(0x11, 300));
    ASSERT_TRUE(waitUntil([&] { return received.bytes() >= 300; }));
    transfer.stop();
    EXPECT_EQ(received.concatenated(), burst(0x11, 300));
}

TEST_F(UsbDataTransferTest, AnIdleDeviceTimesOutQuietlyAndOrderHoldsAfterwards) {
    LogCapture log;
    // Only 4 transfers here, so the 12 bursts below need each transfer to be resubmitted several
    // times.
    UsbDataTransfer transfer(usb_, kMiB, 4, ENDPOINT_R);
    Received received;
    received.attach(transfer);
    transfer.start();
    transfer.start();  // already running: nothing more
    // Every transfer times out at least once (500 to 875 ms) and is queued again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(received.bytes(), 0u);

    std::vector<uint8_t> sent;
    // Sizes 1000 to 1011, each ending in a short packet, so each arrives as one buffer and the
    // order shows that resubmitted transfers complete in sequence.
    for (int i = 0; i < 12; ++i) {
        auto bytes = burst(static_cast<uint8_t>(i), 1000 + i);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        queue(std::move(bytes));
    }
    ASSERT_TRUE(waitUntil([&] { return received.bytes() >= sent.size(); }));
    transfer.stop();
    EXPECT_EQ(received.concatenated(), sent);
    EXPECT_EQ(received.buffers.size(), 12u);
    EXPECT_FALSE(log.contains("USB transfer error"));
    EXPECT_FALSE(log.contains("ERR|"));
}

TEST_F(UsbDataTransferTest, StopWhileDataFlowsEndsQuietly) {
    LogCapture log;
    UsbDataTransfer transfer(usb_, kMiB, 10, ENDPOINT_R);
    Received received;
    received.attach(transfer);
    // The same object is started again after stop, three times.
    for (int round = 0; round < 3; ++round) {
        transfer.start();
        for (int i = 0; i < 20; ++i) {
            queue(burst(static_cast<uint8_t>(i), 64 * 1024));
        }
        ASSERT_TRUE(waitUntil([&] { return received.bytes() > 0; }));
        // Stopped while most of the 20 bursts may still be in flight.
        transfer.stop();
        EXPECT_FALSE(transfer.isRunning());
    }
    EXPECT_FALSE(log.contains("USB transfer error"));
    EXPECT_EQ(received.streamEnds.load(), 0);
}

// A camera opened and closed many times, as applications and the camera
// service do (discovery opens it too), still answers and streams.
TEST_F(UsbDataTransferTest, StreamsAfterAHundredOpenAndCloseCycles) {
    // Closes the fixture's handle so each cycle below opens the device by itself.
    usb_->close();
    usb_.reset();
    const CameraDescription description = VirtualCameraTestbed::describe(*camera_);
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        // Discovery must find the camera exactly once in every cycle.
        ASSERT_EQ(UsbInterface::findUsbCamera(description.vendor_id, description.product_id).size(), 1u);
        auto usb = testbed_.openInterface(camera_);
        ASSERT_TRUE(usb);
        uint32_t sensorId = 0;
        // Only that the control read succeeds matters; the value is not checked.
        ASSERT_TRUE(usb->readRegister(0x14, sensorId));
        usb->close();
    }
    usb_ = testbed_.openInterface(camera_);
    ASSERT_TRUE(usb_);
    // The transfer is started before the register write below turns the sensor's output on, so the
    // stream is read from its beginning.
    VirtualCameraTestbed::streamScene(*camera_);
    UsbDataTransfer transfer(usb_, kMiB, 10, ENDPOINT_R);
    Received received;
    received.attach(transfer);
    transfer.start();
    ASSERT_TRUE(usb_->writeRegister(0x2C, 0x0022C724));  // the sensor's output on
    EXPECT_TRUE(waitUntil([&] { return received.bytes() >= 64 * 1024; }));
    transfer.stop();
    ASSERT_TRUE(usb_->writeRegister(0x2C, 0x0022C324));
    EXPECT_EQ(received.streamEnds.load(), 0);
}

// Control exchanges wait for their answers while the streaming thread is the
// one handling libusb's events: every answer must reach its caller intact and
// be released only after that thread is done with it (ThreadSanitizer checks
// the second part when the suite runs under it).
TEST_F(UsbDataTransferTest, ControlExchangesCompleteWhileTheStreamHandlesEvents) {
    LogCapture log;
    // Small transfers of 64 KiB, 4 of them, so the streaming thread handles events often while
    // control calls wait.
    UsbDataTransfer transfer(usb_, 64 * 1024, 4, ENDPOINT_R);
    Received received;
    received.attach(transfer);
    transfer.start();

    std::vector<uint8_t> sent;
    for (uint32_t i = 0; i < 200; ++i) {
        auto bytes = burst(static_cast<uint8_t>(i), 4000);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        queue(std::move(bytes));
        // Cycles through 16 addresses 0x9000 to 0x903C; the value repeats byte i four times, e.g.
        // i = 2 gives 0x02020202, so a reply swapped with another exchange's would not match.
        const uint32_t address = 0x9000 + 4 * (i % 16);
        ASSERT_TRUE(usb_->writeRegister(address, i * 0x01010101u));
        uint32_t value = 0;
        ASSERT_TRUE(usb_->readRegister(address, value));
        // Read back at once, while the stream keeps completing transfers.
        ASSERT_EQ(value, i * 0x01010101u);
    }
    ASSERT_TRUE(waitUntil([&] { return received.bytes() >= sent.size(); }));
    transfer.stop();
    EXPECT_EQ(received.concatenated(), sent);
    EXPECT_FALSE(log.contains("ERR|"));
}

TEST_F(UsbDataTransferTest, StoppingANeverStartedTransferIsHarmless) {
    UsbDataTransfer transfer(usb_, kMiB, 10, ENDPOINT_R);
    // Stopping twice without a start must not change state or raise a stream end.
    transfer.stop();
    transfer.stop();
    EXPECT_FALSE(transfer.isRunning());
}

TEST_F(UsbDataTransferTest, TransferFailuresEndStreamingWithAnErrorAndSayWhy) {
    struct Case {
        const char* name;
        std::function<void(UsbDataTransferTest&)> fault;
        const char* message;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"unplugged", [](UsbDataTransferTest& t) { t.testbed_.unplug(t.camera_); }, "USB transfer error: status=2",
         "the camera was unplugged"},
        {"stall that cannot be cleared",
         [](UsbDataTransferTest& t) {
             t.camera_->refuseHaltClearing(true);
             t.camera_->stallEndpoint(emulator::kDataEndpoint);
         },
         "the stall of the data endpoint could not be cleared: LIBUSB_ERROR_OTHER",
         "the data endpoint stalled and the stall could not be cleared (LIBUSB_ERROR_OTHER)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case releases the old interface and uses a camera with its own serial, so an
        // unplugged device does not affect the next case.
        usb_.reset();
        camera_ = testbed_.addCamera("evk4", std::string("VTL-FAULT-") + c.name);
        usb_ = testbed_.openInterface(camera_);
        ASSERT_TRUE(usb_);
        // Declared inside the loop so each case checks only its own log.
        LogCapture log;
        UsbDataTransfer transfer(usb_, kMiB, 10, ENDPOINT_R);
        Received received;
        received.attach(transfer);
        transfer.start();
        queue(burst(1, 2000));
        // Data must flow before the fault, so the failure hits a running stream.
        ASSERT_TRUE(waitUntil([&] { return received.bytes() >= 2000; }));
        c.fault(*this);
        // A fault ends streaming by itself, with exactly one stream-end callback.
        ASSERT_TRUE(waitUntil([&] { return received.streamEnds.load() == 1; }));
        EXPECT_FALSE(transfer.isRunning());
        EXPECT_TRUE(log.contains(c.message)) << log.text();
        EXPECT_EQ(transfer.streamEndReason(), c.reason);
        // Neither fault counts as a cleared stall, the refused clear included.
        EXPECT_EQ(transfer.transferCounts().stallsCleared, 0u);
        // stop() after a fault-ended stream must not raise a second stream end, as the next check
        // confirms.
        transfer.stop();
        EXPECT_EQ(received.streamEnds.load(), 1);
    }
}

TEST_F(UsbDataTransferTest, AStallIsClearedAndTheDataGoesOnWholeAndInOrder) {
    LogCapture log;
    UsbDataTransfer transfer(usb_, kMiB, 10, ENDPOINT_R);
    Received received;
    received.attach(transfer);
    transfer.start();
    std::vector<uint8_t> sent;
    auto send = [&](uint8_t mark, std::size_t size) {
        auto bytes = burst(mark, size);
        sent.insert(sent.end(), bytes.begin(), bytes.end());
        queue(std::move(bytes));
    };
    // Three stalls, each after all earlier data has been delivered.
    for (uint8_t stall = 1; stall <= 3; ++stall) {
        send(stall, 5000);
        ASSERT_TRUE(waitUntil([&] { return received.bytes() >= sent.size(); }));
        camera_->stallEndpoint(emulator::kDataEndpoint);
        // Queued while the endpoint is halted: it comes once the host cleared it.
        send(static_cast<uint8_t>(stall + 100), kMiB + 3);
        ASSERT_TRUE(waitUntil([&] { return received.bytes() >= sent.size(); }));
        // The host cleared the halt rather than the data going around it.
        EXPECT_FALSE(camera_->halted(emulator::kDataEndpoint));
    }
    EXPECT_TRUE(transfer.isRunning());
    // One clear per stall and no error counted, so none of the stalls ended streaming.
    EXPECT_EQ(transfer.transferCounts().stallsCleared, 3u);
    EXPECT_EQ(transfer.transferCounts().errors, 0u);
    transfer.stop();
    EXPECT_EQ(received.concatenated(), sent);
    EXPECT_EQ(received.streamEnds.load(), 0);
    // Stays empty while streaming never ended.
    EXPECT_EQ(transfer.streamEndReason(), "");
    EXPECT_FALSE(log.contains("USB transfer error")) << log.text();
}

TEST_F(UsbDataTransferTest, AStallThatComesBackAfterEveryClearEndsStreaming) {
    // The endpoint halts again after each clear: stalls without data between
    // them are cleared a bounded number of times, then streaming ends.
    std::atomic<bool> relapsing{true};
    // Re-halts the endpoint whenever a clear has made it ready, yielding between checks, so no
    // data ever moves between stalls.
    std::thread staller([&] {
        while (relapsing.load()) {
            if (!camera_->halted(emulator::kDataEndpoint)) camera_->stallEndpoint(emulator::kDataEndpoint);
            std::this_thread::yield();
        }
    });
    LogCapture log;
    UsbDataTransfer transfer(usb_, kMiB, 10, ENDPOINT_R);
    Received received;
    received.attach(transfer);
    transfer.start();
    // The result is kept instead of asserting at once, so the staller is always stopped and joined
    // even when the wait fails.
    const bool ended = waitUntil([&] { return received.streamEnds.load() == 1; });
    relapsing.store(false);
    staller.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(transfer.isRunning());
    // Streaming ends once the clears reach kMaxStallsWithoutData, the 4 clears named in the log
    // line below.
    EXPECT_EQ(transfer.transferCounts().stallsCleared, UsbDataTransfer::kMaxStallsWithoutData);
    EXPECT_THAT(transfer.streamEndReason(), ::testing::HasSubstr("the stall could not be cleared"));
    EXPECT_TRUE(log.contains("stalled again after each of 4 clears")) << log.text();
    // Stopping after the stream has ended is still allowed.
    transfer.stop();
}

TEST_F(UsbDataTransferTest, UnusableEndpointsOrCountsAreRefusedAtConstruction) {
    struct Case {
        const char* name;
        bool secondEndpoint;
        UsbDataTransferEndpoint endpoint;
        // The number of transfers; 0 must be refused.
        unsigned char count;
        bool usable;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"first endpoint", false, ENDPOINT_R, 10, true, nullptr},
        {"second endpoint present", true, ENDPOINT_S, 10, true, nullptr},
        {"second endpoint missing", false, ENDPOINT_S, 10, false, "The device has no data endpoint S"},
        {"no such endpoint value", false, static_cast<UsbDataTransferEndpoint>('X'), 10, false,
         "Invalid endpoint number!"},
        {"no transfers", false, ENDPOINT_R, 0, false, "needs at least one transfer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = emulator::modelConfig("evk4", emulator::serialText(std::string("VTL-EP-") + c.name));
        // Decides whether the device offers the second data endpoint that ENDPOINT_S needs.
        config.interfaces = emulator::standardInterfaces(c.secondEndpoint);
        auto camera = testbed_.addCamera(config);
        auto usb = testbed_.openInterface(camera);
        ASSERT_TRUE(usb);
        LogCapture log;
        UsbDataTransfer transfer(usb, kMiB, c.count, c.endpoint);
        // canStream() reports the construction result without starting anything.
        EXPECT_EQ(transfer.canStream(), c.usable);
        if (c.message) {
            EXPECT_TRUE(log.contains(c.message));
        }
        if (c.endpoint == ENDPOINT_S && c.usable) {
            // ENDPOINT_S maps to the device's second data endpoint address.
            EXPECT_EQ(transfer.endpointAddress(), emulator::kSecondDataEndpoint);
        }
        if (!c.usable) {
            // Starting cannot work: the consumer hears at once that there is no stream.
            Received received;
            received.attach(transfer);
            // Starting a refused transfer does not run; it reports a stream end at once instead.
            transfer.start();
            EXPECT_FALSE(transfer.isRunning());
            EXPECT_EQ(received.streamEnds.load(), 1);
            transfer.stop();
        }
    }
}

}  // namespace
}  // namespace vantrel
