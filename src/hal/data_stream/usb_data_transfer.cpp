#include "vantrel/hal/data_stream/usb_data_transfer.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/common/usb_interface.h"

namespace vantrel {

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
    if (!canStream()) {
        VLOG_ERROR("USB data transfer cannot start without a data endpoint and transfers");
        notifyStreamEnd();
        return;
    }
    // A run that ended by itself leaves its thread and transfers behind.
    if (thread_.joinable()) {
        thread_.join();
    }
    handles_.clear();

    running_.store(1);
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

    // Staggered time-outs keep an idle stream's transfers from all expiring together.
    const unsigned int step = kTransferTimeoutMs / transferCount_;
    unsigned int timeout = kTransferTimeoutMs;
    for (auto& handle : handles_) {
        Buffer buffer = createBuffer(0);
        buffer->resize(bufferSize_);
        handle->prepare(usb_.get(), std::move(buffer), endpointAddress_, timeout);
        if (!handle->submit(usb_.get())) {
            VLOG_ERROR("USB transfer error: the transfers could not be queued");
            running_.store(0);
            handles_.clear();
            notifyStreamEnd();
            return;
        }
        timeout += step;
    }
    thread_ = std::thread(&UsbDataTransfer::transferLoop, this);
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

void UsbDataTransfer::endStreaming() {
    if (running_.exchange(0) == 1) {
        notifyStreamEnd();
    }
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
            } else {
                transferErrors_.fetch_add(1, std::memory_order_relaxed);
                VLOG_ERROR("USB transfer error: status=%d", static_cast<int>(status));
                endStreaming();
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
                endStreaming();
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
        endStreaming();
    } catch (...) {
        VLOG_ERROR("USB transfer error: unknown exception");
        endStreaming();
    }
}

}  // namespace vantrel
