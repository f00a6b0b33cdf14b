#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

// The ".vtlidx" file that keeps a RAW file's bookmarks between opens:
// thirteen "%" text lines, a 0x00 byte, the record count (64-bit), one
// 60-byte record per bookmark and a CRC-8 over everything before it, all
// numbers little-endian. A record holds the key, the file position, the
// decoder status, the timestamp and the low 32 bits of the event index; the
// high bits follow from the order of the records.
namespace vantrel::bookmark_index {

using Bookmark = RawFileReader::Bookmark;

constexpr uint32_t kVersion = 2;
constexpr uint64_t kMaxFileBytes = 1048576000;  // 1000 MiB
constexpr size_t kRecordBytes = 60;

// The RAW file an index belongs to.
struct IndexedFile {
    std::string path;
    int64_t size = 0;
    int64_t dataStart = 0;
    EvFileInfo info;
};

// CRC-8 with polynomial 0x07, initial value 0, no reflection, no final XOR.
uint8_t crc8(const uint8_t* data, size_t size);
inline uint8_t crc8(const std::vector<uint8_t>& data) { return crc8(data.data(), data.size()); }

// The complete index file for `bookmarks`, CRC included.
std::vector<uint8_t> serialize(const std::vector<Bookmark>& bookmarks, const IndexedFile& file);

// Largest index a valid one for `file` can be: one bookmark per body word at
// most, plus the text lines.
uint64_t largestValidSize(const IndexedFile& file);

// Besides the thirteen lines of the format, the index carries keys of its own
// (readers of the format skip them): "source_mtime_ns", the RAW file's
// modification time, and "source_fingerprint", a hash of its content (see
// source_fingerprint.h). The file at `path` is read for both.
//
// Checks a complete index file against `file` and, when every test passes,
// fills `bookmarks`. Index files come from disk: nothing is trusted, nothing
// is read beyond `bytes`, and the first failed test is logged at warning
// level with a false result.
bool parse(const std::vector<uint8_t>& bytes, const IndexedFile& file, std::vector<Bookmark>& bookmarks);

}  // namespace vantrel::bookmark_index
