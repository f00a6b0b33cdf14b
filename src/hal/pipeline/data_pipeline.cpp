#include "vantrel/hal/pipeline/data_pipeline.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>
#include <utility>

#include "hal/data_stream/evt3_stream_join.h"
#include "hal/pipeline/callback_registry.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/base/utils/mutex.h"
#include "vantrel/hal/data_stream/decoder.h"

namespace vantrel {

namespace {
// Bounds how long the processing thread takes to notice a stop even without a
// wake-up.
constexpr auto kQueueWait = std::chrono::milliseconds(100);

thread_local bool tlsProcessingThread = false;
}  // namespace

// Everything the processing thread touches. The thread holds a reference of
// its own, so it can finish its current step safely after a callback destroyed
// the DataPipeline that owns it.
//
// Threads: the control thread calls start, stop, setSource, setDecoder (one at
// a time); the source's thread calls onSourceData and onSourceEnded; the
// processing thread runs processingLoop and every callback.
struct DataPipeline::Core : std::enable_shared_from_this<DataPipeline::Core> {
    explicit Core(std::string pipelineName) : name(std::move(pipelineName)) {}

    struct QueuedBuffer {
        std::shared_ptr<std::vector<uint8_t>> buffer;
        std::size_t bytes = 0;  // memory the buffer held when queued
    };

    const std::string name;
    std::atomic<int32_t> running{0};  // 1 between start and stop
    std::atomic<bool> ended{false};   // the stream ended by itself during this run
    // Set when stop runs on the processing thread: the rest of the buffer in
    // hand is still decoded (to keep the decoder's state) but not dispatched.
    std::atomic<bool> suppressDispatch{false};
    // The decoder's time base, copied after each buffer for other threads.
    std::atomic<uint64_t> lastTimestamp{0};

    // Held while the source is started, stopped or replaced: the processing
    // thread stops it too when a callback fails.
    Mutex sourceMutex;
    std::unique_ptr<DataTransfer> source VANTREL_GUARDED_BY(sourceMutex);
    // Replaced only while no processing thread exists.
    std::unique_ptr<Decoder> decoder;
    // Set by the control thread; armed by start, used by the processing thread.
    bool joinRunsAtTimeHigh = false;
    Evt3StreamJoin join;

    std::thread thread;                        // control thread only
    std::atomic<std::thread::id> threadId{};  // set while processingLoop runs

    Mutex queueMutex;
    std::condition_variable queueCondition;
    std::deque<QueuedBuffer> queue VANTREL_GUARDED_BY(queueMutex);
    std::size_t queuedBytes VANTREL_GUARDED_BY(queueMutex) = 0;
    std::size_t queueLimit VANTREL_GUARDED_BY(queueMutex) = kDefaultQueueLimitBytes;
    bool sourceEnded VANTREL_GUARDED_BY(queueMutex) = false;
    std::string abortReason VANTREL_GUARDED_BY(queueMutex);  // empty: none
    bool dropping VANTREL_GUARDED_BY(queueMutex) = false;
    // The queue passed half its bound since it was last empty (warned once).
    bool pastHalf VANTREL_GUARDED_BY(queueMutex) = false;
    std::atomic<uint64_t> droppedBuffers{0};
    std::atomic<uint64_t> droppedBytes{0};
    // Written by the processing thread only.
    std::atomic<uint64_t> decodedBytes{0};
    std::atomic<uint64_t> dispatchedEvents{0};

    CallbackRegistry<Event2D*, Event2D*> events;
    CallbackRegistry<const EventTriggerIn&> triggers;
    CallbackRegistry<const std::vector<uint8_t>&> rawBuffers;

    Mutex streamEndMutex;
    std::function<void()> streamEndCallback VANTREL_GUARDED_BY(streamEndMutex);
    // What ended the current run by itself; empty while it goes on.
    mutable Mutex endReasonMutex;
    std::string endReason VANTREL_GUARDED_BY(endReasonMutex);

    bool onProcessingThread() const { return threadId.load() == std::this_thread::get_id(); }

    // Joins a processing thread that was told to stop from inside a callback.
    void joinFinishedThread() {
        if (thread.joinable() && !onProcessingThread()) {
            thread.join();
        }
    }

    void clearQueue() {
        MutexLock lock(queueMutex);
        queue.clear();
        queuedBytes = 0;
    }

    void start() {
        if (running.load() == 1) {
            VLOG_WARN("Pipeline %s is already running", name.c_str());
            return;
        }
        {
            MutexLock lock(sourceMutex);
            if (!source) {
                VLOG_ERROR("Pipeline %s has no source", name.c_str());
                return;
            }
        }
        if (!decoder) {
            VLOG_ERROR("Pipeline %s has no decoder", name.c_str());
            return;
        }
        if (onProcessingThread()) {
            VLOG_ERROR("Pipeline %s cannot be restarted from its own callbacks", name.c_str());
            return;
        }
        joinFinishedThread();
        {
            MutexLock lock(queueMutex);
            queue.clear();
            queuedBytes = 0;
            sourceEnded = false;
            dropping = false;
            pastHalf = false;
            abortReason.clear();
        }
        {
            MutexLock lock(endReasonMutex);
            endReason.clear();
        }
        ended.store(false);
        suppressDispatch.store(false);
        join.arm(joinRunsAtTimeHigh ? dynamic_cast<EVT3Decoder*>(decoder.get()) : nullptr);
        running.store(1);

        {
            MutexLock lock(sourceMutex);
            source->setNewBufferCallback([this](std::shared_ptr<std::vector<uint8_t>> buffer) {
                onSourceData(std::move(buffer));
            });
            source->setStreamEndCallback([this] { onSourceEnded(); });
        }
        try {
            thread = std::thread([self = shared_from_this()] { self->processingLoop(); });
        } catch (...) {
            running.store(0);
            throw;
        }
        try {
            MutexLock lock(sourceMutex);
            source->start();
        } catch (const std::exception& e) {
            VLOG_ERROR("Pipeline %s: source failed to start: %s", name.c_str(), e.what());
            stop();
        }
    }

    void stop() {
        const bool own = onProcessingThread();
        if (running.exchange(0) == 1) {
            if (own) {
                suppressDispatch.store(true);
            }
            {
                MutexLock lock(sourceMutex);
                if (source) {
                    source->stop();
                }
            }
            // Taking the mutex orders the state change before the waiter's check.
            { MutexLock lock(queueMutex); }
            queueCondition.notify_all();
        }
        joinFinishedThread();
        clearQueue();
    }

    void onSourceData(std::shared_ptr<std::vector<uint8_t>> buffer) {
        if (running.load() != 1 || ended.load() || !buffer) {
            return;
        }
        // The memory the buffer holds: sources hand short data over in
        // buffers sized to it, so the bound holds about as much data as it says.
        const std::size_t bytes = buffer->capacity();
        bool queuedIt = false;
        bool firstDrop = false;
        bool halfWarning = false;
        std::size_t queued = 0;
        std::size_t limit = 0;
        {
            MutexLock lock(queueMutex);
            limit = queueLimit;
            if (!queue.empty() && queuedBytes + bytes > queueLimit) {
                firstDrop = !dropping;
                dropping = true;
                queued = queuedBytes;
                droppedBuffers.fetch_add(1);
                droppedBytes.fetch_add(buffer->size());
            } else {
                dropping = false;
                queuedBytes += bytes;
                queue.push_back({std::move(buffer), bytes});
                queuedIt = true;
                queued = queuedBytes;
                halfWarning = !pastHalf && queuedBytes > queueLimit / 2;
                pastHalf = pastHalf || halfWarning;
            }
        }
        if (queuedIt) {
            queueCondition.notify_one();
            if (halfWarning) {
                VLOG_WARN("Pipeline %s queue is past half its bound (%zu of %zu bytes): the callbacks are slower "
                          "than the stream",
                          name.c_str(), queued, limit);
            }
        } else if (firstDrop) {
            VLOG_WARN("Pipeline %s queue is full (%zu bytes): dropping data until it drains", name.c_str(), queued);
        }
    }

    void abortStream(const std::string& reason) {
        {
            MutexLock lock(queueMutex);
            if (running.load() != 1 || ended.load()) {
                return;
            }
            abortReason = reason.empty() ? "aborted" : reason;
        }
        queueCondition.notify_all();
    }

    void onSourceEnded() {
        {
            MutexLock lock(queueMutex);
            sourceEnded = true;
        }
        queueCondition.notify_all();
    }

    void processingLoop() {
        threadId.store(std::this_thread::get_id());
        tlsProcessingThread = true;
        setThreadName("pipeline");
        while (running.load() == 1) {
            QueuedBuffer item;
            bool drained = false;
            std::string aborted;
            {
                MutexLock lock(queueMutex);
                const auto deadline = std::chrono::steady_clock::now() + kQueueWait;
                while (queue.empty() && running.load() == 1 && !sourceEnded && abortReason.empty()) {
                    if (queueCondition.wait_until(lock.native(), deadline) == std::cv_status::timeout) {
                        break;
                    }
                }
                if (!abortReason.empty()) {
                    aborted.swap(abortReason);
                } else if (!queue.empty()) {
                    item = std::move(queue.front());
                    queue.pop_front();
                    queuedBytes -= item.bytes;
                    // A drained queue ends the episode of a slow consumer.
                    pastHalf = pastHalf && !queue.empty();
                } else if (running.load() != 1) {
                    break;
                } else if (sourceEnded) {
                    drained = true;
                } else {
                    continue;
                }
            }
            if (!aborted.empty()) {
                fail(aborted.c_str());
                break;
            }
            if (drained) {
                std::string reason;
                {
                    MutexLock lock(sourceMutex);
                    reason = source ? source->streamEndReason() : std::string();
                }
                endStream(reason.empty() ? "the data source ended" : reason);
                break;
            }
            if (!process(item.buffer)) {
                break;
            }
        }
        tlsProcessingThread = false;
        threadId.store(std::thread::id());
    }

    // Hands one buffer to the raw-buffer callbacks, then to the decoder. False
    // when a callback or the decoder threw; streaming has then ended.
    bool process(const std::shared_ptr<std::vector<uint8_t>>& buffer) {
        if (!buffer || buffer->empty()) {
            return true;
        }
        std::vector<uint8_t>* words = buffer.get();
        std::vector<uint8_t> joined;  // the first buffer of a run, from its join point
        if (join.pending()) {
            const std::size_t offset = join.begin(buffer->data(), buffer->size());
            if (offset == buffer->size()) {
                return true;
            }
            if (offset > 0) {
                joined.assign(buffer->begin() + static_cast<std::ptrdiff_t>(offset), buffer->end());
                words = &joined;
            }
        }
        try {
            dispatchRawBuffer(*words);
            decoder->decode(*words);
            // After decoding, so that a reader who sees the bytes sees what decoding them counted.
            decodedBytes.store(decodedBytes.load(std::memory_order_relaxed) + words->size(),
                               std::memory_order_release);
            lastTimestamp.store(decoder->getLastTimestamp(), std::memory_order_relaxed);
            return true;
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("unknown exception");
        }
        return false;
    }

    // Ends streaming as a failed transfer does.
    void fail(const char* reason) {
        VLOG_ERROR("Pipeline %s stopped streaming: %s", name.c_str(), reason);
        {
            MutexLock lock(sourceMutex);
            if (source) {
                source->stop();
            }
        }
        clearQueue();
        endStream(reason);
    }

    void endStream(const std::string& reason) {
        {
            MutexLock lock(endReasonMutex);
            endReason = reason;
        }
        ended.store(true);
        std::function<void()> callback;
        {
            MutexLock lock(streamEndMutex);
            callback = streamEndCallback;
        }
        if (!callback) {
            return;
        }
        try {
            callback();
        } catch (const std::exception& e) {
            VLOG_ERROR("Pipeline %s: stream-end callback failed: %s", name.c_str(), e.what());
        } catch (...) {
            VLOG_ERROR("Pipeline %s: stream-end callback failed", name.c_str());
        }
    }

    void dispatchEvents(Event2D* first, Event2D* last) {
        if (!suppressDispatch.load(std::memory_order_relaxed)) {
            dispatchedEvents.store(dispatchedEvents.load(std::memory_order_relaxed) +
                                       static_cast<uint64_t>(last - first),
                                   std::memory_order_relaxed);
            events.dispatch(first, last);
        }
    }

    void dispatchTrigger(const EventTriggerIn& trigger) {
        if (!suppressDispatch.load(std::memory_order_relaxed)) {
            triggers.dispatch(trigger);
        }
    }

    void dispatchRawBuffer(const std::vector<uint8_t>& buffer) {
        if (!suppressDispatch.load(std::memory_order_relaxed)) {
            rawBuffers.dispatch(buffer);
        }
    }
};

DataPipeline::DataPipeline(const std::string& name) : core_(std::make_shared<Core>(name)) {}

DataPipeline::~DataPipeline() {
    core_->stop();
    // No callback may run once the owner is gone, not even for the rest of the
    // buffer the processing thread holds when a callback destroyed us.
    core_->events.clear();
    core_->triggers.clear();
    core_->rawBuffers.clear();
    {
        MutexLock lock(core_->streamEndMutex);
        core_->streamEndCallback = nullptr;
    }
    if (core_->thread.joinable()) {
        // Only when destroyed from its own callback: the thread finishes on its
        // own, keeping the core alive until then.
        core_->thread.detach();
    }
}

void DataPipeline::setSource(std::unique_ptr<DataTransfer> source) {
    if (core_->running.load() == 1) {
        VLOG_WARN("Cannot set source while pipeline is running");
        return;
    }
    core_->joinFinishedThread();
    std::unique_ptr<DataTransfer> old;
    {
        MutexLock lock(core_->sourceMutex);
        old = std::exchange(core_->source, std::move(source));
    }
}

void DataPipeline::setDecoder(std::unique_ptr<Decoder> decoder) {
    if (core_->running.load() == 1) {
        VLOG_WARN("Cannot set decoder while pipeline is running");
        return;
    }
    core_->joinFinishedThread();
    core_->decoder = std::move(decoder);
    core_->lastTimestamp.store(core_->decoder ? core_->decoder->getLastTimestamp() : 0);
    if (core_->decoder) {
        Core* core = core_.get();
        core_->decoder->eventCallback = [core](Event2D* first, Event2D* last) { core->dispatchEvents(first, last); };
        core_->decoder->triggerCallback = [core](const EventTriggerIn& trigger) { core->dispatchTrigger(trigger); };
    }
}

Decoder* DataPipeline::getDecoder() const { return core_->decoder.get(); }

const std::string& DataPipeline::getName() const { return core_->name; }

void DataPipeline::start() { core_->start(); }

void DataPipeline::abortStream(const std::string& reason) { core_->abortStream(reason); }

void DataPipeline::stop() { core_->stop(); }

void DataPipeline::setJoinRunsAtTimeHigh(bool join) { core_->joinRunsAtTimeHigh = join; }

bool DataPipeline::isRunning() const { return core_->running.load() == 1; }

bool DataPipeline::isStreaming() const { return core_->running.load() == 1 && !core_->ended.load(); }

std::string DataPipeline::getStreamEndReason() const {
    if (!core_->ended.load()) {
        return std::string();
    }
    MutexLock lock(core_->endReasonMutex);
    return core_->endReason;
}

bool DataPipeline::isProcessingThread() const { return core_->onProcessingThread(); }

bool DataPipeline::onAnyProcessingThread() { return tlsProcessingThread; }

uint64_t DataPipeline::getLastTimestamp() const { return core_->lastTimestamp.load(std::memory_order_relaxed); }

unsigned int DataPipeline::registerEventCallback(std::function<void(Event2D*, Event2D*)> callback) {
    return core_->events.add(std::move(callback));
}

unsigned int DataPipeline::registerTriggerCallback(std::function<void(const EventTriggerIn&)> callback) {
    return core_->triggers.add(std::move(callback));
}

unsigned int DataPipeline::registerRawBufferCallback(std::function<void(const std::vector<uint8_t>&)> callback) {
    return core_->rawBuffers.add(std::move(callback));
}

bool DataPipeline::unregisterEventCallback(unsigned int id) { return core_->events.remove(id); }

bool DataPipeline::unregisterTriggerCallback(unsigned int id) { return core_->triggers.remove(id); }

bool DataPipeline::unregisterRawBufferCallback(unsigned int id) { return core_->rawBuffers.remove(id); }

void DataPipeline::setStreamEndCallback(std::function<void()> callback) {
    MutexLock lock(core_->streamEndMutex);
    core_->streamEndCallback = std::move(callback);
}

void DataPipeline::dispatchEvents(Event2D* first, Event2D* last) { core_->dispatchEvents(first, last); }

void DataPipeline::dispatchTrigger(EventTriggerIn trigger) { core_->dispatchTrigger(trigger); }

void DataPipeline::dispatchRawBuffer(const std::vector<uint8_t>& buffer) { core_->dispatchRawBuffer(buffer); }

void DataPipeline::onSourceData(std::shared_ptr<std::vector<uint8_t>> buffer) {
    core_->onSourceData(std::move(buffer));
}

void DataPipeline::setQueueLimit(std::size_t bytes) {
    MutexLock lock(core_->queueMutex);
    core_->queueLimit = bytes;
}

std::size_t DataPipeline::getQueueLimit() const {
    MutexLock lock(core_->queueMutex);
    return core_->queueLimit;
}

std::size_t DataPipeline::getQueuedBytes() const {
    MutexLock lock(core_->queueMutex);
    return core_->queuedBytes;
}

uint64_t DataPipeline::getDroppedBuffers() const { return core_->droppedBuffers.load(); }

uint64_t DataPipeline::getDroppedBytes() const { return core_->droppedBytes.load(); }

uint64_t DataPipeline::getDecodedBytes() const { return core_->decodedBytes.load(std::memory_order_acquire); }

uint64_t DataPipeline::getDispatchedEvents() const {
    return core_->dispatchedEvents.load(std::memory_order_relaxed);
}

TransferCounts DataPipeline::getSourceTransferCounts() const {
    MutexLock lock(core_->sourceMutex);
    return core_->source ? core_->source->transferCounts() : TransferCounts{};
}

DecodeAnomalies DataPipeline::getDecoderAnomalies() const {
    return core_->decoder ? core_->decoder->getAnomalies() : DecodeAnomalies{};
}

}  // namespace vantrel
