#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace vantrel {

class UsbInterface;

// Outcome of an asynchronous bulk transfer (a plain enumeration: the
// enumerators are usable unqualified and convert to int).
enum TransferStatus : int32_t {
    Completed = 0,  // finished with data (also a time-out after some bytes arrived)
    TimedOut = 1,   // time-out without a byte
    Error = 2,      // error, stall, device gone, overflow
    Cancelled = 3,
    Pending = 4,    // submitted, not completed yet
};

// One libusb asynchronous bulk transfer and the buffer it fills, cycled as
// prepare -> submit -> (completion during event handling) -> getBuffer.
//
// Threads: one thread (the transfer thread) drives a handle; cancel() may be
// called from another thread while that thread waits. completed_ is written
// by the completion callback inside libusb's event handling and read through
// libusb_handle_events_completed, which synchronises the two.
class AsyncBulkTransferHandle {
public:
    // Throws std::runtime_error "Failed to allocate libusb transfer".
    AsyncBulkTransferHandle();
    // Cancels a pending transfer, lets libusb complete it (libusb may touch a
    // transfer until its callback ran) and frees it. Owners still stop event
    // handling only after their handles are gone.
    ~AsyncBulkTransferHandle();
    AsyncBulkTransferHandle(AsyncBulkTransferHandle&& other) noexcept;
    AsyncBulkTransferHandle& operator=(AsyncBulkTransferHandle&& other) noexcept;
    AsyncBulkTransferHandle(const AsyncBulkTransferHandle&) = delete;
    AsyncBulkTransferHandle& operator=(const AsyncBulkTransferHandle&) = delete;

    // Keeps the buffer and fills the transfer to read into all of it.
    void prepare(UsbInterface* usb, std::shared_ptr<std::vector<uint8_t>> buffer, unsigned char endpoint,
                 unsigned int timeout);
    // False (after logging) when libusb refuses the transfer.
    bool submit(UsbInterface* usb);
    // libusb's answer to the last submit (0 when it took the transfer).
    int lastSubmitResult() const { return submitResult_; }
    // Asks libusb to cancel a pending transfer; does not wait.
    void cancel();
    // Runs event handling until this transfer has completed (or handling fails).
    void waitCompletion(UsbInterface* usb);
    TransferStatus status() const;
    // libusb's own status of the last completion (stall, no device, ...),
    // which status() folds into Error.
    libusb_transfer_status libusbStatus() const;
    long actualLength() const;
    // The buffer cut (or grown) to the bytes received.
    std::shared_ptr<std::vector<uint8_t>> getBuffer();

    static void asyncBulkCallback(libusb_transfer* transfer);

private:
    void release() noexcept;
    int* completedFlag() { return reinterpret_cast<int*>(&completed_); }

    libusb_transfer* transfer_ = nullptr;
    std::shared_ptr<std::vector<uint8_t>> buffer_;
    // libusb's completion wait reads the flag through a plain int pointer; the
    // atomic keeps the cross-thread reads in cancel() and status() well defined.
    std::atomic<int> completed_{1};
    static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free);
    // The context of the last submit, to finish a transfer still in flight at destruction.
    libusb_context* context_ = nullptr;
    int submitResult_ = 0;
};

}  // namespace vantrel

// prepare(), submit() and waitCompletion() take the interface that carries the
// transfer; it is declared after this class because it hands out handles.
#include "vantrel/hal/common/usb_interface.h"
