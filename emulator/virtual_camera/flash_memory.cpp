/*
 * Simulates a flash chip whose sectors exist only once written: an unwritten or erased sector
 * reads as all 0xFF, programming can only clear bits, and an erase leaves the chip busy for a set
 * number of status polls, during which programs are accepted but ignored.
 */
#include "virtual_camera/flash_memory.h"

namespace vantrel::emulator {

bool FlashMemory::eraseSector(uint32_t sector) {
    if (sector >= kSize / kSectorSize) return false;
    sectors_.erase(sector);
    ++erasedSectors_;
    busyPollsLeft_ = busyPollsPerErase_;
    return true;
}

bool FlashMemory::program(uint32_t offset, const uint8_t* data, size_t length) {
    // Written this way so offset plus length cannot overflow.
    if (offset > kSize || length > kSize - offset) return false;
    if (busyPollsLeft_ > 0) {
        ++ignoredPrograms_;
        return true;
    }
    for (size_t i = 0; i < length; ++i) {
        const uint32_t address = offset + static_cast<uint32_t>(i);
        auto& sector = sectors_[address / kSectorSize];
        if (sector.empty()) sector.assign(kSectorSize, 0xFF);
        // AND-ing means programming 0xF0 then 0x3C leaves 0x30 until the sector is erased.
        sector[address % kSectorSize] &= data[i];
    }
    return true;
}

bool FlashMemory::read(uint32_t offset, uint8_t* data, size_t length) const {
    if (offset > kSize || length > kSize - offset) return false;
    for (size_t i = 0; i < length; ++i) data[i] = byteAt(offset + static_cast<uint32_t>(i));
    return true;
}

bool FlashMemory::pollBusy() {
    if (busyPollsLeft_ == 0) return false;
    if (busyPollsLeft_ != kNeverReady) --busyPollsLeft_;
    return true;
}

uint8_t FlashMemory::byteAt(uint32_t offset) const {
    const auto sector = sectors_.find(offset / kSectorSize);
    return sector == sectors_.end() ? 0xFF : sector->second[offset % kSectorSize];
}

}  // namespace vantrel::emulator
