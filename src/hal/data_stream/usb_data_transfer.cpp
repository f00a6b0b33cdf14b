#include "vantrel/hal/data_stream/usb_data_transfer.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/common/usb_interface.h"

namespace vantrel {

namespace {

constexpr const char* kUnplugged = "the camera was unplugged";

const char* transferStatusName(libusb_transfer_status status) {
    switch (status) {
        case LIBUSB_TRANSFER_COMPLETED:
            return "LIBUSB_TRANSFER_COMPLETED";
        case LIBUSB_TRANSFER_ERROR:
            return "LIBUSB_TRANSFER_ERROR";
        case LIBUSB_TRANSFER_TIMED_OUT:
            return "LIBUSB_TRANSFER_TIMED_OUT";
        case LIBUSB_TRANSFER_CANCELLED:
            return "LIBUSB_TRANSFER_CANCELLED";
        case LIBUSB_TRANSFER_STALL:
            return "LIBUSB_TRANSFER_STALL";
        case LIBUSB_TRANSFER_NO_DEVICE:
            return "LIBUSB_TRANSFER_NO_DEVICE";
        case LIBUSB_TRANSFER_OVERFLOW:
            return "LIBUSB_TRANSFER_OVERFLOW";
    }
    return "unknown transfer status";
}

std::string failureReason(libusb_transfer_status status) {
    if (status == LIBUSB_TRANSFER_NO_DEVICE) {
        return kUnplugged;
    }
    return std::string("a USB data transfer failed (") + transferStatusName(status) + ")";
}

std::string submitFailureReason(int error) {
    if (error == LIBUSB_ERROR_NO_DEVICE) {
        return kUnplugged;
    }
    return std::string("a USB data transfer could not be queued (") + libusb_error_name(error) + ")";
}

}  // namespace

UsbDataTransfer::UsbDataTransfer(std::shared_ptr<UsbInterface> usb, unsigned int bufferSize,
                                 unsigned char transferCount, UsbDataTransferEndpoint endpoint)
    : DataTransfer(bufferSize, kPoolBuffers),
      usb_(std::move(usb)),
      bufferSize_(bufferSize),
      transferCount_(transferCount) {
    std::size_t index = 0;
    switch (endpoint) {
        case ENDPOINT_R:
            index = 0;
            break;
        case ENDPOINT_S:
            index = 1;
            break;
        default:
            VLOG_ERROR("Invalid endpoint number!");
            return;
    }
    if (transferCount_ == 0) {
        VLOG_ERROR("USB data transfer needs at least one transfer in flight");
    }
    const std::vector<uint8_t> endpoints = usb_ ? usb_->getEpCommAddress() : std::vector<uint8_t>();
    if (index >= endpoints.size()) {
        VLOG_ERROR("The device has no data endpoint %c", static_cast<char>(endpoint));
        return;
    }
    endpointAddress_ = endpoints[index];
    endpointValid_ = true;
}

UsbDataTransfer::~UsbDataTransfer() { stop(); }

void UsbDataTransfer::flush() {
    if (usb_ && endpointValid_) {
        usb_->flushEndpointBuffer(endpointAddress_);
    }
}

void UsbDataTransfer::start() {
    if (running_.load() == 1) {
        return;
    }
    clearStreamEndReason();
    if (!canStream()) {
        VLOG_ERROR("USB data transfer cannot start without a data endpoint and transfers");
        notifyStreamEnd("the camera has no usable data endpoint");
        return;
    }
    // A run that ended by itself leaves its thread and transfers behind.
    if (thread_.joinable()) {
        thread_.join();
    }
    handles_.clear();

    running_.store(1);
    stallsWithoutData_ = 0;
    // A stall that ended the last run leaves the endpoint halted until the
    // host clears it; on an endpoint that is not halted this only resets it.
    usb_->clearHalt(endpointAddress_);
    flush();
    handles_.reserve(transferCount_);
    for (unsigned int i = 0; i < transferCount_; ++i) {
        auto handle = usb_->createAsyncBulkHandle();
        if (!handle) {
            throw std::runtime_error("Failed to allocate libusb transfer");
        }
        handles_.push_back(std::move(handle));
    }
    if (const int refused = queueAll(0); refused != 0) {
        VLOG_ERROR("USB transfer error: the transfers could not be queued");
        running_.store(0);
        handles_.clear();
        notifyStreamEnd(submitFailureReason(refused));
        return;
    }
    thread_ = std::thread(&UsbDataTransfer::transferLoop, this);
}

int UsbDataTransfer::queueAll(std::size_t first) {
    // Staggered time-outs keep an idle stream's transfers from all expiring together.
    const std::size_t count = handles_.size();
    const unsigned int step = kTransferTimeoutMs / static_cast<unsigned int>(count);
    unsigned int timeout = kTransferTimeoutMs;
    for (std::size_t k = 0; k < count; ++k) {
        AsyncBulkTransferHandle& handle = *handles_[(first + k) % count];
        Buffer buffer = createBuffer(0);
        buffer->resize(bufferSize_);
        handle.prepare(usb_.get(), std::move(buffer), endpointAddress_, timeout);
        if (!handle.submit(usb_.get())) {
            for (std::size_t j = 0; j < k; ++j) {
                handles_[(first + j) % count]->cancel();
            }
            return handle.lastSubmitResult() < 0 ? handle.lastSubmitResult() : LIBUSB_ERROR_OTHER;
        }
        timeout += step;
    }
    return 0;
}

void UsbDataTransfer::stop() {
    running_.store(0);
    for (auto& handle : handles_) {
        handle->cancel();
    }
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id()) {
            // Told to stop from one of its own callbacks: the loop ends by
            // itself; a later stop() or the destructor joins it.
            return;
        }
        thread_.join();
    }
    handles_.clear();
}

void UsbDataTransfer::endStreaming(const std::string& reason) {
    if (running_.exchange(0) == 1) {
        notifyStreamEnd(reason);
    }
}

void UsbDataTransfer::deliverReceived(AsyncBulkTransferHandle& handle) {
    if (handle.actualLength() > 0) {
        deliverBuffer(handle.getBuffer());
    }
}

bool UsbDataTransfer::recoverFromStall(std::size_t stalled) {
    UsbInterface* usb = usb_.get();
    const std::size_t count = handles_.size();
    // Whatever the stalled transfer received came before the stall.
    deliverReceived(*handles_[stalled]);
    // The device fills transfers in the order they were queued: take the
    // others back in that order, passing on anything they still received.
    for (std::size_t k = 1; k < count; ++k) {
        handles_[(stalled + k) % count]->cancel();
    }
    for (std::size_t k = 1; k < count; ++k) {
        AsyncBulkTransferHandle& handle = *handles_[(stalled + k) % count];
        handle.waitCompletion(usb);
        if (running_.load() != 1) {
            return false;
        }
        if (handle.status() == TransferStatus::Pending) {
            transferErrors_.fetch_add(1, std::memory_order_relaxed);
            VLOG_ERROR("USB transfer error: a transfer queued after a stall did not complete");
            endStreaming("a stalled USB data transfer could not be taken back");
            return false;
        }
        deliverReceived(handle);
    }
    if (stallsWithoutData_ >= kMaxStallsWithoutData) {
        transferErrors_.fetch_add(1, std::memory_order_relaxed);
        VLOG_ERROR("USB transfer error: the data endpoint stalled again after each of %u clears", stallsWithoutData_);
        endStreaming("the data endpoint stalled and the stall could not be cleared (it stalled again after each of " +
                     std::to_string(stallsWithoutData_) + " clears)");
        return false;
    }
    const int cleared = usb_->clearHalt(endpointAddress_);
    if (cleared != LIBUSB_SUCCESS) {
        transferErrors_.fetch_add(1, std::memory_order_relaxed);
        VLOG_ERROR("USB transfer error: the stall of the data endpoint could not be cleared: %s",
                   libusb_error_name(cleared));
        endStreaming(cleared == LIBUSB_ERROR_NO_DEVICE
                         ? std::string(kUnplugged)
                         : std::string("the data endpoint stalled and the stall could not be cleared (") +
                               libusb_error_name(cleared) + ")");
        return false;
    }
    ++stallsWithoutData_;
    stallsCleared_.fetch_add(1, std::memory_order_relaxed);
    VLOG_WARN("USB data endpoint stalled; the stall was cleared and streaming goes on");
    if (const int refused = queueAll(stalled); refused != 0) {
        transferErrors_.fetch_add(1, std::memory_order_relaxed);
        VLOG_ERROR("USB transfer error: the transfers could not be queued again after a stall");
        endStreaming(submitFailureReason(refused));
        return false;
    }
    if (running_.load() != 1) {
        // stop() may have cancelled the transfers before they went back.
        for (auto& handle : handles_) {
            handle->cancel();
        }
        return false;
    }
    return true;
}

void UsbDataTransfer::transferLoop() {
    setThreadName("usb transfer");
    UsbInterface* usb = usb_.get();
    std::size_t index = 0;
    try {
        while (running_.load() == 1) {
            AsyncBulkTransferHandle& handle = *handles_[index];
            handle.waitCompletion(usb);
            if (running_.load() != 1) {
                return;
            }
            const TransferStatus status = handle.status();
            if (status == TransferStatus::Completed) {
                Buffer filled = handle.getBuffer();
                transfers_.fetch_add(1, std::memory_order_relaxed);
                if (filled->empty()) {
                    emptyTransfers_.fetch_add(1, std::memory_order_relaxed);
                } else {
                    stallsWithoutData_ = 0;
                }
                if (filled->size() < bufferSize_ / 2) {
                    // Less than half full: the data travels in a buffer of its
                    // own size, so that queues bounded by memory hold as much
                    // data as their bound says, and the transfer's buffer goes
                    // straight back to the device.
                    deliverBuffer(std::make_shared<std::vector<uint8_t>>(filled->begin(), filled->end()));
                } else {
                    deliverBuffer(std::move(filled));
                    filled = createBuffer(0);
                }
                filled->resize(bufferSize_);
                handle.prepare(usb, std::move(filled), endpointAddress_, kTransferTimeoutMs);
            } else if (status == TransferStatus::TimedOut) {
                timeouts_.fetch_add(1, std::memory_order_relaxed);
            } else if (status == TransferStatus::Error && handle.libusbStatus() == LIBUSB_TRANSFER_STALL) {
                if (!recoverFromStall(index)) {
                    return;
                }
                // The stalled transfer went back first: it is waited for next.
                continue;
            } else {
                transferErrors_.fetch_add(1, std::memory_order_relaxed);
                const libusb_transfer_status usbStatus = handle.libusbStatus();
                VLOG_ERROR("USB transfer error: status=%d (%s)", static_cast<int>(status),
                           status == TransferStatus::Error ? transferStatusName(usbStatus) : "no completion");
                endStreaming(status == TransferStatus::Error ? failureReason(usbStatus)
                                                             : std::string("a USB data transfer did not complete"));
                return;
            }
            // A timed-out transfer goes back unchanged. Either way it is now
            // the last in the device's queue, so waiting for the next handle
            // keeps the order in which the device fills them.
            if (!handle.submit(usb)) {
                // The handle is idle now and must not be waited for as if it
                // had been queued: the stream ends as after a failed transfer.
                transferErrors_.fetch_add(1, std::memory_order_relaxed);
                VLOG_ERROR("USB transfer error: status=%d", static_cast<int>(TransferStatus::Error));
                endStreaming(submitFailureReason(handle.lastSubmitResult()));
                return;
            }
            if (running_.load() != 1) {
                // stop() may have cancelled the others before this one went back.
                handle.cancel();
                return;
            }
            index = (index + 1) % handles_.size();
        }
    } catch (const std::exception& e) {
        VLOG_ERROR("USB transfer error: %s", e.what());
        endStreaming(std::string("the USB transfer thread failed: ") + e.what());
    } catch (...) {
        VLOG_ERROR("USB transfer error: unknown exception");
        endStreaming("the USB transfer thread failed");
    }
}

}  // namespace vantrel
