#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// Checks a Cypress FX3 boot image the way the FX3 boot loader reads it, so
// that an image which would not boot is refused before the flash is erased:
//
//   'C' 'Y' <control byte> <image type 0xB0>
//   sections: <length in 32-bit words> <load address> <data words>...
//   terminating record: <length 0> <program entry address>
//   <checksum: sum of every section's data words, modulo 2^32>
//
// All fields are little-endian 32-bit words. Every byte of the file must be
// part of that layout: bytes after the checksum are never booted, so a file
// carrying them is not an image the boot loader would read as a whole.
class Fx3BootImage {
public:
    static constexpr size_t kMinimumSize = 16;  // header, terminating record, checksum

    // True when the image would boot; otherwise false with the reason in error().
    bool parse(const std::vector<uint8_t>& image);

    const std::string& error() const { return error_; }

private:
    bool fail(std::string reason);

    std::string error_;
};

}  // namespace vantrel
