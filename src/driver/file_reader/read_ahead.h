#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

namespace vantrel {

// Reads a file forward in fixed-size chunks on a thread of its own, a few
// chunks ahead of the consumer, so that copying the file out of the page cache
// (or waiting for the disk) overlaps with the consumer's decoding instead of
// adding to it. Memory is bounded: `depth` chunks, whatever the file's size.
//
// Threads: one consumer thread calls everything; the worker thread, started
// by the first next(), only reads into free slots, and only once next() was
// called since the last restart().
// mutex_ guards the members below it; a slot's bytes belong to the worker
// while it fills the slot and to the consumer from next() until the
// following next() or restart().
class ReadAhead {
public:
    // `chunkBytes` must be even, so that chunks end on 16-bit word boundaries.
    ReadAhead(std::size_t chunkBytes, std::size_t depth);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Opens the file to read from; false when it cannot be opened.
    bool open(const std::string& path);

    // Makes `offset` the next byte next() returns, dropping whatever was read
    // ahead from elsewhere.
    void restart(int64_t offset);

    // The next chunk in file order, full-sized except at the end of the file;
    // empty at the end of the file, on a read error and before the first
    // restart(). Valid until the next call to next() or restart().
    std::span<uint8_t> next();

private:
    void run();
    // Reads up to one chunk at `offset` into `slot`; the bytes read, or -1 on
    // an error.
    int64_t readChunk(std::size_t slot, int64_t offset) const;
    uint8_t* slotData(std::size_t slot) const { return storage_.get() + slot * chunkBytes_; }

    const std::size_t chunkBytes_;
    const std::size_t depth_;
    std::unique_ptr<uint8_t[]> storage_;
    int fd_ = -1;
    std::thread worker_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    // Whether next() was called since the last restart(): a seek alone reads
    // nothing ahead.
    bool demanded_ = false;
    // Bumped by restart(): a chunk read for an older generation is dropped.
    uint64_t generation_ = 0;
    // Slots in use form a ring from first_: the consumer's chunk (when held_)
    // then `queued_` filled chunks waiting for next().
    std::size_t first_ = 0;
    bool held_ = false;
    std::size_t queued_ = 0;
    // The bytes in each filled slot.
    std::unique_ptr<std::size_t[]> sizes_;
    // Where the worker reads next, and whether it reached the end (or an
    // error) there; nothing is there to read before the first restart().
    int64_t nextOffset_ = 0;
    bool ended_ = true;
};

}  // namespace vantrel
