#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::test {

// Builds Cypress FX3 boot images for the firmware tests: 'C' 'Y', a control
// byte, image type 0xB0, sections of data words at load addresses, the
// terminating record with the program entry, and the checksum the boot
// loader expects (the sum of all data words).
class Fx3ImageBuilder {
public:
    static constexpr uint32_t kSystemRam = 0x40000000;

    Fx3ImageBuilder& section(uint32_t address, std::vector<uint32_t> words);
    Fx3ImageBuilder& entry(uint32_t address);
    std::vector<uint8_t> build() const;

private:
    struct Section {
        uint32_t address;
        std::vector<uint32_t> words;
    };
    std::vector<Section> sections_;
    uint32_t entry_ = kSystemRam;
};

// A well-formed image of exactly `size` bytes, pseudo-random code in sections
// of at most 8 KiB loaded one after another into system RAM. `size` is a
// multiple of 4 of at least 16, and neither 20 nor 24 (no section fits the
// bytes left); other sizes throw std::invalid_argument.
std::vector<uint8_t> fx3Image(size_t size, uint32_t seed = 7);

}  // namespace vantrel::test
