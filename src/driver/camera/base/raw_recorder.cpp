/*
 * Records a raw stream to a file without blocking the pipeline. start opens the file, writes the
 * header directly, resets the shared queue state and launches writerLoop. enqueue, on the pipeline
 * thread, puts EVT3 resume words before the first buffer and then calls push, which copies each
 * buffer into a deque bounded by the memory it holds. writerLoop drains that deque outside the
 * lock through append. stop ends the recording, joins the writer before closing the file, and
 * reports whether every buffer reached the disk.
 */
#include "driver/camera/base/raw_recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hal/data_stream/evt3_resume_words.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {

// Joins the writer, since destroying a joinable std::thread terminates the program.
RawRecorder::~RawRecorder() { stop(); }

bool RawRecorder::start(const std::string& path, const std::string& header) {
    // A second start ignores its path and header and keeps writing the first file.
    if (recording_.load()) {
        VLOG_WARN("Recording already started.");
        return true;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        VLOG_ERROR("Failed to open output file: %s", path.c_str());
        return false;
    }
    path_ = path;
    // Reset before the header goes out, so the header counts as a whole buffer and a later cut
    // never reaches into it.
    written_ = 0;
    // Written through at once, so that a disk that refuses data fails here already.
    if (append(reinterpret_cast<const uint8_t*>(header.data()), header.size()) != 0) {
        closeFile();
        VLOG_ERROR("Failed to write file header: %s", path.c_str());
        return false;
    }
    writeFailed_.store(false);
    droppedBytes_.store(0);
    {
        // Nothing left from an earlier recording may reach this file.
        MutexLock lock(mutex_);
        queue_.clear();
        queuedBytes_ = 0;
        dropping_ = false;
        stopRequested_ = false;
        // Set before recording_, under the same lock, so the first buffer enqueue accepts is
        // always the one that takes the resume words.
        firstBufferDue_.store(true);
        recording_.store(true);
    }
    writer_ = std::thread(&RawRecorder::writerLoop, this);
    return true;
}

bool RawRecorder::stop() {
    if (!recording_.load() && !writer_.joinable()) {
        return true;
    }
    {
        MutexLock lock(mutex_);
        // push checks recording_ under this same mutex, so nothing can be queued after this point.
        recording_.store(false);
        stopRequested_ = true;
    }
    // The writer drains every queued buffer before it looks at stopRequested_ and returns.
    condition_.notify_all();
    if (writer_.joinable()) {
        writer_.join();
    }
    {
        MutexLock lock(mutex_);
        queue_.clear();
        queuedBytes_ = 0;
    }
    // A close error counts too, unless a write error has already been logged.
    bool complete = !writeFailed_.load() && droppedBytes_.load() == 0;
    if (fd_ >= 0) {
        const int closed = ::close(fd_);
        // errno is read right after close, before anything else can change it.
        const int error = errno;
        fd_ = -1;
        if (closed != 0 && !writeFailed_.load()) {
            VLOG_ERROR("Failed to write recording file %s: %s", path_.c_str(), std::strerror(error));
            complete = false;
        }
    }
    if (droppedBytes_.load() > 0) {
        VLOG_ERROR("Recording %s is missing %llu bytes dropped while its queue was full", path_.c_str(),
                   static_cast<unsigned long long>(droppedBytes_.load()));
    }
    return complete;
}

void RawRecorder::enqueue(const uint8_t* data, std::size_t size, const Decoder* decoder) {
    if (!recording_.load() || size == 0) {
        return;
    }
    if (firstBufferDue_.exchange(false)) {
        // The recording starts wherever the stream is: the words before this
        // buffer that set the decoder's state are not in the file.
        if (const auto* evt3 = dynamic_cast<const EVT3Decoder*>(decoder)) {
            std::vector<uint8_t> state;
            appendEvt3ResumeWords(*evt3, state);
            // When the state words are dropped, this buffer is dropped with them, because its
            // words would decode without that state.
            if (!state.empty() && !push(state.data(), state.size())) {
                return;
            }
        }
    }
    push(data, size);
}

bool RawRecorder::push(const uint8_t* data, std::size_t size) {
    auto copy = copies_.acquire(size);
    // The bound counts the memory a copy holds: a recycled copy far larger
    // than the data would make a queue of small buffers look full.
    if (copy->capacity() / 2 > size) {
        copy->clear();
        copy->shrink_to_fit();
    }
    copy->resize(size);
    std::memcpy(copy->data(), data, size);
    const std::size_t bytes = copy->capacity();
    bool accepted = false;
    bool firstDrop = false;
    std::size_t queued = 0;
    {
        MutexLock lock(mutex_);
        // Checked again under the lock, because stop can run between enqueue's check and this
        // point.
        if (!recording_.load()) {
            return false;
        }
        // An empty queue always accepts, so a single buffer larger than queueLimit_ still gets
        // through.
        if (!queue_.empty() && queuedBytes_ + bytes > queueLimit_) {
            firstDrop = !dropping_;
            dropping_ = true;
            queued = queuedBytes_;
            droppedBytes_.fetch_add(size);
            totalDroppedBytes_.fetch_add(size);
        } else {
            dropping_ = false;
            queuedBytes_ += bytes;
            queue_.push_back({std::move(copy), bytes});
            accepted = true;
        }
    }
    if (accepted) {
        condition_.notify_one();
    } else if (firstDrop) {
        VLOG_WARN("Recording queue is full (%zu bytes): dropping data until it drains", queued);
    }
    return accepted;
}

void RawRecorder::writerLoop() {
    setThreadName("recording");
    MutexLock lock(mutex_);
    for (;;) {
        // The predicate covers spurious wakeups and a notify that arrives before the wait starts.
        condition_.wait(lock.native(), [this]() VANTREL_REQUIRES(mutex_) { return !queue_.empty() || stopRequested_; });
        while (!queue_.empty()) {
            Queued item = std::move(queue_.front());
            queue_.pop_front();
            queuedBytes_ -= item.bytes;
            // The lock is released during the disk write, so push never waits on I/O.
            lock.unlock();
            // After a failure, buffers are still popped and released but no longer written, so the
            // file keeps only whole buffers.
            if (!writeFailed_.load()) {
                if (const int error = append(item.buffer->data(), item.buffer->size()); error != 0) {
                    writeFailed_.store(true);
                    VLOG_ERROR("Failed to write recording file %s: %s", path_.c_str(), std::strerror(error));
                }
            }
            item.buffer.reset();
            lock.lock();
        }
        // Checked only once the queue is empty, so every buffer queued before stop is handled.
        if (stopRequested_) {
            return;
        }
    }
}

int RawRecorder::append(const uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 for a nonzero count is reported as ENOSPC.
        const int error = n < 0 ? errno : ENOSPC;
        // A buffer cut short would end the file in the middle of a word.
        if (done > 0 && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) {
            VLOG_ERROR("Cannot cut %s back to its last whole buffer: %s", path_.c_str(), std::strerror(errno));
        }
        return error;
    }
    written_ += size;
    return 0;
}

void RawRecorder::closeFile() {
    // The close result is ignored here; this path is used only when the header write fails.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void RawRecorder::setQueueLimit(std::size_t bytes) {
    MutexLock lock(mutex_);
    queueLimit_ = bytes;
}

std::size_t RawRecorder::queuedBytes() const {
    MutexLock lock(mutex_);
    return queuedBytes_;
}

}  // namespace vantrel
