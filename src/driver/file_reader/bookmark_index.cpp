/*
 * Writes and reads the index file that keeps a RAW file's bookmarks. serialize builds the text
 * lines, a NUL separator, the record count, one fixed-size record per bookmark and a trailing
 * CRC-8. parse walks the same layout back. It checks the CRC, finds the separator, and tests the
 * text fields against the RAW file's size, sensor and serial number. It then decodes the records
 * and tests them for consistency, and only at the end compares the modification time and content
 * fingerprint, which read the RAW file. The helpers below handle little-endian encoding, strict
 * decimal parsing and splitting "% key value" lines, and both directions use them.
 */
#include "driver/file_reader/bookmark_index.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "driver/file_reader/source_fingerprint.h"
#include "vantrel/base/logging/logger.h"

namespace vantrel::bookmark_index {

namespace {

constexpr const char* kFirstLine = "% Vantrel Index File (.vtlidx)";
constexpr size_t kStatusEntries = std::tuple_size_v<EVT3Decoder::EVT3DecoderStatus>;
// Text lines of the longest accepted source path and serial number, and the rest.
constexpr uint64_t kLargestTextBytes = 2 * 65536 + 4096;
// At most this many pixel events per word: a vector group of three words
// carries 32.
constexpr uint64_t kMostEventsPerThreeWords = 32;

// Line breaks and NUL bytes would end a text line or the text part early.
std::string oneLine(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; }, ' ');
    return text;
}

template <typename T>
void putLittleEndian(std::vector<uint8_t>& out, T value) {
    // Writes the value's bytes lowest first, whatever the host's byte order; signed values pass
    // through uint64_t, so an int64_t is written in two's complement.
    for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

template <typename T>
T getLittleEndian(const uint8_t* in) {
    uint64_t value = 0;
    // Rebuilds the value from the lowest byte up, reading sizeof(T) bytes, so the caller must have
    // that many in range.
    for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t{in[i]} << (8 * i);
    return static_cast<T>(value);
}

// Strict decimal: digits only, no sign, no blanks, in range.
template <typename T>
std::optional<T> toNumber(const std::string& text) {
    T value{};
    const char* end = text.data() + text.size();
    // from_chars accepts a minus sign for signed types, so signs are rejected here to keep the
    // form strict; empty text, trailing characters and out-of-range values also give nullopt.
    if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    auto [last, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || last != end) return std::nullopt;
    return value;
}

// "salt hash", both in hexadecimal.
std::string fingerprintText(uint64_t salt, uint64_t hash) {
    char text[40];
    // Each value is padded to 16 hex digits, so the text is always 33 characters, the exact form
    // parseFingerprint requires.
    std::snprintf(text, sizeof text, "%016llx %016llx", static_cast<unsigned long long>(salt),
                  static_cast<unsigned long long>(hash));
    return text;
}

std::optional<std::pair<uint64_t, uint64_t>> parseFingerprint(const std::string& text) {
    uint64_t salt = 0;
    uint64_t hash = 0;
    const char* end = text.data() + text.size();
    // The form is exactly 16 hex digits, one blank, then 16 hex digits, and each half must be
    // consumed to its end.
    if (text.size() != 33 || text[16] != ' ') return std::nullopt;
    if (std::from_chars(text.data(), text.data() + 16, salt, 16).ptr != text.data() + 16) return std::nullopt;
    if (std::from_chars(text.data() + 17, end, hash, 16).ptr != end) return std::nullopt;
    return std::make_pair(salt, hash);
}

using TextFields = std::map<std::string, std::string>;

// "% key value" lines; a later line with the same key wins.
TextFields parseText(const uint8_t* text, size_t size) {
    TextFields fields;
    size_t start = 0;
    while (start < size) {
        size_t end = start;
        while (end < size && text[end] != '\n') ++end;
        std::string line(reinterpret_cast<const char*>(text + start), end - start);
        // Lines not of the form "% key value" are skipped, such as "% end", which has no value. A
        // last line without a newline still counts.
        if (line.size() > 2 && line[0] == '%' && line[1] == ' ') {
            size_t blank = line.find(' ', 2);
            if (blank != std::string::npos) fields[line.substr(2, blank - 2)] = line.substr(blank + 1);
        }
        start = end + 1;
    }
    return fields;
}

template <typename T>
std::optional<T> field(const TextFields& fields, const char* key) {
    auto it = fields.find(key);
    if (it == fields.end()) return std::nullopt;
    // A missing or malformed field gives nullopt, which never equals a number, so every equality
    // check on it fails.
    return toNumber<T>(it->second);
}

bool recordsAreConsistent(const std::vector<Bookmark>& marks, const IndexedFile& file, const TextFields& fields) {
    const Bookmark& first = marks.front();
    const Bookmark& last = marks.back();
    // The first bookmark opens the body with no events before it.
    if (first.filePosition != file.dataStart || first.eventIndex != 0) return false;
    // The body starts with a fresh decoder.
    EVT3Decoder::EVT3DecoderStatus fresh{};
    fresh[RawFileReader::kStateFlagsEntry] = RawFileReader::kStateFlagsMark;
    if (first.decodeStatus != fresh) return false;
    // A single bookmark means an empty body; otherwise the last bookmark must sit exactly at the
    // end of the file.
    if (marks.size() == 1 ? file.size != file.dataStart : last.filePosition != file.size) return false;
    // This follows the builder's rule: the first key is the seed or an earlier known time base,
    // never later, unless the header's start is 0.
    if (file.info.startTimestamp != 0 && first.timestamp > file.info.startTimestamp) return false;
    for (size_t i = 0; i < marks.size(); ++i) {
        const Bookmark& mark = marks[i];
        uint16_t flags = mark.decodeStatus[RawFileReader::kStateFlagsEntry];
        // The mark flag must be set, and no flag outside it and the decoder's own mask may be set.
        if ((flags & RawFileReader::kStateFlagsMark) == 0 ||
            (flags & ~(RawFileReader::kStateFlagsMark | EVT3Decoder::kStateFlagsMask)) != 0) {
            return false;
        }
        if (i == 0) continue;
        const Bookmark& previous = marks[i - 1];
        if (mark.filePosition <= previous.filePosition || mark.timestamp <= previous.timestamp) return false;
        // Counts grow, and by no more than the words between can carry.
        const uint64_t words = static_cast<uint64_t>(mark.filePosition - previous.filePosition) / 2;
        if (mark.eventIndex < previous.eventIndex ||
            (mark.eventIndex - previous.eventIndex) / kMostEventsPerThreeWords > words / 3 + 1) {
            return false;
        }
        bool isEnd = i + 1 == marks.size();
        // Every bookmark other than the end one lies inside the file, on a word boundary counted
        // from the body's start.
        if (!isEnd && (mark.filePosition >= file.size || (mark.filePosition - file.dataStart) % 2 != 0)) return false;
    }
    // The summary lines must agree with the records, and a missing or malformed line fails.
    return field<uint64_t>(fields, "end_timestamp") == last.timestamp &&
           field<uint64_t>(fields, "total_events") == last.eventIndex &&
           field<uint64_t>(fields, "bookmark_count") == marks.size();
}

}  // namespace

uint8_t crc8(const uint8_t* data, size_t size) {
    uint8_t crc = 0;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::vector<uint8_t> serialize(const std::vector<Bookmark>& bookmarks, const IndexedFile& file) {
    // An empty list writes zeros for the summary values.
    const uint64_t startTimestamp = bookmarks.empty() ? 0 : bookmarks.front().timestamp;
    const uint64_t endTimestamp = bookmarks.empty() ? 0 : bookmarks.back().timestamp;
    const uint64_t totalEvents = bookmarks.empty() ? 0 : bookmarks.back().eventIndex;
    std::string text;
    text += std::string(kFirstLine) + "\n";
    text += "% index_version " + std::to_string(kVersion) + "\n";
    text += "% source_file " + oneLine(file.path) + "\n";
    text += "% source_size " + std::to_string(file.size) + "\n";
    text += "% serial_number " + oneLine(file.info.serialNumber) + "\n";
    text += "% sensor_width " + std::to_string(file.info.width) + "\n";
    text += "% sensor_height " + std::to_string(file.info.height) + "\n";
    text += "% start_timestamp " + std::to_string(startTimestamp) + "\n";
    text += "% end_timestamp " + std::to_string(endTimestamp) + "\n";
    text += "% total_events " + std::to_string(totalEvents) + "\n";
    text += "% bookmark_count " + std::to_string(bookmarks.size()) + "\n";
    text += "% bookmark_period_us " + std::to_string(RawFileReader::kBookmarkPeriodUs) + "\n";
    // Keys of our own, which readers of the format skip.
    if (auto modified = source_fingerprint::modificationTimeNs(file.path)) {
        text += "% source_mtime_ns " + std::to_string(*modified) + "\n";
    }
    // A fresh salt is drawn on each write and stored beside the hash, so parse can recompute the
    // hash with the same salt.
    const uint64_t salt = source_fingerprint::newSalt(file.size);
    if (auto hash = source_fingerprint::compute(file.path, file.size, salt)) {
        text += "% source_fingerprint " + fingerprintText(salt, *hash) + "\n";
    }
    text += "% end\n";

    std::vector<uint8_t> out(text.begin(), text.end());
    // The 10 bytes are the separator, the 8-byte count and the CRC.
    out.reserve(out.size() + 10 + bookmarks.size() * kRecordBytes);
    // The NUL ends the text part, and oneLine keeps NULs out of the text lines.
    out.push_back(0);
    putLittleEndian<uint64_t>(out, bookmarks.size());
    for (const Bookmark& mark : bookmarks) {
        putLittleEndian<uint64_t>(out, mark.timestamp);
        putLittleEndian<int64_t>(out, mark.filePosition);
        for (uint16_t entry : mark.decodeStatus) putLittleEndian<uint16_t>(out, entry);
        // The timestamp is written twice, as key and as timestamp, and parse rejects an index
        // where the two differ.
        putLittleEndian<uint64_t>(out, mark.timestamp);
        // Only the low 32 bits are kept; parse recovers the rest from the order of the records.
        putLittleEndian<uint32_t>(out, static_cast<uint32_t>(mark.eventIndex));
    }
    // The CRC covers every byte before it, the text part included.
    out.push_back(crc8(out));
    return out;
}

uint64_t largestValidSize(const IndexedFile& file) {
    const uint64_t bodyWords = static_cast<uint64_t>(std::max<int64_t>(file.size - file.dataStart, 0)) / 2;
    // This allows one record per body word plus two. For example, a 1000-byte body has 500 words:
    // 135168 + 10 + 502 * 60 = 165298 bytes.
    const uint64_t byWords = kLargestTextBytes + 10 + (bodyWords + 2) * kRecordBytes;
    return std::min(byWords, kMaxFileBytes);
}

bool parse(const std::vector<uint8_t>& bytes, const IndexedFile& file, std::vector<Bookmark>& bookmarks) {
    if (bytes.size() < 2) {
        VLOG_WARN("Index file too small to contain CRC");
        return false;
    }
    const size_t contentSize = bytes.size() - 1;
    // The CRC is checked first, so no field of a damaged file is acted on.
    if (crc8(bytes.data(), contentSize) != bytes.back()) {
        VLOG_WARN("Index file CRC mismatch — file may be corrupted");
        return false;
    }
    // The search stops before the CRC byte, so the first NUL among the covered bytes ends the
    // text.
    const uint8_t* separator = static_cast<const uint8_t*>(std::memchr(bytes.data(), 0, contentSize));
    if (!separator) {
        VLOG_WARN("Index file has no record section");
        return false;
    }
    const size_t textSize = static_cast<size_t>(separator - bytes.data());
    const TextFields fields = parseText(bytes.data(), textSize);

    if (field<uint32_t>(fields, "index_version") != kVersion) {
        VLOG_WARN("Index version mismatch (expected %u). Rebuilding.", kVersion);
        return false;
    }
    if (field<uint64_t>(fields, "source_size") != static_cast<uint64_t>(file.size)) {
        VLOG_WARN("Index source_size mismatch — raw file has changed");
        return false;
    }
    if (field<int32_t>(fields, "sensor_width") != file.info.width) {
        VLOG_WARN("Index sensor_width mismatch");
        return false;
    }
    if (field<int32_t>(fields, "sensor_height") != file.info.height) {
        VLOG_WARN("Index sensor_height mismatch");
        return false;
    }
    auto serial = fields.find("serial_number");
    // The serial number is compared in the same oneLine form that serialize wrote.
    if (serial == fields.end() || serial->second != oneLine(file.info.serialNumber)) {
        VLOG_WARN("Index serial_number mismatch");
        return false;
    }
    if (field<uint64_t>(fields, "bookmark_period_us") != RawFileReader::kBookmarkPeriodUs) {
        VLOG_WARN("Index bookmark period mismatch");
        return false;
    }

    // Separator, count, records; the count must fit what is there exactly.
    const size_t recordsStart = textSize + 1 + 8;
    // This keeps the 8-byte count read below from running past the content.
    if (recordsStart > contentSize) {
        VLOG_WARN("Index record count does not match its size");
        return false;
    }
    const uint64_t count = getLittleEndian<uint64_t>(separator + 1);
    const uint64_t recordBytes = contentSize - recordsStart;
    // Dividing first keeps count * kRecordBytes from overflowing, because a huge count fails the
    // middle test before the product is formed. A count of zero fails, since an index holds at
    // least the body's first bookmark.
    if (count == 0 || count > recordBytes / kRecordBytes || count * kRecordBytes != recordBytes) {
        VLOG_WARN("Index record count does not match its size");
        return false;
    }

    std::vector<Bookmark> marks(count);
    const uint8_t* record = bytes.data() + recordsStart;
    uint64_t eventIndex = 0;
    bool keysMatch = true;
    for (Bookmark& mark : marks) {
        const uint64_t key = getLittleEndian<uint64_t>(record);
        mark.filePosition = getLittleEndian<int64_t>(record + 8);
        // The fixed offsets 16 and 48 leave 32 bytes, sixteen 16-bit entries, for the status.
        for (size_t i = 0; i < kStatusEntries; ++i) mark.decodeStatus[i] = getLittleEndian<uint16_t>(record + 16 + 2 * i);
        mark.timestamp = getLittleEndian<uint64_t>(record + 48);
        // Only the low 32 bits are stored: the count passed 2^32 whenever
        // they went down.
        const uint32_t low = getLittleEndian<uint32_t>(record + 56);
        // Adds the distance, modulo 2^32, from the running count's low bits to the stored low
        // bits. From 0xFFFFFFF0, a stored 0x10 adds 0x20 and gives 0x100000010. This recovers the
        // count only while consecutive records differ by fewer than 2^32 events.
        eventIndex += static_cast<uint32_t>(low - static_cast<uint32_t>(eventIndex));
        mark.eventIndex = eventIndex;
        keysMatch = keysMatch && key == mark.timestamp;
        record += kRecordBytes;
    }
    // The duplicate timestamp copies are checked before consistency, so the consistency tests see
    // records whose two copies agree.
    if (!keysMatch || !recordsAreConsistent(marks, file, fields)) {
        VLOG_WARN("Index bookmarks are not consistent with the raw file");
        return false;
    }
    // Last, as they cost the most: the same size is not the same content.
    // The modification time, then the content itself; an index without them
    // (another writer's) is rebuilt.
    if (field<int64_t>(fields, "source_mtime_ns") != source_fingerprint::modificationTimeNs(file.path)) {
        VLOG_WARN("Index source_mtime mismatch — raw file has changed");
        return false;
    }
    auto fingerprint = fields.find("source_fingerprint");
    auto stored = fingerprint == fields.end() ? std::nullopt : parseFingerprint(fingerprint->second);
    // The hash is recomputed with the stored salt over the RAW file's current content and must
    // equal the stored one.
    if (!stored || source_fingerprint::compute(file.path, file.size, stored->first) != stored->second) {
        VLOG_WARN("Index source_fingerprint mismatch — raw file has changed");
        return false;
    }
    // bookmarks is left untouched on every failed test and is filled only here.
    bookmarks = std::move(marks);
    return true;
}

}  // namespace vantrel::bookmark_index
