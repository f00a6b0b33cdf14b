/*
 * A bounded producer–consumer ring where next() releases the slot it handed out last time, starts
 * the worker on first demand and waits for a queued chunk. run() fills the slot just past the
 * queue with the lock released, then publishes it under mutex_. restart() bumps the generation and
 * resets the ring, so a read still in flight is thrown away when it returns. Both sides wait on
 * the one condition variable changed_ with different predicates, so every change calls notify_all.
 */
#include "driver/file_reader/read_ahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vantrel/base/logging/logger.h"

namespace vantrel {

// Slots lie back to back in storage_, slot i at i * chunkBytes; their bytes start uninitialized
// because pread fills each one before it is queued.
ReadAhead::ReadAhead(std::size_t chunkBytes, std::size_t depth)
    : chunkBytes_(chunkBytes),
      depth_(depth),
      storage_(std::make_unique_for_overwrite<uint8_t[]>(chunkBytes * depth)),
      sizes_(std::make_unique<std::size_t[]>(depth)) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // The join waits out any pread in flight, so the descriptor is closed only after the worker
    // can no longer use it.
    if (worker_.joinable()) worker_.join();
    if (fd_ >= 0) ::close(fd_);
}

bool ReadAhead::open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    // Sequential reading: let the kernel read ahead of us, too.
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

void ReadAhead::restart(int64_t offset) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++generation_;
        demanded_ = false;
        first_ = 0;
        held_ = false;
        queued_ = 0;
        nextOffset_ = offset;
        // With no file open, next() returns empty at once and never starts the worker.
        ended_ = fd_ < 0;
    }
    changed_.notify_all();
}

std::span<uint8_t> ReadAhead::next() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (held_) {
        // This frees the chunk returned last time, e.g. first_ 2 with depth 3 wraps to 0.
        first_ = (first_ + 1) % depth_;
        held_ = false;
    }
    demanded_ = true;
    // The worker never exits before destruction, so it is started at most once and serves every
    // later restart().
    if (!worker_.joinable() && !ended_) worker_ = std::thread(&ReadAhead::run, this);
    changed_.notify_all();
    changed_.wait(lock, [this] { return queued_ > 0 || ended_; });
    // Reached only when ended_ is set and nothing is queued; held_ stays false, so the next call
    // frees nothing.
    if (queued_ == 0) return {};
    --queued_;
    held_ = true;
    return {slotData(first_), sizes_[first_]};
}

void ReadAhead::run() {
    setThreadName("raw read ahead");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] {
            return stopping_ || (demanded_ && !ended_ && (held_ ? 1 : 0) + queued_ < depth_);
        });
        if (stopping_) return;
        // The consumer only moves chunks from the queue to its hand and back
        // to free, so this slot stays the free one after the queue.
        const std::size_t slot = (first_ + (held_ ? 1 : 0) + queued_) % depth_;
        const uint64_t generation = generation_;
        const int64_t offset = nextOffset_;
        lock.unlock();
        const int64_t read = readChunk(slot, offset);
        lock.lock();
        // Nothing is queued and nextOffset_ keeps restart()'s value, so the slot is simply
        // refilled.
        if (generation != generation_) continue;  // restarted meanwhile
        if (read > 0) {
            sizes_[slot] = static_cast<std::size_t>(read);
            ++queued_;
            nextOffset_ += read;
        }
        // E.g. chunkBytes 4096 and a final read of 1000 queue 1000 bytes and then end; a read of 0
        // or -1 ends without queuing.
        if (read < static_cast<int64_t>(chunkBytes_)) ended_ = true;
        changed_.notify_all();
    }
}

int64_t ReadAhead::readChunk(std::size_t slot, int64_t offset) const {
    uint8_t* data = slotData(slot);
    std::size_t filled = 0;
    while (filled < chunkBytes_) {
        const ssize_t read = ::pread(fd_, data + filled, chunkBytes_ - filled, static_cast<off_t>(offset + filled));
        if (read == 0) break;
        if (read < 0) {
            if (errno == EINTR) continue;
            VLOG_ERROR("Failed to read raw file at byte %lld: %s", static_cast<long long>(offset + filled),
                       std::error_code(errno, std::generic_category()).message().c_str());
            // Bytes read before the error are still returned; being short, they end the stream.
            return filled > 0 ? static_cast<int64_t>(filled) : -1;
        }
        filled += static_cast<std::size_t>(read);
    }
    return static_cast<int64_t>(filled);
}

}  // namespace vantrel
