#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/base/utils/mutex.h"
#include "vantrel/hal/data_stream/object_pool.h"

namespace vantrel {

class Decoder;

// Writes a RAW file: the header, then every raw buffer handed over while
// recording, in arrival order, on a writer thread ("recording") of its own so
// that the pipeline thread only copies and queues.
//
// A recording may start anywhere in a running stream. The body then opens
// with the words that restore the state of the decoder that decoded the
// stream up to the first recorded buffer (time, row, vector base and a record
// cut by the buffer boundary), so every recorded event keeps its timestamp.
//
// The queue is bounded by the memory its copies hold; beyond the bound the
// newest buffer is dropped, counted, and each run of drops logged once. A
// failed write (a full disk, say) is logged once, the file is cut back to
// the end of the last buffer written whole, and it receives nothing more:
// it holds whole buffers only and reads back. stop() reports false when the
// file is not the complete stream.
//
// Threads: the camera's control thread calls start and stop (one at a time);
// the pipeline thread calls enqueue; the writer thread writes. mutex_ guards
// queue_, queuedBytes_, dropping_ and stopRequested_; fd_ and written_
// belong to the control thread before the writer starts and after it is
// joined, and to the writer in between.
class RawRecorder {
public:
    static constexpr std::size_t kDefaultQueueLimitBytes = std::size_t{1} << 30;

    RawRecorder() = default;
    ~RawRecorder();
    RawRecorder(const RawRecorder&) = delete;
    RawRecorder& operator=(const RawRecorder&) = delete;

    // Opens `path` (truncating it), writes `header` and starts the writer.
    // While recording: warning "Recording already started." and true, the
    // first file kept. False, with an error logged, when the file cannot be
    // opened or the header not written.
    bool start(const std::string& path, const std::string& header);
    // Writes everything queued, joins the writer and closes the file. True
    // when not recording, or when every buffer handed over reached the file;
    // false after a write error or a drop.
    bool stop();
    bool isRecording() const { return recording_.load(); }

    // Queues a copy of the bytes while recording (pipeline thread).
    // `decoder` has decoded the stream up to these bytes; for the first buffer
    // of a recording its state goes into the file first (nothing for a decoder
    // that is not an EVT 3.0 one, or none).
    void enqueue(const uint8_t* data, std::size_t size, const Decoder* decoder = nullptr);

    void setQueueLimit(std::size_t bytes);
    // Memory held by queued copies, and bytes dropped during the current or
    // last recording.
    std::size_t queuedBytes() const;
    uint64_t droppedBytes() const { return droppedBytes_.load(); }
    // Bytes dropped by every recording so far.
    uint64_t totalDroppedBytes() const { return totalDroppedBytes_.load(); }

private:
    struct Queued {
        std::shared_ptr<std::vector<uint8_t>> buffer;
        std::size_t bytes = 0;
    };

    void writerLoop();
    // Appends one buffer whole; on failure cuts the file back to where it was
    // and returns the errno.
    int append(const uint8_t* data, std::size_t size);
    void closeFile();
    // Queues a copy; false when the queue was full and the bytes were dropped.
    bool push(const uint8_t* data, std::size_t size);

    std::atomic<bool> recording_{false};
    // The next buffer handed over is the recording's first (pipeline thread takes it).
    std::atomic<bool> firstBufferDue_{false};
    std::string path_;
    int fd_ = -1;
    uint64_t written_ = 0;  // bytes in the file, all of them whole buffers
    std::thread writer_;
    std::atomic<bool> writeFailed_{false};
    std::atomic<uint64_t> droppedBytes_{0};
    std::atomic<uint64_t> totalDroppedBytes_{0};
    // Copies are recycled, so a steady stream allocates nothing.
    ObjectPool<std::vector<uint8_t>, true> copies_{0, 0};

    mutable Mutex mutex_;
    std::condition_variable condition_;
    std::deque<Queued> queue_ VANTREL_GUARDED_BY(mutex_);
    std::size_t queuedBytes_ VANTREL_GUARDED_BY(mutex_) = 0;
    std::size_t queueLimit_ VANTREL_GUARDED_BY(mutex_) = kDefaultQueueLimitBytes;
    bool dropping_ VANTREL_GUARDED_BY(mutex_) = false;
    bool stopRequested_ VANTREL_GUARDED_BY(mutex_) = false;
};

}  // namespace vantrel
