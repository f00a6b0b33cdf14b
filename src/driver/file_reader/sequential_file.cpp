/*
 * Reads synchronously. next() fills its single buffer with pread at nextOffset_ and moves past
 * what it got, so each call overwrites the chunk the previous call returned. ended_ starts true
 * and is cleared by restart() only while a file is open.
 */
#include "driver/file_reader/sequential_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "vantrel/base/logging/logger.h"

namespace vantrel {

SequentialFile::SequentialFile(std::size_t chunkBytes)
    : chunkBytes_(chunkBytes), buffer_(std::make_unique_for_overwrite<uint8_t[]>(chunkBytes)) {}

SequentialFile::~SequentialFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool SequentialFile::open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return false;
    // Reading forward: the kernel doubles its read-ahead window and keeps
    // reading ahead of us asynchronously, so a read rarely waits for the disk.
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return true;
}

void SequentialFile::restart(int64_t offset) {
    nextOffset_ = offset;
    // Without an open file, every next() returns empty.
    ended_ = fd_ < 0;
}

std::span<uint8_t> SequentialFile::next() {
    if (ended_) return {};
    const int64_t read = readChunk();
    // A short read, 0 or -1, is the last. For example, 4096-byte chunks and 100 bytes left return
    // 100, then empty.
    if (read < static_cast<int64_t>(chunkBytes_)) ended_ = true;
    if (read <= 0) return {};
    // Only bytes actually delivered advance the offset.
    nextOffset_ += read;
    return {buffer_.get(), static_cast<std::size_t>(read)};
}

int64_t SequentialFile::readChunk() {
    std::size_t filled = 0;
    while (filled < chunkBytes_) {
        const ssize_t read =
            ::pread(fd_, buffer_.get() + filled, chunkBytes_ - filled, static_cast<off_t>(nextOffset_ + filled));
        if (read == 0) break;
        if (read < 0) {
            if (errno == EINTR) continue;
            VLOG_ERROR("Failed to read raw file at byte %lld: %s", static_cast<long long>(nextOffset_ + filled),
                       std::error_code(errno, std::generic_category()).message().c_str());
            // Partial bytes before the error are still delivered.
            return filled > 0 ? static_cast<int64_t>(filled) : -1;
        }
        filled += static_cast<std::size_t>(read);
    }
    return static_cast<int64_t>(filled);
}

}  // namespace vantrel
