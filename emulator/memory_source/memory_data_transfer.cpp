/*
 * Emulates a streaming source driven by the caller. start and stop flip the atomic running_ flag
 * and count only real transitions. feed copies bytes into a buffer from createBuffer and hands it
 * to deliverBuffer while holding deliveryMutex_. end clears the flag and signals the stream end.
 * Because feed checks the flag under that mutex, and stop takes the same mutex after clearing the
 * flag, no feed is still delivering once stop returns.
 */
#include "memory_source/memory_data_transfer.h"

#include <cstring>
#include <stdexcept>

namespace vantrel::emulator {

MemoryDataTransfer::MemoryDataTransfer(unsigned int bufferSize, unsigned long bufferCount)
    : DataTransfer(bufferSize, bufferCount) {}

MemoryDataTransfer::~MemoryDataTransfer() { stop(); }

void MemoryDataTransfer::start() {
    // exchange disarms the failure, so only the next start throws, and running_ is left as it was.
    if (failNextStart_.exchange(false)) {
        throw std::runtime_error("Failed to allocate libusb transfer");
    }
    if (running_.exchange(1) == 0) {
        starts_.fetch_add(1);
    }
}

void MemoryDataTransfer::stop() {
    if (running_.exchange(0) == 1) {
        stops_.fetch_add(1);
    }
    // Locking and unlocking waits out any feed that passed its running check before the flag was
    // cleared.
    std::lock_guard<std::mutex> waitForDelivery(deliveryMutex_);
}

bool MemoryDataTransfer::feed(const uint8_t* data, std::size_t size) {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    if (running_.load() != 1) {
        return false;
    }
    Buffer buffer = createBuffer(size);
    buffer->resize(size);
    if (size > 0) {
        std::memcpy(buffer->data(), data, size);
    }
    deliverBuffer(std::move(buffer));
    return true;
}

std::size_t MemoryDataTransfer::feedChunks(const std::vector<uint8_t>& bytes,
                                           const std::vector<std::size_t>& chunkLengths) {
    std::size_t offset = 0;
    std::size_t fed = 0;
    for (std::size_t length : chunkLengths) {
        // A chunk reaching past the end of `bytes` ends the loop just as a refused feed does.
        if (offset + length > bytes.size() || !feed(bytes.data() + offset, length)) {
            break;
        }
        offset += length;
        ++fed;
    }
    return fed;
}

void MemoryDataTransfer::end() {
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    if (running_.exchange(0) == 1) {
        notifyStreamEnd();
    }
}

}  // namespace vantrel::emulator
