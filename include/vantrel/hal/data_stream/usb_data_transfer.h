#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/hal/common/async_bulk_transfer_handle.h"
#include "vantrel/hal/common/usb_interface.h"
#include "vantrel/hal/data_stream/data_transfer.h"

namespace vantrel {

// Reads a camera's event-data bulk endpoint: keeps a fixed number of
// asynchronous transfers queued, and a transfer thread ("usb transfer") waits
// for them in the order they were submitted, delivers each filled buffer and
// requeues the transfer with a fresh pooled buffer. Buffers are delivered in
// the order the device filled them. A transfer filled less than half is
// delivered as a copy in a buffer of its own size instead, and requeued with
// the buffer it had: queues downstream, bounded by the memory their buffers
// hold, then hold as much data as their bound says.
//
// A stall of the endpoint is recovered from: the transfers still queued are
// taken back (delivering, in order, anything they received), the halt is
// cleared and the transfers are queued again, beginning with the one that
// stalled; each recovery is counted (stallsCleared).
//
// Streaming ends by itself, with an error logged, the reason kept for
// streamEndReason() and the stream-end callback called, when a transfer fails
// (device gone, error, overflow), when a stall cannot be cleared (the clear
// fails, or the endpoint stalls again at once after kMaxStallsWithoutData
// clears in a row), when requeueing a transfer fails, or when start() cannot
// queue its transfers.
//
// Threads: start and stop from one control thread at a time (never from a
// callback of this source); the transfer thread runs transferLoop and the
// callbacks. handles_ and thread_ belong to the control thread while no
// transfer thread runs, and to the transfer thread while it runs.
class UsbDataTransfer : public DataTransfer {
public:
    static constexpr unsigned int kTransferTimeoutMs = 500;
    // Buffers in the pool, whatever the transfer count.
    static constexpr unsigned long kPoolBuffers = 10;
    // Stalls cleared in a row with no data between them before the stall
    // counts as one that cannot be cleared.
    static constexpr unsigned int kMaxStallsWithoutData = 4;

    // Logs an error and leaves the object unable to start when the endpoint
    // value is neither ENDPOINT_R nor ENDPOINT_S, when the device has no such
    // data endpoint, or when `transferCount` is 0.
    UsbDataTransfer(std::shared_ptr<UsbInterface> usb, unsigned int bufferSize, unsigned char transferCount,
                    UsbDataTransferEndpoint endpoint);
    ~UsbDataTransfer() override;

    // Flushes the endpoint, queues the transfers with staggered time-outs and
    // starts the transfer thread. Does nothing when already running. Throws
    // std::runtime_error when a transfer cannot be allocated.
    void start() override;
    // Cancels the transfers, joins the thread and frees the transfers. Safe at
    // any time and repeatedly.
    void stop() override;
    // Drains what the device buffered on the endpoint.
    void flush() override;

    // Whether construction resolved a usable endpoint and transfer count.
    bool canStream() const { return endpointValid_ && transferCount_ > 0; }
    uint8_t endpointAddress() const { return endpointAddress_; }

private:
    void transferLoop();
    // Prepares every handle with a fresh buffer and submits them in list
    // order from `first` on, with staggered time-outs. libusb's error code
    // (those submitted are cancelled again) when a submit fails, else 0.
    int queueAll(std::size_t first);
    // After the handle at `stalled` completed with a stall: takes the other
    // transfers back, clears the halt and queues all again from `stalled`.
    // False when streaming ended (stop, or the stall could not be cleared).
    bool recoverFromStall(std::size_t stalled);
    // Delivers what a completed (or cancelled) transfer received, if anything.
    void deliverReceived(AsyncBulkTransferHandle& handle);
    // Ends streaming from the transfer thread, as a failed transfer does.
    void endStreaming(const std::string& reason);

    std::shared_ptr<UsbInterface> usb_;
    // Destroying a handle cancels its transfer and frees it once libusb has
    // completed it.
    std::vector<std::unique_ptr<AsyncBulkTransferHandle>> handles_;
    std::thread thread_;
    uint32_t bufferSize_;
    uint8_t endpointAddress_ = 0;
    uint8_t transferCount_;
    bool endpointValid_ = false;
    // Stalls cleared since the last transfer that brought data; transfer thread only.
    unsigned int stallsWithoutData_ = 0;
};

}  // namespace vantrel
