/*
 * Serialises sections into the FX3 boot layout and, for tests that need an image of a given
 * length, splits that length into sections of random words. build writes the four-byte header,
 * each section as word count, address and little-endian words, then a zero-count record holding
 * the entry address and the wrapping 32-bit sum of all data words.
 */
#include "support/fx3_image_builder.h"

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>

namespace vantrel::test {

namespace {

constexpr size_t kFixedBytes = 16;    // header, terminating record, checksum
constexpr size_t kRecordBytes = 8;    // a section's length and address
// 2048 words, the 8 KiB limit per section.
constexpr size_t kMaxSectionWords = 2048;

void appendLe32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

Fx3ImageBuilder& Fx3ImageBuilder::section(uint32_t address, std::vector<uint32_t> words) {
    sections_.push_back({address, std::move(words)});
    return *this;
}

Fx3ImageBuilder& Fx3ImageBuilder::entry(uint32_t address) {
    entry_ = address;
    return *this;
}

std::vector<uint8_t> Fx3ImageBuilder::build() const {
    std::vector<uint8_t> image = {'C', 'Y', 0x1C, 0xB0};
    uint32_t checksum = 0;
    for (const Section& section : sections_) {
        appendLe32(image, static_cast<uint32_t>(section.words.size()));
        appendLe32(image, section.address);
        for (uint32_t word : section.words) {
            appendLe32(image, word);
            checksum += word;
        }
    }
    appendLe32(image, 0);
    appendLe32(image, entry_);
    appendLe32(image, checksum);
    return image;
}

std::vector<uint8_t> fx3Image(size_t size, uint32_t seed) {
    // 20 and 24 leave 4 or 8 bytes past the fixed part, less than a record plus one word; 16 gives
    // an image with no sections.
    if (size < kFixedBytes || size % 4 != 0 || size == 20 || size == 24)
        throw std::invalid_argument("no FX3 image has " + std::to_string(size) + " bytes");
    std::mt19937 random(seed);
    Fx3ImageBuilder builder;
    uint32_t address = Fx3ImageBuilder::kSystemRam;
    for (size_t left = size - kFixedBytes; left > 0;) {
        size_t words = std::min((left - kRecordBytes) / 4, kMaxSectionWords);
        // Leave either nothing or room for one more section of at least one word.
        const size_t rest = left - kRecordBytes - words * 4;
        // With 8208 bytes left, 2048 words would leave 8 bytes, too few for another section, so
        // one word moves on: 2047 words here, then a one-word section uses the last 12.
        if (rest > 0 && rest < kRecordBytes + 4) words -= (kRecordBytes + 4 - rest) / 4;
        std::vector<uint32_t> data(words);
        for (uint32_t& word : data) word = static_cast<uint32_t>(random());
        builder.section(address, std::move(data));
        // Sections are loaded back to back from kSystemRam.
        address += static_cast<uint32_t>(words * 4);
        left -= kRecordBytes + words * 4;
    }
    return builder.build();
}

}  // namespace vantrel::test
