#include "driver/file_reader/bookmark_builder.h"

#include <algorithm>

#include "driver/file_reader/raw_body_cursor.h"

namespace vantrel {

namespace {

constexpr uint64_t kNoTime = UINT64_MAX;

}  // namespace

bool seedFitsBody(uint64_t seed, int64_t bodyBytes) {
    // Times stay below 2^63: applications hold them in signed 64 bits
    // (NumPy, HDF5, Python's own arrays), where larger ones turn negative.
    constexpr uint64_t kLargestEpoch = (uint64_t{1} << 39) - 1;  // time >> 24
    const uint64_t words = static_cast<uint64_t>(std::max<int64_t>(bodyBytes, 0)) / 2;
    const uint64_t epoch = seed >> 24;
    return epoch < kLargestEpoch && words < kLargestEpoch - epoch;
}

namespace {

// Where a build starts and how far it goes.
struct BuildFrom {
    Bookmark mark;
    // The body's start, where the decoder begins fresh from the seed, or a
    // bookmark of a build, where the time is known.
    bool bodyStart = true;
    // Bookmarks wanted after the first; the build stops once it has them.
    size_t count = SIZE_MAX;
};

std::vector<Bookmark> build(std::ifstream& file, EVT3Decoder& decoder, const BuildFrom& from) {
    MutedDecoder muted(decoder, true);
    Evt3TimeScan scan;
    uint64_t seed = from.mark.timestamp;
    if (from.bodyStart) {
        decoder.reset();
        decoder.setStateFlags(0);
        decoder.setLastTimestamp(seed);
        scan.timeBase = from.mark.timestamp;
    } else {
        restoreDecoder(decoder, from.mark, from.mark.timestamp, scan);
    }
    file.clear();
    file.seekg(from.mark.filePosition);

    const int64_t start = from.mark.filePosition;
    std::vector<Bookmark> marks;
    marks.push_back({start, from.bodyStart ? savedDecoderState(decoder) : from.mark.decodeStatus,
                     from.mark.timestamp, from.mark.eventIndex});

    const uint64_t seedTimestamp = from.mark.timestamp;
    bool startKnown = !from.bodyStart;
    uint64_t lastKey = seedTimestamp;
    // Every event so far is at or before latestEventTime. Events before a
    // bookmark are earlier than its key, so a resumed build needs none of them.
    bool anyEvents = false;
    uint64_t latestEventTime = 0;
    uint64_t eventIndex = from.mark.eventIndex;
    const size_t wanted = from.count == SIZE_MAX ? SIZE_MAX : from.count + 1;

    std::vector<uint8_t> chunk(RawFileReader::kReadChunkBytes);
    int64_t chunkPosition = start;
    for (;;) {
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        const size_t read = static_cast<size_t>(file.gcount());
        const size_t words = read / 2;
        uint8_t* const bytes = chunk.data();
        size_t decodedWords = 0;

        scan.scan(bytes, words, [&](size_t i, uint64_t timeBefore, bool eventsBefore) {
            if (eventsBefore) {
                latestEventTime = anyEvents ? std::max(latestEventTime, timeBefore) : timeBefore;
                anyEvents = true;
            }
            const uint64_t time = scan.timeBase;
            if (!startKnown) {
                if (!scan.timeKnown()) return;
                startKnown = true;
                lastKey = seedTimestamp != 0 ? std::min(seedTimestamp, time) : time;
                marks.front().timestamp = lastKey;
            }
            if (time < saturatingAdd(lastKey, RawFileReader::kBookmarkPeriodUs) || time == kNoTime ||
                (anyEvents && time <= latestEventTime)) {
                return;
            }
            eventIndex += static_cast<uint64_t>(decoder.decode(bytes + 2 * decodedWords, bytes + 2 * i));
            decodedWords = i;
            marks.push_back({chunkPosition + static_cast<int64_t>(2 * i), savedDecoderState(decoder), time, eventIndex});
            lastKey = time;
        });
        if (marks.size() >= wanted) {
            marks.resize(wanted);
            file.clear();
            return marks;
        }
        eventIndex += static_cast<uint64_t>(decoder.decode(bytes + 2 * decodedWords, bytes + 2 * words));
        chunkPosition += static_cast<int64_t>(read);
        if (read < chunk.size()) break;
    }
    if (scan.eventWordSeen) {
        latestEventTime = anyEvents ? std::max(latestEventTime, scan.timeBase) : scan.timeBase;
        anyEvents = true;
    }

    if (chunkPosition > marks.back().filePosition && lastKey != kNoTime) {
        uint64_t endKey = std::max(scan.timeBase, lastKey + 1);
        if (anyEvents) endKey = std::max(endKey, saturatingAdd(latestEventTime, 1));
        marks.push_back({chunkPosition, savedDecoderState(decoder), endKey, eventIndex});
    }
    file.clear();
    return marks;
}

}  // namespace

std::vector<Bookmark> buildBookmarks(std::ifstream& file, EVT3Decoder& decoder, uint64_t seedTimestamp) {
    BuildFrom from;
    from.mark.filePosition = static_cast<int64_t>(file.tellg());
    from.mark.timestamp = seedTimestamp;
    return build(file, decoder, from);
}

namespace {

// Whether the word at `mark` is a time word that leaves its key's bits as they
// are: every bookmark but the body's first stands on the word that made its key.
bool standsOnItsTimeWord(std::ifstream& file, const Bookmark& mark) {
    uint8_t bytes[2] = {0, 0};
    file.clear();
    file.seekg(mark.filePosition);
    if (!file.read(reinterpret_cast<char*>(bytes), 2)) return false;
    const uint16_t word = wordAt(bytes);
    const uint16_t payload = word & 0xFFF;
    switch (word >> 12) {
    case Evt3Raw::EVT_TIME_HIGH: return payload == ((mark.timestamp >> 12) & 0xFFF);
    case Evt3Raw::EVT_TIME_LOW: return payload == (mark.timestamp & 0xFFF);
    default: return false;
    }
}

}  // namespace

std::vector<Bookmark> bookmarksAfter(std::ifstream& file, EVT3Decoder& decoder, const Bookmark& from, size_t count) {
    if (!standsOnItsTimeWord(file, from)) return {};
    std::vector<Bookmark> marks = build(file, decoder, {from, false, count});
    marks.erase(marks.begin());
    return marks;
}

std::vector<Bookmark> firstBookmarks(std::ifstream& file, EVT3Decoder& decoder, int64_t bodyStart,
                                     uint64_t seedTimestamp, size_t count) {
    BuildFrom from;
    from.mark.filePosition = bodyStart;
    from.mark.timestamp = seedTimestamp;
    from.count = count == 0 ? 0 : count - 1;
    return build(file, decoder, from);
}

}  // namespace vantrel
