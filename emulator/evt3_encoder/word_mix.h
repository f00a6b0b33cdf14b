#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::emulator {

// How an EVT 3.0 stream is made up: words per type and the row words'
// following, for comparing a stream with a sensor's recordings.
struct WordMix {
    std::array<uint64_t, 16> words{};  // per word type
    uint64_t total = 0;
    // Single-pixel words right after each row word, until the next row or
    // time word: counts[n] rows had n of them (the last entry gathers n and more).
    std::array<uint64_t, 16> singlesPerRow{};
    // Row words followed by at least one vector group.
    uint64_t rowsWithVectors = 0;

    // Share of all words that have this type, 0..1.
    double share(unsigned type) const { return total == 0 ? 0.0 : static_cast<double>(words[type]) / total; }
};

// Counts the whole words of `bytes` (little-endian 16-bit words).
WordMix countWordMix(const std::vector<uint8_t>& bytes);

}  // namespace vantrel::emulator
