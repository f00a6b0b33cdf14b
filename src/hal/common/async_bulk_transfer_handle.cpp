/*
 * Wraps one libusb transfer for asynchronous bulk I/O. prepare fills it with a shared buffer and
 * asyncBulkCallback, submit queues it through UsbInterface, and the callback sets completed_ when
 * libusb hands it back. completed_ is 0 only between a successful submit and that callback, and
 * cancel, status and release all decide by it. submit records the libusb context, so release can
 * pump events until an outstanding transfer returns before freeing it. Moves carry the transfer
 * over and repoint its user_data at the new object.
 */
#include "vantrel/hal/common/async_bulk_transfer_handle.h"

#include <stdexcept>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/common/usb_interface.h"

namespace vantrel {

// Construction throws on allocation failure, so a newly built handle always holds a transfer.
AsyncBulkTransferHandle::AsyncBulkTransferHandle() : transfer_(libusb_alloc_transfer(0)) {
    if (transfer_ == nullptr) throw std::runtime_error("Failed to allocate libusb transfer");
}

AsyncBulkTransferHandle::~AsyncBulkTransferHandle() { release(); }

AsyncBulkTransferHandle::AsyncBulkTransferHandle(AsyncBulkTransferHandle&& other) noexcept
    : transfer_(other.transfer_),
      buffer_(std::move(other.buffer_)),
      completed_(other.completed_.load()),
      context_(other.context_) {
    other.transfer_ = nullptr;
    // The moved-from object holds no transfer and is marked complete, so its release neither waits
    // nor frees anything.
    other.completed_ = 1;
    // The callback finds its handle through the user data, which must follow the move.
    if (transfer_ != nullptr) transfer_->user_data = this;
}

AsyncBulkTransferHandle& AsyncBulkTransferHandle::operator=(AsyncBulkTransferHandle&& other) noexcept {
    if (this == &other) return *this;
    // Any transfer this object still has in flight is cancelled and waited out before the other's
    // is taken over.
    release();
    transfer_ = other.transfer_;
    buffer_ = std::move(other.buffer_);
    completed_.store(other.completed_.load());
    context_ = other.context_;
    other.transfer_ = nullptr;
    other.completed_ = 1;
    if (transfer_ != nullptr) transfer_->user_data = this;
    return *this;
}

void AsyncBulkTransferHandle::release() noexcept {
    if (transfer_ != nullptr) {
        try {
            cancel();
            // Pumps events until the callback sets completed_. A null context_ means no submit
            // ever recorded one, so there is nothing to wait on.
            while (completed_ == 0 && context_ != nullptr) {
                const int result = libusb_handle_events_completed(context_, completedFlag());
                // A signal cuts the wait short; the transfer is still to come.
                if (result == LIBUSB_ERROR_INTERRUPTED) continue;
                if (result != LIBUSB_SUCCESS) {
                    VLOG_ERROR("Error in handle events completed: %s", libusb_error_name(result));
                    break;
                }
            }
        } catch (...) {
        }
        // Freeing a transfer libusb still owns would corrupt its state: leaking it is the lesser harm.
        if (completed_ != 0) libusb_free_transfer(transfer_);
        transfer_ = nullptr;
    }
    buffer_.reset();
    // Afterwards the handle reads as complete with no transfer, so status() reports Error.
    completed_ = 1;
}

void AsyncBulkTransferHandle::prepare(UsbInterface* usb, std::shared_ptr<std::vector<uint8_t>> buffer,
                                      unsigned char endpoint, unsigned int timeout) {
    buffer_ = std::move(buffer);
    // The buffer is kept even when nothing can be filled, so getBuffer still returns it.
    if (transfer_ == nullptr || usb == nullptr) return;
    transfer_->endpoint = endpoint;
    uint8_t* data = buffer_ ? buffer_->data() : nullptr;
    const int length = buffer_ ? static_cast<int>(buffer_->size()) : 0;
    usb->fillDataBulkTransfer(transfer_, data, length, asyncBulkCallback, this, timeout);
}

bool AsyncBulkTransferHandle::submit(UsbInterface* usb) {
    if (transfer_ == nullptr || usb == nullptr) return false;
    // Cleared before submitting: a callback that fires before submit returns then sets 1 last, and
    // that value is not overwritten back to 0.
    completed_ = 0;
    context_ = usb->ctx();
    const int result = usb->submitTransfer(transfer_);
    // Keeps the negative libusb code, or 0 for any non-negative result.
    submitResult_ = result < 0 ? result : 0;
    if (result >= 0) return true;
    VLOG_ERROR("Submit transfer error: %s", libusb_error_name(result));
    // libusb answers BUSY for a transfer that is already in flight: it will still complete.
    if (result != LIBUSB_ERROR_BUSY) completed_ = 1;
    return false;
}

void AsyncBulkTransferHandle::cancel() {
    // An idle or finished handle needs no cancel. NOT_FOUND means libusb no longer holds the
    // transfer, so it is not logged.
    if (transfer_ == nullptr || completed_ != 0) return;
    const int result = libusb_cancel_transfer(transfer_);
    if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_NOT_FOUND)
        VLOG_ERROR("Cancel transfer error: %s", libusb_error_name(result));
}

void AsyncBulkTransferHandle::waitCompletion(UsbInterface* usb) {
    if (usb == nullptr || usb->ctx() == nullptr) return;
    // Unlike release, any non-success result ends the wait here. completed_ may still be 0
    // afterwards, and status() then says Pending.
    while (completed_ == 0) {
        const int result = libusb_handle_events_completed(usb->ctx(), completedFlag());
        if (result != LIBUSB_SUCCESS) {
            VLOG_ERROR("Error in handle events completed: %s", libusb_error_name(result));
            return;
        }
    }
}

TransferStatus AsyncBulkTransferHandle::status() const {
    if (completed_ == 0) return TransferStatus::Pending;
    if (transfer_ == nullptr) return TransferStatus::Error;
    switch (transfer_->status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return TransferStatus::Completed;
        case LIBUSB_TRANSFER_TIMED_OUT:
            // A timeout that still moved some bytes counts as Completed, so the data received
            // before the deadline is consumed.
            return transfer_->actual_length > 0 ? TransferStatus::Completed : TransferStatus::TimedOut;
        case LIBUSB_TRANSFER_CANCELLED:
            return TransferStatus::Cancelled;
        default:
            return TransferStatus::Error;
    }
}

libusb_transfer_status AsyncBulkTransferHandle::libusbStatus() const {
    return transfer_ ? transfer_->status : LIBUSB_TRANSFER_ERROR;
}

long AsyncBulkTransferHandle::actualLength() const { return transfer_ ? transfer_->actual_length : 0; }

std::shared_ptr<std::vector<uint8_t>> AsyncBulkTransferHandle::getBuffer() {
    // Shrinks the buffer to the bytes received: a 16384-byte buffer that got 512 bytes becomes
    // 512. If that buffer is passed to prepare again, it is submitted with the shorter length.
    if (buffer_) buffer_->resize(static_cast<size_t>(actualLength()));
    return buffer_;
}

void AsyncBulkTransferHandle::asyncBulkCallback(libusb_transfer* transfer) {
    auto* handle = static_cast<AsyncBulkTransferHandle*>(transfer->user_data);
    // Only the flag is set here. Everything else is read from the transfer later, on the waiting
    // thread.
    if (handle != nullptr) handle->completed_ = 1;
}

}  // namespace vantrel
