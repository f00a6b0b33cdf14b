// Asynchronous bulk transfers on the data endpoint of a virtual camera.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/virtual_camera_testbed.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

using emulator::kDataEndpoint;
using test::LogCapture;
using test::VirtualCamera;
using test::VirtualCameraTestbed;

// Zero-filled buffer of `size` bytes. The cases below check its size against the received length
// after completion.
std::shared_ptr<std::vector<uint8_t>> buffer(size_t size) { return std::make_shared<std::vector<uint8_t>>(size); }

class AsyncBulkTest : public ::testing::Test {
protected:
    // Each test gets a fresh testbed with one camera and an open interface. A fatal failure here
    // skips the test body, so no body runs with a null `usb`.
    void SetUp() override {
        camera = testbed.addCamera("evk4", "VTL-EVK4-00001");
        usb = testbed.openInterface(camera);
        ASSERT_TRUE(usb);
    }

    // Submits a read of `size` bytes with `timeoutMs` and waits for it.
    std::unique_ptr<AsyncBulkTransferHandle> readOnce(size_t size, unsigned timeoutMs) {
        // A failed submit is only an EXPECT, so waitCompletion still runs and the handle is
        // returned for its status to be checked.
        auto handle = usb->createAsyncBulkHandle();
        handle->prepare(usb.get(), buffer(size), kDataEndpoint, timeoutMs);
        EXPECT_TRUE(handle->submit(usb.get()));
        handle->waitCompletion(usb.get());
        return handle;
    }

    VirtualCameraTestbed testbed;
    std::shared_ptr<VirtualCamera> camera;
    std::shared_ptr<UsbInterface> usb;
};

TEST_F(AsyncBulkTest, CompletionStatusesAndLengths) {
    struct Case {
        const char* name;
        std::vector<uint8_t> queued;
        bool endsTransfer;
        TransferStatus status;
        long length;
    };
    // Each read offers 4096 bytes with a 100 ms limit. 100 bytes that end the transfer complete
    // with 100. 512 bytes with no end wait out the limit yet still report Completed with 512. 4096
    // bytes fill the buffer. Only a read that got neither bytes nor an end reports TimedOut.
    const Case cases[] = {
        {"data ended by a short packet", std::vector<uint8_t>(100, 7), true, TransferStatus::Completed, 100},
        {"time-out after some bytes", std::vector<uint8_t>(512, 7), false, TransferStatus::Completed, 512},
        {"full buffer", std::vector<uint8_t>(4096, 7), false, TransferStatus::Completed, 4096},
        {"zero-length packet", {}, true, TransferStatus::Completed, 0},
        {"nothing", {}, false, TransferStatus::TimedOut, 0},
    };
    for (const Case& c : cases) {
        // Nothing is queued for the last case, so its read has to time out. An empty queue with
        // the end flag sends a zero-length packet.
        if (!c.queued.empty() || c.endsTransfer) camera->queueData(kDataEndpoint, c.queued, c.endsTransfer);
        auto handle = readOnce(4096, 100);
        EXPECT_EQ(handle->status(), c.status) << c.name;
        EXPECT_EQ(handle->actualLength(), c.length) << c.name;
        const auto data = handle->getBuffer();
        ASSERT_TRUE(data);
        EXPECT_EQ(data->size(), static_cast<size_t>(c.length)) << c.name;
        // Every queued byte is 7, so the buffer must be exactly `length` sevens.
        EXPECT_EQ(*data, std::vector<uint8_t>(static_cast<size_t>(c.length), 7)) << c.name;
    }
}

TEST_F(AsyncBulkTest, IdleCancelDoesNothing) {
    auto handle = usb->createAsyncBulkHandle();
    LogCapture log;
    handle->cancel();
    EXPECT_EQ(handle->status(), TransferStatus::Completed) << "an idle handle reads as its last completion";
    EXPECT_EQ(log.text(), "");
}

TEST_F(AsyncBulkTest, CancelPendingTransfer) {
    auto handle = usb->createAsyncBulkHandle();
    // No data is queued and the limit is 10 s, so the transfer is still pending when it is
    // cancelled.
    handle->prepare(usb.get(), buffer(1 << 20), kDataEndpoint, 10000);
    ASSERT_TRUE(handle->submit(usb.get()));
    EXPECT_EQ(handle->status(), TransferStatus::Pending);
    handle->cancel();
    // Waiting after cancel lets the completion arrive before the status is read.
    handle->waitCompletion(usb.get());
    EXPECT_EQ(handle->status(), TransferStatus::Cancelled);
}

TEST_F(AsyncBulkTest, StallAndUnplugAreErrors) {
    // A stalled endpoint fails the read with Error. After clearHalt returns 0, the next read
    // completes.
    camera->stallEndpoint(kDataEndpoint);
    EXPECT_EQ(readOnce(4096, 1000)->status(), TransferStatus::Error);
    EXPECT_EQ(usb->clearHalt(kDataEndpoint), 0);
    camera->queueData(kDataEndpoint, {1, 2, 3});
    EXPECT_EQ(readOnce(4096, 1000)->status(), TransferStatus::Completed);

    auto handle = usb->createAsyncBulkHandle();
    handle->prepare(usb.get(), buffer(4096), kDataEndpoint, 10000);
    ASSERT_TRUE(handle->submit(usb.get()));
    // Unplugging while a transfer is pending ends it with Error.
    testbed.unplug(camera);
    handle->waitCompletion(usb.get());
    EXPECT_EQ(handle->status(), TransferStatus::Error);

    LogCapture log;
    auto after = usb->createAsyncBulkHandle();
    after->prepare(usb.get(), buffer(4096), kDataEndpoint, 1000);
    // With the device gone, submit fails at once and logs libusb's error name.
    EXPECT_FALSE(after->submit(usb.get()));
    EXPECT_TRUE(log.contains("Submit transfer error: LIBUSB_ERROR_NO_DEVICE")) << log.text();
    after->waitCompletion(usb.get());  // returns at once: the flag is back to idle
}

TEST_F(AsyncBulkTest, SubmitOnAClosedInterfaceFails) {
    auto handle = usb->createAsyncBulkHandle();
    handle->prepare(usb.get(), buffer(4096), kDataEndpoint, 1000);
    // Closing the interface between prepare and submit makes the submit fail, and the handle must
    // not be left Pending.
    usb->close();
    LogCapture log;
    EXPECT_FALSE(handle->submit(usb.get()));
    EXPECT_TRUE(log.contains("Submit transfer error"));
    EXPECT_NE(handle->status(), TransferStatus::Pending);
}

// The device fills queued transfers in the order they were submitted.
TEST_F(AsyncBulkTest, TransfersCompleteInSubmissionOrder) {
    std::vector<std::unique_ptr<AsyncBulkTransferHandle>> handles;
    // All three reads are in flight before any data exists, so the order in which they complete
    // comes from the device.
    for (int i = 0; i < 3; ++i) {
        handles.push_back(usb->createAsyncBulkHandle());
        handles.back()->prepare(usb.get(), buffer(1024), kDataEndpoint, 2000);
        ASSERT_TRUE(handles.back()->submit(usb.get()));
    }
    // Packets of 10, 20 and 30 bytes hold the values 1, 2 and 3, and handle i must receive only
    // the i-th packet.
    for (uint8_t i = 1; i <= 3; ++i) camera->queueData(kDataEndpoint, std::vector<uint8_t>(10 * i, i));
    for (uint8_t i = 1; i <= 3; ++i) {
        AsyncBulkTransferHandle& handle = *handles[i - 1];
        handle.waitCompletion(usb.get());
        EXPECT_EQ(*handle.getBuffer(), std::vector<uint8_t>(10 * i, i));
    }
}

TEST_F(AsyncBulkTest, DestroyingAPendingHandleIsSafe) {
    auto handle = usb->createAsyncBulkHandle();
    handle->prepare(usb.get(), buffer(4096), kDataEndpoint, 10000);
    ASSERT_TRUE(handle->submit(usb.get()));
    // The handle is destroyed while its transfer is still pending.
    handle.reset();
    // The endpoint still works: nothing was left in libusb's hands.
    camera->queueData(kDataEndpoint, {9});
    // The 1-byte packet reaches the next read rather than the destroyed handle's transfer.
    EXPECT_EQ(readOnce(16, 1000)->actualLength(), 1);
}

TEST_F(AsyncBulkTest, MovedHandleKeepsItsTransfer) {
    AsyncBulkTransferHandle first;
    first.prepare(usb.get(), buffer(64), kDataEndpoint, 1000);
    // Move construction takes the prepared transfer. `first` is left with no buffer and reads as
    // Error.
    AsyncBulkTransferHandle second(std::move(first));
    EXPECT_EQ(first.getBuffer(), nullptr);
    EXPECT_EQ(first.status(), TransferStatus::Error) << "a moved-from handle holds no transfer";
    ASSERT_TRUE(second.submit(usb.get()));
    camera->queueData(kDataEndpoint, {4, 5});
    AsyncBulkTransferHandle third;
    // Move assignment of an already submitted transfer: `third` waits for it and receives its
    // bytes.
    third = std::move(second);
    third.waitCompletion(usb.get());
    EXPECT_EQ(*third.getBuffer(), (std::vector<uint8_t>{4, 5}));
    // The moved-from handle still has nothing to submit.
    EXPECT_FALSE(first.submit(usb.get()));
}

TEST_F(AsyncBulkTest, FilledTransfersStayOwnedByTheCaller) {
    libusb_transfer* transfer = usb->createAsyncBulkTransfer();
    ASSERT_NE(transfer, nullptr);
    transfer->endpoint = kDataEndpoint;
    // Both free flags are set to show that the fill clears them, leaving only SHORT_NOT_OK. The
    // buffer is a stack array and the test frees the transfer itself. With
    // LIBUSB_TRANSFER_FREE_BUFFER left on, libusb_free_transfer would also free that array.
    transfer->flags = LIBUSB_TRANSFER_FREE_BUFFER | LIBUSB_TRANSFER_FREE_TRANSFER | LIBUSB_TRANSFER_SHORT_NOT_OK;
    uint8_t data[8];
    usb->fillDataBulkTransfer(transfer, data, sizeof data, [](libusb_transfer*) {}, nullptr, 500);
    EXPECT_EQ(transfer->flags, LIBUSB_TRANSFER_SHORT_NOT_OK);
    EXPECT_EQ(transfer->endpoint, kDataEndpoint);
    EXPECT_EQ(transfer->type, LIBUSB_TRANSFER_TYPE_BULK);
    EXPECT_EQ(transfer->length, 8);
    EXPECT_EQ(transfer->timeout, 500u);
    libusb_free_transfer(transfer);
}

// The bytes a host reads while the sensor streams decode to exactly the
// events the camera records as sent.
TEST_F(AsyncBulkTest, StreamedBytesDecodeToTheRecordedEvents) {
    // The camera streams a trigger-edge scene. The later write of another value to the same
    // register is what sets `stopped`.
    VirtualCameraTestbed::streamScene(*camera, emulator::SceneKind::TriggerEdges, 200000, 11);
    ASSERT_TRUE(usb->writeRegister(0x2C, 0x0022C724));

    std::vector<uint8_t> received;
    std::vector<std::unique_ptr<AsyncBulkTransferHandle>> handles;
    for (int i = 0; i < 4; ++i) {
        handles.push_back(usb->createAsyncBulkHandle());
        // Four 64 KiB reads with a 200 ms limit are kept queued, so the device always has a
        // transfer to fill.
        handles.back()->prepare(usb.get(), buffer(64 * 1024), kDataEndpoint, 200);
        ASSERT_TRUE(handles.back()->submit(usb.get()));
    }
    bool stopped = false;
    for (size_t turn = 0;; ++turn) {
        // Handles are waited on round-robin in submission order, which is the order the device
        // fills them.
        AsyncBulkTransferHandle& handle = *handles[turn % handles.size()];
        handle.waitCompletion(usb.get());
        // A timed-out read may still hold bytes, as the partial case above shows, so its buffer is
        // kept too.
        ASSERT_EQ(handle.status() == TransferStatus::Completed || handle.status() == TransferStatus::TimedOut, true);
        const auto data = handle.getBuffer();
        received.insert(received.end(), data->begin(), data->end());
        // Once more than 20000 events have been sent, the second register value is written and the
        // loop waits for the endpoint to go quiet.
        if (!stopped && camera->streamEvents().size() > 20000) {
            ASSERT_TRUE(usb->writeRegister(0x2C, 0x0022C324));
            stopped = true;
        }
        // Once stopped, the endpoint drains; a time-out then means everything arrived.
        if (stopped && handle.status() == TransferStatus::TimedOut) break;
        // The handle is re-armed and so goes to the back of the rotation.
        handle.prepare(usb.get(), buffer(64 * 1024), kDataEndpoint, 200);
        ASSERT_TRUE(handle.submit(usb.get()));
    }
    for (auto& handle : handles) {
        // The other three handles are still pending. Each is cancelled, and only a Completed one
        // contributes bytes.
        handle->cancel();
        handle->waitCompletion(usb.get());
        if (handle->status() == TransferStatus::Completed) {
            const auto data = handle->getBuffer();
            received.insert(received.end(), data->begin(), data->end());
        }
    }

    // Events and triggers are collected in decode order, for comparison with what the camera
    // recorded as sent.
    EVT3Decoder decoder(1280, 720);
    std::vector<Event2D> decoded;
    std::vector<EventTriggerIn> triggers;
    decoder.eventCallback = [&](Event2D* first, Event2D* last) { decoded.insert(decoded.end(), first, last); };
    decoder.triggerCallback = [&](const EventTriggerIn& trigger) { triggers.push_back(trigger); };
    decoder.decode(received);

    const std::vector<Event2D> sent = camera->streamEvents();
    ASSERT_GT(sent.size(), 20000u);
    ASSERT_EQ(decoded.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        // Events must match one to one, in order, in time, position and polarity.
        ASSERT_EQ(std::tie(decoded[i].t, decoded[i].x, decoded[i].y, decoded[i].p),
                  std::tie(sent[i].t, sent[i].x, sent[i].y, sent[i].p))
            << "event " << i;
    }
    const std::vector<EventTriggerIn> sentTriggers = camera->streamTriggers();
    ASSERT_FALSE(sentTriggers.empty());
    ASSERT_EQ(triggers.size(), sentTriggers.size());
    for (size_t i = 0; i < triggers.size(); ++i)
        EXPECT_EQ(std::tie(triggers[i].t, triggers[i].p, triggers[i].id),
                  std::tie(sentTriggers[i].t, sentTriggers[i].p, sentTriggers[i].id));

    // The ledger accounts for every byte, in order.
    uint64_t next = 0;
    // The ledger's transfers must be contiguous: [0, 100) then [100, 612) leaves next at 612, and
    // the final value must equal the bytes received.
    for (const auto& transfer : camera->dataTransfers()) {
        EXPECT_EQ(transfer.beginByte, next);
        next = transfer.endByte;
    }
    EXPECT_EQ(next, received.size());
    // The events the camera counts in that byte range equal all events sent, so none lies past
    // what the host read.
    EXPECT_EQ(camera->eventsBetween(0, next).size(), sent.size());
}

}  // namespace
}  // namespace vantrel
