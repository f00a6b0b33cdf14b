#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/base/utils/mutex.h"
#include "vantrel/hal/data_stream/object_pool.h"

namespace vantrel {

// Which of the device's event-data endpoints a USB source reads.
enum UsbDataTransferEndpoint : char {
    ENDPOINT_R = 'R',  // the first data endpoint
    ENDPOINT_S = 'S',  // the second one, on devices that have two
};

// How a source's transfers went since it was made.
struct TransferCounts {
    uint64_t transfers = 0;       // completed, with data or without
    uint64_t emptyTransfers = 0;  // completed without data
    uint64_t timeouts = 0;        // timed out without data and submitted again
    uint64_t errors = 0;          // failed, or could not be submitted again
    uint64_t stallsCleared = 0;   // stalls of the endpoint cleared, after which streaming went on
};

// A source of raw data buffers. Once started, an implementation produces
// buffers on a thread of its own and hands each one to the single new-buffer
// callback, in the order the data arrived.
//
// Threads: start and stop are called by one control thread at a time. The
// source's own thread calls deliverBuffer and notifyStreamEnd; both callbacks
// run there, under callbackMutex_, so neither changes during a delivery. A
// callback must return quickly and must not call start or stop of its source.
class DataTransfer {
public:
    using Buffer = std::shared_ptr<std::vector<uint8_t>>;

    // A pool of `bufferCount` buffers of `bufferSize` zero bytes.
    DataTransfer(unsigned int bufferSize, unsigned long bufferCount);
    virtual ~DataTransfer() = default;

    DataTransfer(const DataTransfer&) = delete;
    DataTransfer& operator=(const DataTransfer&) = delete;

    virtual void start() = 0;
    // Safe at any time and repeatedly; no callback runs once it has returned.
    virtual void stop() = 0;
    // Discards stale data at the source; nothing here.
    virtual void flush() {}

    void setNewBufferCallback(std::function<void(Buffer)> callback);
    // Called once when a started source stops producing for any reason other
    // than stop() (a failed transfer, an unplugged device, a refused start).
    void setStreamEndCallback(std::function<void()> callback);

    // Hands a non-empty buffer to the new-buffer callback; null or empty
    // buffers are dropped.
    void deliverBuffer(Buffer buffer);
    // A recycled buffer, or a new one of `size` zero bytes when none is free.
    Buffer createBuffer(unsigned long size);

    bool isRunning() const { return running_.load() == 1; }
    // Buffers waiting in the pool.
    std::size_t pooledBuffers() const { return pool_.available(); }
    // Any thread. Counted per transfer by sources that have transfers; none here.
    TransferCounts transferCounts() const;
    // Any thread. What ended the last run by itself ("the camera was
    // unplugged", "a USB data transfer failed (LIBUSB_TRANSFER_ERROR)", ...);
    // empty while no run has ended by itself since start.
    std::string streamEndReason() const;

protected:
    // Tells the stream-end callback that this source has stopped by itself,
    // keeping `reason` for streamEndReason().
    void notifyStreamEnd();
    void notifyStreamEnd(const std::string& reason);
    // Forgets the reason of an earlier run; for start().
    void clearStreamEndReason();

    std::atomic<int32_t> running_{0};  // 1 while the source runs
    // Written by the source's own thread, read by any.
    std::atomic<uint64_t> transfers_{0};
    std::atomic<uint64_t> emptyTransfers_{0};
    std::atomic<uint64_t> timeouts_{0};
    std::atomic<uint64_t> transferErrors_{0};
    std::atomic<uint64_t> stallsCleared_{0};
    ObjectPool<std::vector<uint8_t>, true> pool_;

private:
    Mutex callbackMutex_;
    std::function<void(Buffer)> newBufferCallback_ VANTREL_GUARDED_BY(callbackMutex_);
    std::function<void()> streamEndCallback_ VANTREL_GUARDED_BY(callbackMutex_);
    // Its own lock: the reason is read while a callback may hold callbackMutex_.
    mutable Mutex reasonMutex_;
    std::string streamEndReason_ VANTREL_GUARDED_BY(reasonMutex_);
};

}  // namespace vantrel
