/*
 * Computes a 64-bit fingerprint of a file from its size, a salt and selected 64 KiB blocks read
 * with pread. newSalt chooses the salt, and compute reproduces a hash only when given the same
 * size and salt. Files up to kWholeFileBytes have every block hashed in order with salt 0. Larger
 * files get block 0, the last block and blocks drawn from the salt by splitmix64, kSampledBlocks
 * in all. Each block's index is mixed in before its bytes, so the same bytes at another position
 * change the hash.
 */
#include "driver/file_reader/source_fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <vector>

namespace vantrel::source_fingerprint {

namespace {

// 65536 × 128 = 8 MiB. Files at or below this size are hashed whole, so a whole-file hash reads no
// more blocks than a sampled one.
constexpr uint64_t kWholeFileBytes = uint64_t{kBlockBytes} * kSampledBlocks;

// One 64-bit step of the hash: a multiply spreads each input bit over the word.
uint64_t mix(uint64_t hash, uint64_t value) {
    hash ^= value;
    hash *= 0x9E3779B97F4A7C15ull;
    return hash ^ (hash >> 32);
}

// The k-th block number drawn from the salt (splitmix64).
uint64_t drawn(uint64_t salt, uint64_t k) {
    uint64_t z = salt + (k + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

class File {
public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool isOpen() const { return fd_ >= 0; }

    // Reads exactly `size` bytes at `offset`; false on a short read or an error.
    bool readAt(uint8_t* out, size_t size, int64_t offset) const {
        while (size > 0) {
            const ssize_t got = ::pread(fd_, out, size, offset);
            if (got <= 0) return false;
            out += got;
            size -= static_cast<size_t>(got);
            offset += got;
        }
        return true;
    }

private:
    int fd_;
};

uint64_t hashBytes(uint64_t hash, const uint8_t* bytes, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word = 0;
        // Bytes are assembled little-endian by shifting, so the word does not depend on the host's
        // byte order.
        for (size_t b = 0; b < 8; ++b) word |= uint64_t{bytes[i + b]} << (8 * b);
        hash = mix(hash, word);
    }
    uint64_t tail = 0;
    for (size_t b = 0; i + b < size; ++b) tail |= uint64_t{bytes[i + b]} << (8 * b);
    // The 0 to 7 leftover bytes are mixed together with the block length in the top byte. For a
    // 10-byte block, 2 bytes are left over and 10 << 56 is folded in.
    return mix(hash, tail ^ (uint64_t{size} << 56));
}

}  // namespace

uint64_t newSalt(int64_t size) {
    // Negative sizes and whole-hashed files get salt 0, so their fingerprint needs no stored
    // randomness. Forcing the low bit to 1 on the random salt keeps a sampled salt from ever being
    // 0.
    if (size < 0 || static_cast<uint64_t>(size) <= kWholeFileBytes) return 0;
    std::random_device device;
    return (uint64_t{device()} << 32 | device()) | 1;
}

std::optional<uint64_t> compute(const std::string& path, int64_t size, uint64_t salt) {
    if (size < 0) return std::nullopt;
    File file(path);
    if (!file.isOpen()) return std::nullopt;
    const uint64_t bytes = static_cast<uint64_t>(size);
    // Rounds up to whole blocks: 100000 bytes gives 2 blocks. Size 0 gives 0 blocks, so the hash
    // then depends only on the seed, the salt and the size.
    const uint64_t blockCount = (bytes + kBlockBytes - 1) / kBlockBytes;
    // Whole files hash every block once; sampled ones the first, the last and
    // the drawn ones.
    const bool whole = bytes <= kWholeFileBytes;
    const uint64_t hashedBlocks = whole ? blockCount : kSampledBlocks;
    std::vector<uint8_t> block(kBlockBytes);
    uint64_t hash = mix(mix(0x5EED0F1A9E5ull, salt), bytes);
    for (uint64_t k = 0; k < hashedBlocks; ++k) {
        uint64_t index = k;
        // When sampling, k = 0 is the first block, k = 1 the last, and the rest are drawn modulo
        // blockCount. Draws may repeat a block, and each repeat is hashed again.
        if (!whole) index = k == 0 ? 0 : (k == 1 ? blockCount - 1 : drawn(salt, k) % blockCount);
        const int64_t offset = static_cast<int64_t>(index * kBlockBytes);
        // The last block may be short: with 100000 bytes, block 1 reads 100000 − 65536 = 34464
        // bytes.
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kBlockBytes, bytes - index * kBlockBytes));
        // A file now shorter than `size` fails here, so a truncated file yields no fingerprint
        // instead of a partial one.
        if (!file.readAt(block.data(), length, offset)) return std::nullopt;
        hash = hashBytes(mix(hash, index), block.data(), length);
    }
    return hash;
}

std::optional<int64_t> modificationTimeNs(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // Seconds times 1e9 plus the nanosecond part of the POSIX st_mtim timestamp.
    return static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
}

}  // namespace vantrel::source_fingerprint
