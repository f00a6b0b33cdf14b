/*
 * Re-checks bookmarks by decoding the RAW body again, and counts the events before a body
 * position. Both decoding functions mute the decoder's callbacks with MutedDecoder, set the
 * decoder at a bookmark with restoreDecoder, then read in chunks of
 * RawFileReader::kReadChunkBytes. They clear the stream flags before seeking and again on return,
 * because reading to the end of the file sets them.
 */
#include "driver/file_reader/bookmark_check.h"

#include <algorithm>

#include "driver/file_reader/raw_body_cursor.h"

namespace vantrel {

bool decoderStandsOn(const Bookmark& mark, const EVT3Decoder& decoder, uint64_t eventsBefore, const uint8_t* word) {
    if (eventsBefore != mark.eventIndex || savedDecoderState(decoder) != mark.decodeStatus) return false;
    if (word == nullptr) return true;
    if (!decoder.getPendingRecord().empty()) return false;
    // The decoder has not yet read the bookmark's word, so that word is applied here to the
    // current time base to get the key the bookmark should carry.
    const uint16_t value = wordAt(word);
    const uint16_t payload = value & 0xFFF;
    switch (value >> 12) {
    case Evt3Raw::EVT_TIME_HIGH: return EVT3Decoder::timeAfterHigh(decoder.getTimeBase(), payload) == mark.timestamp;
    // For example, a time base of 0x12345 and a payload of 0xABC give 0x12ABC.
    case Evt3Raw::EVT_TIME_LOW: return ((decoder.getTimeBase() & ~uint64_t{0xFFF}) | payload) == mark.timestamp;
    default: return false;
    }
}

bool bookmarksHoldFrom(std::ifstream& file, EVT3Decoder& decoder, const std::vector<Bookmark>& marks, size_t from,
                       uint64_t seedTimestamp) {
    if (from >= marks.size()) return false;
    if (from + 1 == marks.size()) return true;
    MutedDecoder muted(decoder, true);
    Evt3TimeScan unused;
    const Bookmark& start = marks[from];
    // The first bookmark's key may be earlier than the seed, so for it the decoder restarts from
    // the seed.
    restoreDecoder(decoder, start, from == 0 ? seedTimestamp : start.timestamp, unused);
    file.clear();
    file.seekg(start.filePosition);

    uint64_t events = start.eventIndex;
    size_t next = from + 1;
    int64_t chunkPosition = start.filePosition;
    std::vector<uint8_t> chunk(RawFileReader::kReadChunkBytes);
    for (;;) {
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        const size_t read = static_cast<size_t>(file.gcount());
        uint8_t* const bytes = chunk.data();
        size_t decoded = 0;
        // Every bookmark inside this chunk, the end one aside.
        while (next + 1 < marks.size() && marks[next].filePosition < chunkPosition + static_cast<int64_t>(read)) {
            const size_t offset = static_cast<size_t>(marks[next].filePosition - chunkPosition);
            events += static_cast<uint64_t>(decoder.decode(bytes + decoded, bytes + offset));
            decoded = offset;
            // The bookmark's two-byte word must lie within the bytes actually read.
            if (offset + 2 > read || !decoderStandsOn(marks[next], decoder, events, bytes + offset)) {
                file.clear();
                return false;
            }
            ++next;
        }
        events += static_cast<uint64_t>(decoder.decode(bytes + decoded, bytes + read));
        chunkPosition += static_cast<int64_t>(read);
        if (read < chunk.size()) break;
    }
    file.clear();
    // Every inner bookmark must have been met, decoding must have ended exactly at the end
    // bookmark's position, and the final state must match that bookmark.
    return next + 1 == marks.size() && chunkPosition == marks.back().filePosition &&
           decoderStandsOn(marks.back(), decoder, events, nullptr);
}

uint64_t eventsBeforePosition(std::ifstream& file, EVT3Decoder& decoder, const std::vector<Bookmark>& marks,
                              int64_t position, uint64_t seedTimestamp) {
    if (marks.empty() || position <= marks.front().filePosition) return 0;
    // With marks at 100, 5000 and 9000 and a position of 6000, upper_bound stops at 9000, so
    // decoding starts at 5000 and covers 1000 bytes. The early return above keeps index from going
    // negative.
    const auto after = std::upper_bound(marks.begin(), marks.end(), position, [](int64_t value, const Bookmark& mark) {
        return value < mark.filePosition;
    });
    const size_t index = static_cast<size_t>(after - marks.begin()) - 1;
    const Bookmark& start = marks[index];
    MutedDecoder muted(decoder, true);
    Evt3TimeScan unused;
    restoreDecoder(decoder, start, index == 0 ? seedTimestamp : start.timestamp, unused);
    file.clear();
    file.seekg(start.filePosition);
    uint64_t events = start.eventIndex;
    std::vector<uint8_t> chunk(RawFileReader::kReadChunkBytes);
    for (int64_t left = position - start.filePosition; left > 0;) {
        // Reads are capped by the bytes left, so decoding stops exactly at position.
        const auto size = static_cast<std::streamsize>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
        file.read(reinterpret_cast<char*>(chunk.data()), size);
        const auto read = file.gcount();
        events += static_cast<uint64_t>(decoder.decode(chunk.data(), chunk.data() + read));
        if (read < size) break;
        left -= read;
    }
    file.clear();
    return events;
}

}  // namespace vantrel
