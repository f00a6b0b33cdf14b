#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace vantrel::emulator {

// The serial NOR flash behind the camera's updater: 16 MiB, erased in sectors
// of 64 KiB to 0xFF, programmed in pages (programming only clears bits, as
// real flash does, so writing without erasing shows in a verify). After an
// erase the status reports "busy" for a number of status reads. Not
// thread-safe: the camera's lock guards it.
class FlashMemory {
public:
    static constexpr uint32_t kSize = 16u << 20;
    static constexpr uint32_t kSectorSize = 65536;
    static constexpr uint32_t kPageSize = 256;
    // Busy polls meaning "never ready".
    static constexpr unsigned kNeverReady = ~0u;

    // False (nothing erased) for a sector beyond the flash.
    bool eraseSector(uint32_t sector);
    // Programs `length` bytes at `offset`; false when it runs past the end.
    // Ignored while busy, as the chip ignores commands while it erases.
    bool program(uint32_t offset, const uint8_t* data, size_t length);
    bool read(uint32_t offset, uint8_t* data, size_t length) const;
    // One status read: true while busy.
    bool pollBusy();

    void setBusyPollsPerErase(unsigned polls) { busyPollsPerErase_ = polls; }
    unsigned erasedSectors() const { return erasedSectors_; }
    unsigned ignoredPrograms() const { return ignoredPrograms_; }

private:
    uint8_t byteAt(uint32_t offset) const;

    std::map<uint32_t, std::vector<uint8_t>> sectors_;  // sectors never written read 0xFF
    unsigned busyPollsPerErase_ = 2;
    unsigned busyPollsLeft_ = 0;
    unsigned erasedSectors_ = 0;
    unsigned ignoredPrograms_ = 0;
};

}  // namespace vantrel::emulator
