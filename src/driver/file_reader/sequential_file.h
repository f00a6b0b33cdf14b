#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace vantrel {

// Reads a file forward in fixed-size chunks, on the caller's thread, straight
// into one buffer of its own (no stream buffer in between). The kernel is told
// that the file is read sequentially, so its own read-ahead fetches the next
// part of the file while the caller works on the current chunk. A chunk small
// enough to stay in the processor's cache is still there when the caller
// reads it. Memory: one chunk, whatever the file's size.
//
// Threads: one thread at a time; starts none.
class SequentialFile {
public:
    // `chunkBytes` must be even, so that chunks end on 16-bit word boundaries.
    explicit SequentialFile(std::size_t chunkBytes);
    ~SequentialFile();
    SequentialFile(const SequentialFile&) = delete;
    SequentialFile& operator=(const SequentialFile&) = delete;

    // Opens the file to read from; false when it cannot be opened.
    bool open(const std::string& path);

    // Makes `offset` the next byte next() returns. Reads nothing.
    void restart(int64_t offset);

    // The next chunk in file order, full-sized except at the end of the file;
    // empty at the end of the file, on a read error and before the first
    // restart(). Valid until the next call to next() or restart().
    std::span<uint8_t> next();

private:
    // Reads up to one chunk at nextOffset_; the bytes read, or -1 on an error.
    int64_t readChunk();

    const std::size_t chunkBytes_;
    std::unique_ptr<uint8_t[]> buffer_;
    int fd_ = -1;
    int64_t nextOffset_ = 0;
    bool ended_ = true;
};

}  // namespace vantrel
