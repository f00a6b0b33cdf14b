// The USB transport against a virtual camera: control frames on the wire,
// register access on both paths, calibration, flushing, connection handling.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "support/log_capture.h"
#include "support/virtual_camera_testbed.h"
#include "support/wait_until.h"
#include "vantrel/base/logging/logger.h"
#include "virtual_camera/event_stream.h"

namespace vantrel {
namespace {

using emulator::AccessKind;
using emulator::AccessPath;
using emulator::DeviceRequest;
using emulator::kDataEndpoint;
using emulator::RegisterAccess;
using test::FrameFault;
using test::LogCapture;
using test::VirtualCamera;
using test::VirtualCameraTestbed;

// Lays words out little-endian, low byte first: 0x1234 becomes 34 12 00 00.
std::vector<uint8_t> le32(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return bytes;
}

std::vector<DeviceRequest> framesOf(const VirtualCamera& camera) {
    std::vector<DeviceRequest> frames;
    for (const DeviceRequest& request : camera.requests())
        if (request.kind == DeviceRequest::ControlFrame) frames.push_back(request);
    return frames;
}

// Endpoint-0 vendor requests only (the library's standard requests left out).
std::vector<DeviceRequest> vendorRequestsOf(const VirtualCamera& camera) {
    std::vector<DeviceRequest> requests;
    for (const DeviceRequest& request : camera.requests())
        if (request.kind == DeviceRequest::Endpoint0 && (request.setup.requestType & 0x60) == 0x40)
            requests.push_back(request);
    return requests;
}

class UsbInterfaceTest : public ::testing::Test {
protected:
    // Each test starts from an open interface with an empty request list and register access log,
    // so only its own traffic is counted.
    void SetUp() override {
        camera = testbed.addCamera("evk4", "VTL-EVK4-00001");
        usb = testbed.openInterface(camera);
        ASSERT_TRUE(usb);
        camera->takeRequests();
        camera->registers().clearAccesses();
    }

    VirtualCameraTestbed testbed;
    std::shared_ptr<VirtualCamera> camera;
    std::shared_ptr<UsbInterface> usb;
};

TEST_F(UsbInterfaceTest, RequestsAreByteExact) {
    uint32_t value = 0;
    ASSERT_TRUE(usb->readRegister(0x00001234, value));
    ASSERT_TRUE(usb->writeRegister(0x0000B000, 0x000002F9));
    uint32_t values[3];
    ASSERT_TRUE(usb->readRegister(0x00009000, values, 3));

    const std::vector<DeviceRequest> frames = framesOf(*camera);
    ASSERT_EQ(frames.size(), 3u);
    // The single read and the burst frames differ only in the address and the last word: 1 for one
    // register, 3 for the burst. The write frame differs in byte 3 and carries the value in the
    // last word.
    const std::vector<uint8_t> read = {0x02, 0x01, 0x01, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0,
                                       0x34, 0x12, 0x00, 0x00, 0x01, 0, 0, 0};
    const std::vector<uint8_t> write = {0x02, 0x01, 0x01, 0x40, 0x0C, 0, 0, 0, 0, 0, 0, 0,
                                        0x00, 0xB0, 0x00, 0x00, 0xF9, 0x02, 0, 0};
    const std::vector<uint8_t> burst = {0x02, 0x01, 0x01, 0x00, 0x0C, 0, 0, 0, 0, 0, 0, 0,
                                        0x00, 0x90, 0x00, 0x00, 0x03, 0, 0, 0};
    EXPECT_EQ(frames[0].data, read);
    EXPECT_EQ(frames[1].data, write);
    EXPECT_EQ(frames[2].data, burst);
}

TEST_F(UsbInterfaceTest, RegistersReadWriteAndBurst) {
    uint32_t value = 0;
    ASSERT_TRUE(usb->readRegister(0x14, value));
    EXPECT_EQ(value, 0xA0401806u);

    ASSERT_TRUE(usb->writeRegister(0x9000, 0x11));
    ASSERT_TRUE(usb->writeRegister(0x9004, 0x22));
    ASSERT_TRUE(usb->writeRegister(0x9008, 0x33));
    uint32_t values[3] = {};
    ASSERT_TRUE(usb->readRegister(0x9000, values, 3));
    EXPECT_THAT(values, testing::ElementsAre(0x11u, 0x22u, 0x33u));

    // The largest burst that fits in one answer.
    std::vector<uint32_t> many(252);
    // 252 registers is the largest burst the tests accept; 253 is refused in the next test.
    EXPECT_TRUE(usb->readRegister(0x9000, many.data(), 252));
    EXPECT_EQ(many[1], 0x22u);

    // The access log records the path too, which shows both exchanges went through control frames.
    EXPECT_THAT(camera->registers().accesses(),
                testing::IsSupersetOf({RegisterAccess{AccessKind::WRITE, 0x9000, 0x11, AccessPath::CONTROL_FRAME},
                                       RegisterAccess{AccessKind::READ, 0x9008, 0x33, AccessPath::CONTROL_FRAME}}));

    // The vector form has no USB implementation.
    std::vector<uint32_t> vector;
    // The vector form returns false even for a valid count.
    EXPECT_FALSE(usb->readRegister(0x9000, 2, vector));
}

TEST_F(UsbInterfaceTest, BurstCountsOutsideOneAnswerAreRefusedWithoutTraffic) {
    std::vector<uint32_t> values(300);
    LogCapture log;
    // Zero, negative counts and counts above 252 are refused before any frame is built.
    for (int count : {0, -1, 253, 300}) EXPECT_FALSE(usb->readRegister(0x9000, values.data(), count)) << count;
    // A null buffer is refused in the same way.
    EXPECT_FALSE(usb->readRegister(0x9000, nullptr, 1));
    EXPECT_TRUE(framesOf(*camera).empty());
}

TEST_F(UsbInterfaceTest, AnswerRejectionsOnTheWire) {
    struct Case {
        FrameFault fault;
        const char* logged;
    };
    const Case cases[] = {
        {FrameFault::NotImplemented, "command not implemented"},
        {FrameFault::Failed, "command failed"},
        {FrameFault::OtherProperty, "property mismatch; expected 65794, got 121"},
        {FrameFault::SizeMismatch, "size mismatch; expected 16, got 12"},
        {FrameFault::ShortHeader, "answer too short; expected at least 8 bytes, got 4"},
        {FrameFault::Empty, "(sent=0)"},
    };
    for (const Case& c : cases) {
        // A count of 1 makes only the next register read fail; the following case starts clean.
        camera->setFrameFault(CTRL_PROP_REG_READ, c.fault, 1);
        uint32_t value = 0xCAFE;
        LogCapture log;
        EXPECT_FALSE(usb->readRegister(0x14, value)) << c.logged;
        // On failure the output is left untouched.
        EXPECT_EQ(value, 0xCAFEu) << c.logged;
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
    // The same faults on writes and bursts.
    camera->setFrameFault(CTRL_PROP_REG_WRITE, FrameFault::Failed, 1);
    LogCapture log;
    EXPECT_FALSE(usb->writeRegister(0x9000, 1));
    camera->setFrameFault(CTRL_PROP_REG_READ, FrameFault::OtherProperty, 1);
    uint32_t values[2];
    EXPECT_FALSE(usb->readRegister(0x9000, values, 2));
    // And the next exchange is clean again.
    uint32_t value = 0;
    // The faults do not outlast their count, so this read succeeds.
    EXPECT_TRUE(usb->readRegister(0x14, value));
}

TEST_F(UsbInterfaceTest, AnswersThatDoNotFitTheRequest) {
    struct Case {
        const char* name;
        std::vector<uint8_t> answer;
        const char* logged;
    };
    // Builds a raw answer: the property word, the payload length in bytes (4 per word), then the
    // words.
    auto frame = [](uint32_t property, std::initializer_list<uint32_t> words) {
        auto bytes = le32({property, static_cast<uint32_t>(4 * words.size())});
        auto payload = le32(words);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    };
    // Read answers carry a zero word, the address, then the value. Answering 0x18 to a read of
    // 0x14 is refused, and leaving out the value is too short.
    const Case cases[] = {
        {"other address", frame(CTRL_PROP_REG_READ, {0, 0x18, 7}), "Address mismatch"},
        {"no value", frame(CTRL_PROP_REG_READ, {0, 0x14}), "Not enough data in answer"},
    };
    for (const Case& c : cases) {
        camera->queueRawAnswer(c.answer);
        uint32_t value = 0xCAFE;
        LogCapture log;
        EXPECT_FALSE(usb->readRegister(0x14, value)) << c.name;
        EXPECT_EQ(value, 0xCAFEu);
        EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.text();
    }

    uint32_t values[2];
    LogCapture log;
    // A first word of 1 instead of 0 is reported as a device mismatch.
    camera->queueRawAnswer(frame(CTRL_PROP_REG_READ, {1, 0x9000, 5, 6}));
    EXPECT_FALSE(usb->readRegister(0x9000, values, 2));
    EXPECT_TRUE(log.contains("Device mismatch"));
    camera->queueRawAnswer(frame(CTRL_PROP_REG_READ, {0, 0x9000, 5}));
    EXPECT_FALSE(usb->readRegister(0x9000, values, 2));
    EXPECT_TRUE(log.contains("Not enough data in answer"));
    camera->queueRawAnswer(frame(CTRL_PROP_REG_WRITE, {0, 0x9004}));
    // The write answer names 0x9004 for a write to 0x9000, so the call fails.
    EXPECT_FALSE(usb->writeRegister(0x9000, 1)) << "an answer for another address";

    // An accepted answer too short for the address word throws, as the frame does.
    camera->setFrameFault(CTRL_PROP_REG_READ, FrameFault::TruncatedPayload, 2);
    // A count of 2 covers the single read and the burst; the write gets its own fault below.
    uint32_t value = 0;
    EXPECT_THROW(usb->readRegister(0x14, value), std::range_error);
    EXPECT_THROW(usb->readRegister(0x14, values, 2), std::range_error);
    camera->setFrameFault(CTRL_PROP_REG_WRITE, FrameFault::TruncatedPayload, 1);
    EXPECT_THROW(usb->writeRegister(0x9000, 1), std::range_error);
}

TEST_F(UsbInterfaceTest, EndpointZeroRegisterPathCarriesSixteenAddressBits) {
    // Only the low 16 address bits travel, in the setup value, so 0x0001ABCD writes register
    // 0xABCD.
    ASSERT_TRUE(usb->writeRegisterWithControlTransfer(0x0001ABCD, 0x12345678));
    uint32_t value = 0;
    ASSERT_TRUE(usb->readRegisterWithControlTransfer(0x0000ABCD, value));
    EXPECT_EQ(value, 0x12345678u);

    const std::vector<DeviceRequest> requests = vendorRequestsOf(*camera);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].setup.requestType, 0x40);
    EXPECT_EQ(requests[0].setup.request, 0xA1);
    EXPECT_EQ(requests[0].setup.value, 0xABCD);
    EXPECT_EQ(requests[0].setup.index, 0);
    // The value travels little-endian in the data stage.
    EXPECT_EQ(requests[0].data, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
    EXPECT_EQ(requests[1].setup.requestType, 0xC0);
    EXPECT_EQ(requests[1].setup.request, 0xA0);
    EXPECT_EQ(requests[1].setup.length, 4);
    EXPECT_EQ(camera->registers().peek(0xABCD), 0x12345678u);
    // The upper address bits were dropped, so register 0x0001ABCD was never written.
    EXPECT_EQ(camera->registers().peek(0x0001ABCD), 0u);

    // The byte forms move several registers.
    uint8_t bytes[8] = {1, 0, 0, 0, 2, 0, 0, 0};
    // Eight bytes cover two registers, 0x9000 and 0x9004, each taking a little-endian word.
    ASSERT_TRUE(usb->writeRegisterWithControlTransfer(0x9000, bytes, sizeof bytes));
    uint8_t back[8] = {};
    ASSERT_TRUE(usb->readRegisterWithControlTransfer(0x9000, back, sizeof back));
    EXPECT_THAT(back, testing::ElementsAreArray(bytes));
    EXPECT_EQ(camera->registers().peek(0x9004), 2u);
}

TEST_F(UsbInterfaceTest, SensorStartAndStopSequencesDriveTheDataEndpoint) {
    EXPECT_FALSE(camera->streaming());
    // The start and stop values differ only in bit 10 (0xC724 against 0xC324), and both register
    // paths toggle streaming.
    ASSERT_TRUE(usb->writeRegister(0x2C, 0x0022C724));
    EXPECT_TRUE(camera->streaming());
    ASSERT_TRUE(usb->writeRegister(0x2C, 0x0022C324));
    EXPECT_FALSE(camera->streaming());
    ASSERT_TRUE(usb->writeRegisterWithControlTransfer(0x2C, 0x0022C724));
    EXPECT_TRUE(camera->streaming());
}

// A stream source that holds each window it makes until the test lets it go.
class HeldSource : public emulator::StreamSource {
public:
    void produce(uint64_t, uint64_t, uint64_t, std::vector<uint8_t>& out, std::vector<Event2D>*,
                 std::vector<EventTriggerIn>*) override {
        // Blocks the camera's stream thread on the gate, then appends two bytes so the waiting
        // bulk read completes.
        making.wait();
        out.insert(out.end(), {0x00, 0x90});
    }
    test::Gate making;
};

TEST_F(UsbInterfaceTest, ControlExchangesGoOnWhileTheCameraMakesItsStream) {
    auto owned = std::make_unique<HeldSource>();
    HeldSource& source = *owned;
    camera->setStreamSource(std::move(owned));
    // Opens the gate on any way out of the test, including a failed ASSERT, so the stream thread
    // is never left blocked when the camera is torn down.
    struct OpenAtExit {
        test::Gate& gate;
        ~OpenAtExit() { gate.open(); }
    } openAtExit{source.making};

    ASSERT_TRUE(usb->writeRegister(0x2C, 0x0022C724));
    // Confirms the camera thread is already blocked inside produce before the control exchanges
    // run.
    ASSERT_TRUE(source.making.waitArrivals(1)) << "the camera makes its stream by itself";
    // A data transfer waits on the endpoint, as a streaming host keeps one.
    auto transfer = usb->createAsyncBulkHandle();
    // A 4096-byte buffer is posted on the data endpoint with timeout 0.
    transfer->prepare(usb.get(), std::make_shared<std::vector<uint8_t>>(4096), kDataEndpoint, 0);
    ASSERT_TRUE(transfer->submit(usb.get()));

    uint32_t value = 0;
    // Control frames are still answered while the bulk read is pending and the stream is held.
    EXPECT_TRUE(usb->readRegister(0x14, value));
    EXPECT_EQ(value, 0xA0401806u);
    EXPECT_TRUE(usb->writeRegister(0x9004, 2));
    EXPECT_EQ(camera->registers().peek(0x9004), 2u);

    source.making.open();
    // Releasing the gate lets the held window arrive, so the pending read completes.
    transfer->waitCompletion(usb.get());
    EXPECT_EQ(transfer->status(), TransferStatus::Completed);
    ASSERT_TRUE(usb->writeRegister(0x2C, 0x0022C324));
}

TEST_F(UsbInterfaceTest, CalibrationReadAndWrite) {
    std::vector<uint8_t> data = {9, 9, 9};
    LogCapture log;
    // A failed read leaves the output empty rather than holding old bytes.
    EXPECT_FALSE(usb->readCalibrationData(data)) << "a camera without calibration answers no bytes";
    EXPECT_TRUE(data.empty());

    std::vector<uint8_t> blob(5000);
    for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<uint8_t>(i * 7);
    camera->setCalibration(blob);
    ASSERT_TRUE(usb->readCalibrationData(data));
    // Of the 5000 stored bytes, one request returns only the first 4096.
    EXPECT_EQ(data, std::vector<uint8_t>(blob.begin(), blob.begin() + 4096)) << "one request reads 4096 bytes";

    const std::string path = testing::TempDir() + "/calibration.bin";
    std::vector<uint8_t> file(300);
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(255 - i);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), 300);
    ASSERT_TRUE(usb->writeCalibrationFile(path));
    EXPECT_EQ(camera->calibration(), file);
    EXPECT_TRUE(log.contains("Write calibration file: " + path));

    // The length travels in 16 bits: a longer file is refused before anything is sent.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(65536, 'x');
    // The count is taken first, so any request sent for the refused file would show.
    const size_t requestsBefore = vendorRequestsOf(*camera).size();
    EXPECT_FALSE(usb->writeCalibrationFile(path));
    // The length travels in 16 bits, so 65536 is one byte too many.
    EXPECT_TRUE(log.contains("Calibration file too large: 65536 bytes"));
    EXPECT_EQ(vendorRequestsOf(*camera).size(), requestsBefore);
    // libusb on Linux moves at most 4096 bytes in one control transfer.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4096, 'y');
    // 4096 bytes go through in one control transfer.
    EXPECT_TRUE(usb->writeCalibrationFile(path));
    EXPECT_EQ(camera->calibration(), std::vector<uint8_t>(4096, 'y'));

    // A missing file fails and its path is logged.
    EXPECT_FALSE(usb->writeCalibrationFile(path + ".missing"));
    EXPECT_TRUE(log.contains("Can't open file: " + path + ".missing"));
    std::remove(path.c_str());
}

// Counts every read on the data endpoint, including reads that time out or return nothing.
size_t dataReads(const VirtualCamera& camera) { return camera.dataTransfers().size(); }

TEST_F(UsbInterfaceTest, FlushDrainsQueuedData) {
    const std::vector<uint8_t> endpoints = usb->getEpCommAddress();
    // The interface reports only the data endpoint for communication.
    ASSERT_EQ(endpoints, std::vector<uint8_t>{kDataEndpoint});

    // An empty endpoint: one read that times out.
    Logger::Instance().setLogLevel(LOG_DEBUG);
    {
        LogCapture log;
        // An empty endpoint costs one read that times out, and 0 bytes are logged.
        usb->flushEndpointBuffer(kDataEndpoint);
        EXPECT_EQ(dataReads(*camera), 1u);
        EXPECT_TRUE(log.contains("Total of {0} bytes flushed")) << log.text();
    }

    // 40000 bytes drain as 16384 + 16384 + 7232.
    camera->queueData(kDataEndpoint, std::vector<uint8_t>(40000, 0x11));  // three reads of 16 KiB at most
    camera->queueData(kDataEndpoint, std::vector<uint8_t>(100, 0x22));
    camera->queueData(kDataEndpoint, std::vector<uint8_t>(600, 0x33), true, true);  // ends in an overflow
    camera->queueData(kDataEndpoint, std::vector<uint8_t>(50, 0x44));
    {
        LogCapture log;
        usb->flushEndpointBuffer(kDataEndpoint);
        EXPECT_EQ(camera->pendingData(kDataEndpoint), 0u);
        // 40000 + 100 + 600 + 50 = 40750: the flush keeps reading through the chunk that ends in
        // an overflow and through the one after it.
        EXPECT_TRUE(log.contains("Total of {40750} bytes flushed")) << log.text();
        EXPECT_TRUE(log.contains("Flushed 16384 bytes from endpoint: 82"));
    }
    // Restores the level so later tests log as before.
    Logger::Instance().setLogLevel(LOG_INFO);
}

// Zero-length packets are successful reads without data: the flush gives up after a bounded number in a row.
TEST_F(UsbInterfaceTest, FlushStopsAfterABoundedRunOfEmptyReads) {
    // Of the 25 queued empty packets, only 10 are read before the flush gives up.
    for (int i = 0; i < 25; ++i) camera->queueData(kDataEndpoint, {});
    usb->flushEndpointBuffer(kDataEndpoint);
    EXPECT_EQ(dataReads(*camera), 10u);

}

TEST_F(UsbInterfaceTest, FlushCountsOnlyEmptyReadsInARow) {
    for (int round = 0; round < 3; ++round) {
        // Nine empty packets and then data, three times over: the data resets the run each time,
        // so ten in a row never happens.
        for (int i = 0; i < 9; ++i) camera->queueData(kDataEndpoint, {});
        camera->queueData(kDataEndpoint, {1, 2});
    }
    usb->flushEndpointBuffer(kDataEndpoint);
    EXPECT_EQ(camera->pendingData(kDataEndpoint), 0u);
    // All 30 queued packets are read, then one more read times out.
    EXPECT_EQ(dataReads(*camera), 31u) << "30 packets, then one read that times out";
}

TEST_F(UsbInterfaceTest, OpenAndClose) {
    // Opening an interface that is already open sends nothing to the camera.
    const uint64_t before = camera->requestCount();
    EXPECT_TRUE(usb->open()) << "already open";
    EXPECT_EQ(camera->requestCount(), before) << "no reopening";
    EXPECT_TRUE(usb->isOpen());
    EXPECT_TRUE(usb->isConnected());

    usb->close();
    EXPECT_FALSE(usb->isOpen());
    EXPECT_FALSE(usb->isConnected());
    // Closing twice does not fail.
    usb->close();  // harmless twice

    // Everything fails without reaching the camera while closed.
    const uint64_t closed = camera->requestCount();
    // Each call must fail locally; the request count checked below proves nothing reached the
    // camera.
    LogCapture log;
    uint32_t value = 0;
    uint32_t values[2];
    uint8_t bytes[4] = {};
    std::vector<uint8_t> data;
    CtrlFrame frame(CTRL_PROP_SERIAL);
    EXPECT_FALSE(usb->transferFrame(frame));
    EXPECT_FALSE(usb->readRegister(0x14, value));
    EXPECT_FALSE(usb->readRegister(0x14, values, 2));
    EXPECT_FALSE(usb->writeRegister(0x14, 1));
    EXPECT_FALSE(usb->readRegisterWithControlTransfer(0x14, value));
    EXPECT_FALSE(usb->writeRegisterWithControlTransfer(0x14, 1));
    EXPECT_FALSE(usb->readRegisterWithControlTransfer(0x14, bytes, 4));
    EXPECT_FALSE(usb->writeRegisterWithControlTransfer(0x14, bytes, 4));
    EXPECT_FALSE(usb->readCalibrationData(data));
    EXPECT_EQ(usb->createAsyncBulkTransfer(), nullptr);
    // The submit and clear-halt calls signal failure with a negative return.
    EXPECT_LT(usb->submitTransfer(nullptr), 0);
    EXPECT_LT(usb->clearHalt(kDataEndpoint), 0);
    EXPECT_TRUE(usb->getEpCommAddress().empty());
    usb->flushEndpointBuffer(kDataEndpoint);
    EXPECT_EQ(usb->fwGetVersion(), "unknown");
    EXPECT_FALSE(usb->fwCheckIdentity());
    EXPECT_EQ(camera->requestCount(), closed);
    // Calls made while closed log that the device is not open.
    EXPECT_TRUE(log.contains("USB not open."));

    // And it opens again.
    ASSERT_TRUE(usb->open());
    EXPECT_TRUE(usb->readRegister(0x14, value));
}

TEST(UsbInterfaceWithoutDevice, EveryOperationFails) {
    // Built over a null device handle; every call must fail or do nothing without crashing.
    UsbInterface usb(std::shared_ptr<UsbDevice>{});
    LogCapture log;
    uint32_t value = 0;
    uint8_t bytes[4] = {};
    std::vector<uint8_t> data;
    EXPECT_FALSE(usb.open());
    // open() logs that the handle is null.
    EXPECT_TRUE(log.contains("UsbInterface: usb_handle_ is null"));
    EXPECT_FALSE(usb.isOpen());
    EXPECT_FALSE(usb.isConnected());
    EXPECT_FALSE(usb.readRegister(0x14, value));
    EXPECT_FALSE(usb.writeRegister(0x14, 1));
    EXPECT_FALSE(usb.readRegisterWithControlTransfer(0x14, bytes, 4));
    EXPECT_FALSE(usb.writeRegisterWithControlTransfer(0x14, bytes, 4));
    EXPECT_FALSE(usb.readCalibrationData(data));
    EXPECT_EQ(usb.ctx(), nullptr);
    EXPECT_EQ(usb.createAsyncBulkTransfer(), nullptr);
    EXPECT_LT(usb.handleSubmittedTransferTimeout(nullptr), 0);
    usb.handleEvents();
    usb.flushEndpointBuffer(0x82);
    usb.close();
}

// A vendor interface other than 0 that cannot be claimed: open() still succeeds, with a warning.
TEST(UsbInterfaceOpen, SucceedsWhenTheVendorInterfaceCannotBeClaimed) {
    VirtualCameraTestbed testbed;
    auto config = emulator::modelConfig("evk4", emulator::serialText("VTL-EVK4-00001"));
    // Puts a class-0x0E interface at number 0 ahead of the model's vendor interface and renumbers
    // the vendor one to 1.
    emulator::InterfaceLayout first;
    first.number = 0;
    first.interfaceClass = 0x0E;
    config.interfaces.insert(config.interfaces.begin(), first);
    config.interfaces[1].number = 1;
    auto camera = testbed.addCamera(config);

    // Built from the camera's description rather than opened through the testbed.
    std::shared_ptr<UsbInterface> usb = UsbInterface::createUsbInterface(VirtualCameraTestbed::describe(*camera));
    ASSERT_TRUE(usb);
    // Interface 1 is held by another process, so claiming it fails.
    camera->setHeldByOtherProcess(1, true);
    LogCapture log;
    EXPECT_TRUE(usb->open());
    EXPECT_TRUE(log.contains("UsbInterface: initInterface failed: Error claiming interface")) << log.text();
    // The claim failure is logged as a warning rather than an error.
    EXPECT_THAT(log.text(), testing::HasSubstr("WARN|"));
}

// close() waits for the exchange in flight instead of closing the device under it.
TEST_F(UsbInterfaceTest, CloseWaitsForTheExchangeInFlight) {
    // Control answers are held, so the read below stays in flight.
    camera->holdControlAnswers(true);
    const uint64_t before = camera->requestCount();
    auto read = std::async(std::launch::async, [&] {
        uint32_t value = 0;
        const bool ok = usb->readRegister(0x14, value);
        return ok && value == 0xA0401806u;
    });
    // Waits until the read's request reaches the camera before starting close().
    ASSERT_TRUE(VirtualCameraTestbed::waitForRequests(*camera, before + 1));
    std::atomic<bool> closed{false};
    // close() runs on its own thread, since it must block until the read finishes.
    std::thread closer([&] {
        usb->close();
        closed = true;
    });
    // Give close() every chance to run early if it did not wait for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Releasing the answers lets the read finish; close() can go on only after that.
    camera->holdControlAnswers(false);
    // The read must return the real value, which shows the device was still open when it was
    // answered.
    EXPECT_TRUE(read.get()) << "the exchange completed on an open device";
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(usb->isOpen());
}

TEST_F(UsbInterfaceTest, UnplugWithARequestInFlight) {
    // Holding answers keeps the read waiting when the unplug happens.
    camera->holdControlAnswers(true);
    const uint64_t before = camera->requestCount();
    auto read = std::async(std::launch::async, [&] {
        uint32_t value = 0xCAFE;
        const bool ok = usb->readRegister(0x14, value);
        return std::make_pair(ok, value);
    });
    ASSERT_TRUE(VirtualCameraTestbed::waitForRequests(*camera, before + 1));
    LogCapture log;
    testbed.unplug(camera);
    // The read fails on the unplug and leaves its output untouched.
    const auto [ok, value] = read.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, 0xCAFEu);
    // The bulk receive reports that the device is gone.
    EXPECT_TRUE(log.contains("transferFrame: bulk recv failed: LIBUSB_ERROR_NO_DEVICE")) << log.text();

    // Everything after fails promptly, nothing crashes.
    uint32_t other = 0;
    // After the unplug every call returns false at once instead of hanging.
    EXPECT_FALSE(usb->writeRegister(0x9000, 1));
    EXPECT_FALSE(usb->readRegisterWithControlTransfer(0x14, other));
    EXPECT_FALSE(usb->isConnected());
    EXPECT_EQ(usb->fwGetVersion(), "unknown");
    usb->flushEndpointBuffer(kDataEndpoint);
    // Closing a handle whose device was unplugged must also be harmless.
    usb->close();
}

}  // namespace
}  // namespace vantrel
