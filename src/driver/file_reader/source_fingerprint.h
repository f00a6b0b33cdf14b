#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A fingerprint of a RAW file's content, kept in its index so that an index
// left from another state of the file (the same size, a changed body) is not
// trusted. Small files are hashed whole. Larger ones are hashed in blocks: the
// first, the last, and blocks chosen by a random salt drawn when the index is
// written (the salt is kept beside the hash), so that which blocks count is
// not known in advance. The cost stays that of reading kSampledBlocks blocks,
// 8 MiB, whatever the file's size.
namespace vantrel::source_fingerprint {

constexpr std::size_t kBlockBytes = 65536;
constexpr std::size_t kSampledBlocks = 128;

// The salt for a new fingerprint of a file of `size` bytes: 0 when the whole
// file is hashed, a random value otherwise.
uint64_t newSalt(int64_t size);

// The fingerprint of the first `size` bytes of the file at `path` with
// `salt`; none when they cannot be read.
std::optional<uint64_t> compute(const std::string& path, int64_t size, uint64_t salt);

// The file's modification time in nanoseconds since the epoch; none when the
// file cannot be looked at.
std::optional<int64_t> modificationTimeNs(const std::string& path);

}  // namespace vantrel::source_fingerprint
