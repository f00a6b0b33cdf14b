#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"
#include "vantrel/hal/data_stream/data_transfer.h"
#include "vantrel/hal/data_stream/decoder.h"

namespace vantrel {

// Joins a raw-data source to a decoder through a queue and a processing thread
// ("pipeline"), and fans out to three kinds of callbacks: decoded pixel-event
// batches, trigger events, and the raw buffers themselves (raw-buffer callbacks
// see each buffer before any event decoded from it).
//
// The queue is bounded by the memory its buffers hold: beyond the limit the
// newest buffer is dropped, counted, and each run of drops logged once. A
// warning comes earlier, once the queue holds more than half the limit, once
// until it has drained. (The USB source hands short transfers over in buffers
// sized to their data, so the limit holds about as much data as it says.)
//
// The stream ends by itself when the source reports its end (after the buffers
// already queued are processed) or when a callback or the decoder throws; the
// error is logged, the source stopped, and the stream-end callback called.
// The owner still calls stop() to finish the run.
//
// Threads: a control thread calls start, stop, setSource, setDecoder and the
// destructor, one call at a time. Registering and unregistering are allowed
// from any thread, also from inside any callback of this pipeline. Once an
// unregister called from another thread returns, that callback is not called
// again. All callbacks run on the processing thread. A callback may call stop
// (which then returns without waiting for its own thread) or destroy the
// pipeline's owner; no callback runs after that. The source's thread only
// queues buffers.
class DataPipeline {
public:
    // Default bound of the queue: memory held by queued buffers.
    static constexpr std::size_t kDefaultQueueLimitBytes = std::size_t{256} << 20;

    DataPipeline(const std::string& name);
    ~DataPipeline();

    DataPipeline(const DataPipeline&) = delete;
    DataPipeline& operator=(const DataPipeline&) = delete;

    // Refused with a warning while running; the passed object is then dropped.
    void setSource(std::unique_ptr<DataTransfer> source);
    void setDecoder(std::unique_ptr<Decoder> decoder);
    Decoder* getDecoder() const;
    const std::string& getName() const;

    // For a live EVT 3.0 stream that each run joins wherever the source's
    // start left it: each run is decoded, and handed to the raw-buffer
    // callbacks, from its first time-high word on; the decoder keeps its time
    // base but forgets its row, vector base and cut-off record. Words before
    // that point have a time and row this run does not know. Off by default;
    // applies from the next start, and only to an EVT 3.0 decoder.
    void setJoinRunsAtTimeHigh(bool join);

    // Logs and does nothing when already running or without source or decoder.
    void start();
    // Stops the source and the processing thread; buffers still queued are
    // released unprocessed. Does nothing when not running.
    void stop();
    // Ends the stream as a failing callback does, from any thread: the
    // processing thread logs `reason`, stops the source, drops what is queued
    // and calls the stream-end callback. Nothing when not streaming.
    void abortStream(const std::string& reason);
    // Between start and stop.
    bool isRunning() const;
    // Running and the stream has not ended by itself.
    bool isStreaming() const;
    // What ended the stream by itself in the current (or last) run: the
    // source's reason ("the camera was unplugged", ...) or the failure
    // of a callback or the decoder. Empty while streaming or when the run was
    // only stopped. Any thread.
    std::string getStreamEndReason() const;
    // Whether the calling thread is this pipeline's processing thread.
    bool isProcessingThread() const;
    // Whether the calling thread is the processing thread of any pipeline.
    static bool onAnyProcessingThread();

    // The decoder's time base after the last buffer it decoded (0 while not
    // known). Readable from any thread, also while running.
    uint64_t getLastTimestamp() const;

    unsigned int registerEventCallback(std::function<void(Event2D*, Event2D*)> callback);
    unsigned int registerTriggerCallback(std::function<void(const EventTriggerIn&)> callback);
    unsigned int registerRawBufferCallback(std::function<void(const std::vector<uint8_t>&)> callback);
    // True when the id was registered.
    bool unregisterEventCallback(unsigned int id);
    bool unregisterTriggerCallback(unsigned int id);
    bool unregisterRawBufferCallback(unsigned int id);

    // Called on the processing thread when the stream ends by itself.
    void setStreamEndCallback(std::function<void()> callback);

    // Calls every callback of the kind (processing thread, or while stopped).
    void dispatchEvents(Event2D* first, Event2D* last);
    void dispatchTrigger(EventTriggerIn trigger);
    void dispatchRawBuffer(const std::vector<uint8_t>& buffer);

    // The source's new-buffer callback: queues the buffer while running.
    void onSourceData(std::shared_ptr<std::vector<uint8_t>> buffer);

    void setQueueLimit(std::size_t bytes);
    std::size_t getQueueLimit() const;
    // Memory held by the buffers waiting in the queue.
    std::size_t getQueuedBytes() const;
    // Buffers and bytes dropped because the queue was full, since construction.
    uint64_t getDroppedBuffers() const;
    uint64_t getDroppedBytes() const;
    // Totals since construction, for health reports; any thread: bytes handed
    // to the decoder and pixel events dispatched (counted per buffer and per
    // batch), the source's transfers (none without a source) and the
    // decoder's anomalies (none without a decoder; read while the decoder
    // is not being replaced).
    uint64_t getDecodedBytes() const;
    uint64_t getDispatchedEvents() const;
    TransferCounts getSourceTransferCounts() const;
    DecodeAnomalies getDecoderAnomalies() const;

private:
    struct Core;
    // Shared with the processing thread, so that the thread can finish safely
    // when a callback destroys the pipeline.
    std::shared_ptr<Core> core_;
};

}  // namespace vantrel
