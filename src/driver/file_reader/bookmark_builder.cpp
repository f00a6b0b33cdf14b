#include "driver/file_reader/bookmark_builder.h"

#include <algorithm>

#include "driver/file_reader/raw_body_cursor.h"

namespace vantrel {

namespace {

constexpr uint64_t kNoTime = UINT64_MAX;

}  // namespace

std::vector<Bookmark> buildBookmarks(std::ifstream& file, EVT3Decoder& decoder, uint64_t seedTimestamp) {
    MutedDecoder muted(decoder, true);
    decoder.reset();
    decoder.setStateFlags(0);
    decoder.setLastTimestamp(seedTimestamp);

    const int64_t start = static_cast<int64_t>(file.tellg());
    std::vector<Bookmark> marks;
    marks.push_back({start, savedDecoderState(decoder), seedTimestamp, 0});

    Evt3TimeScan scan;
    scan.timeBase = seedTimestamp;
    bool startKnown = false;
    uint64_t lastKey = seedTimestamp;
    // Every event so far is at or before latestEventTime.
    bool anyEvents = false;
    uint64_t latestEventTime = 0;
    uint64_t eventIndex = 0;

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

}  // namespace vantrel
