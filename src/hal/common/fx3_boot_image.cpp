/*
 * Validates an FX3 boot image in one forward pass. It checks the header, then sums each section's
 * data words, then finds the zero-length terminating record, the checksum and the absence of
 * trailing bytes. parse clears error_ first, and each rejection goes through fail, which stores
 * the message and returns false. error() therefore describes only the latest parse.
 */
#include "hal/common/fx3_boot_image.h"

#include <cstdio>

#include "base/utils/byte_order.h"

namespace vantrel {

namespace {

constexpr uint8_t kNormalImageWithChecksum = 0xB0;
constexpr uint8_t kControlDataFile = 0x01;  // the boot loader loads such an image but never runs it
constexpr size_t kHeaderSize = 4;
constexpr size_t kRecordHeaderSize = 8;  // length in words, address
constexpr size_t kWordSize = 4;

// Messages longer than the 160-byte buffer are cut short by snprintf.
std::string format(const char* pattern, auto... values) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

}  // namespace

bool Fx3BootImage::fail(std::string reason) {
    error_ = std::move(reason);
    return false;
}

bool Fx3BootImage::parse(const std::vector<uint8_t>& image) {
    error_.clear();

    const size_t size = image.size();
    // Sixteen bytes make the four header reads safe. Later reads are each guarded by the size -
    // offset checks.
    if (size < kMinimumSize) return fail("Image too small");
    if (image[0] != 'C' || image[1] != 'Y') return fail("Bad magic (expected 'CY')");
    if (image[3] != kNormalImageWithChecksum) return fail("Unexpected image type (expected 0xB0)");
    // Bit 0 of the control byte marks a data file.
    if (image[2] & kControlDataFile)
        return fail(format("Image marked as a data file (control byte 0x%02x): the boot loader would not run it",
                           static_cast<unsigned>(image[2])));

    uint32_t sum = 0;
    size_t sections = 0;
    size_t offset = kHeaderSize;
    while (true) {
        // offset never exceeds size, because each advance was checked first, so size - offset
        // cannot wrap.
        if (size - offset < kRecordHeaderSize)
            return fail(format("Image ends at offset 0x%zx without its terminating record", size));
        // The record of length 0 ends the sections; its address is the program entry.
        const uint32_t words = readLe32(&image[offset]);
        if (words == 0) {
            offset += kRecordHeaderSize;
            break;
        }
        // 64-bit so that a length of 2^30 words or more cannot wrap to a small size.
        const uint64_t bytes = uint64_t{words} * kWordSize;
        // Cannot wrap, since the check above guarantees 8 bytes remain.
        const size_t left = size - offset - kRecordHeaderSize;
        if (bytes > left)
            return fail(format("Section %zu at offset 0x%zx runs past the end of the image (%llu bytes, %zu left)",
                               sections + 1, offset, static_cast<unsigned long long>(bytes), left));
        offset += kRecordHeaderSize;
        // bytes is a multiple of 4, so the loop reads whole words. The uint32_t sum wraps modulo
        // 2^32, as the checksum expects.
        for (const size_t end = offset + static_cast<size_t>(bytes); offset < end; offset += kWordSize)
            sum += readLe32(&image[offset]);
        ++sections;
    }

    // A 16-byte image with no sections reaches here at offset 12, and its checksum must be 0.
    if (size - offset < kWordSize) return fail(format("Image ends at offset 0x%zx without its checksum", size));
    const uint32_t checksum = readLe32(&image[offset]);
    if (checksum != sum)
        return fail(format("Checksum 0x%08x does not match 0x%08x, the sum of the image's data words", checksum, sum));
    offset += kWordSize;
    if (offset != size)
        return fail(format("Image has %zu bytes after its checksum, from offset 0x%zx, that the boot loader never reads",
                           size - offset, offset));
    return true;
}

}  // namespace vantrel
