#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "vantrel/hal/data_stream/data_transfer.h"

namespace vantrel::emulator {

// A data source whose "device" is the caller: feed() copies bytes into a pooled
// buffer and delivers it at once, on the calling thread, as a USB source's
// transfer thread would. end() makes the source stop by itself, as an
// unplugged device does.
//
// Threads: one feeding thread calls feed and end; start and stop come from the
// pipeline's control thread (or its processing thread after a failure). As
// with a real source, no delivery is in progress once stop() has returned:
// deliveryMutex_ is held for the whole of each delivery.
class MemoryDataTransfer : public DataTransfer {
public:
    explicit MemoryDataTransfer(unsigned int bufferSize = 1u << 20, unsigned long bufferCount = 10);
    ~MemoryDataTransfer() override;

    // Throws std::runtime_error from start() when set, as a source that cannot
    // allocate its transfers does.
    void failNextStart() { failNextStart_.store(true); }

    void start() override;
    void stop() override;

    // Delivers a copy of [data, data + size) in one buffer; false (nothing
    // delivered) while the source is not running.
    bool feed(const uint8_t* data, std::size_t size);
    bool feed(const std::vector<uint8_t>& bytes) { return feed(bytes.data(), bytes.size()); }
    // Delivers `bytes` cut at the given chunk lengths; stops at the first
    // refused chunk and returns how many were delivered.
    std::size_t feedChunks(const std::vector<uint8_t>& bytes, const std::vector<std::size_t>& chunkLengths);
    // The source stops producing by itself.
    void end();

    int startCount() const { return starts_.load(); }
    int stopCount() const { return stops_.load(); }

private:
    std::mutex deliveryMutex_;
    std::atomic<bool> failNextStart_{false};
    std::atomic<int> starts_{0};
    std::atomic<int> stops_{0};
};

}  // namespace vantrel::emulator
