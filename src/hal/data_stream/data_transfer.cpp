/*
 * Passes pooled buffers and end-of-stream notices to callbacks set from outside. Callbacks are
 * replaced and run under the same callbackMutex_, so a replacement waits for a running call to
 * finish. The end reason is guarded by its own reasonMutex_ and is stored before the end callback
 * runs.
 */
#include "vantrel/hal/data_stream/data_transfer.h"

#include <utility>

namespace vantrel {

DataTransfer::DataTransfer(unsigned int bufferSize, unsigned long bufferCount) : pool_(bufferCount, bufferSize) {}

void DataTransfer::setNewBufferCallback(std::function<void(Buffer)> callback) {
    MutexLock lock(callbackMutex_);
    newBufferCallback_ = std::move(callback);
}

void DataTransfer::setStreamEndCallback(std::function<void()> callback) {
    MutexLock lock(callbackMutex_);
    streamEndCallback_ = std::move(callback);
}

void DataTransfer::deliverBuffer(Buffer buffer) {
    // Null or empty buffers never reach the callback.
    if (!buffer || buffer->empty()) {
        return;
    }
    MutexLock lock(callbackMutex_);
    if (newBufferCallback_) {
        newBufferCallback_(std::move(buffer));
    }
}

// Each counter is loaded separately, so the five values need not come from the same instant.
TransferCounts DataTransfer::transferCounts() const {
    return {transfers_.load(), emptyTransfers_.load(), timeouts_.load(), transferErrors_.load(),
            stallsCleared_.load()};
}

std::string DataTransfer::streamEndReason() const {
    MutexLock lock(reasonMutex_);
    return streamEndReason_;
}

void DataTransfer::clearStreamEndReason() {
    MutexLock lock(reasonMutex_);
    streamEndReason_.clear();
}

void DataTransfer::notifyStreamEnd(const std::string& reason) {
    {
        MutexLock lock(reasonMutex_);
        // The reason lock is released before the callback runs, so the callback can read
        // streamEndReason.
        streamEndReason_ = reason;
    }
    notifyStreamEnd();
}

DataTransfer::Buffer DataTransfer::createBuffer(unsigned long size) { return pool_.acquire(size); }

void DataTransfer::notifyStreamEnd() {
    MutexLock lock(callbackMutex_);
    if (streamEndCallback_) {
        streamEndCallback_();
    }
}

}  // namespace vantrel
