#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <vector>

#include "driver/file_reader/evt3_time_scan.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {

using Bookmark = RawFileReader::Bookmark;

// The decoder's status with its state flags in the entry decoding never
// writes: what a bookmark keeps of the decoder.
EVT3Decoder::EVT3DecoderStatus savedDecoderState(const EVT3Decoder& decoder);

// Gives `decoder` and `scan` the state kept in `mark`, with `timeBase` as the
// time base (the mark's key, or the seed at the body's start).
void restoreDecoder(EVT3Decoder& decoder, const Bookmark& mark, uint64_t timeBase, Evt3TimeScan& scan);

// Keeps pixel events (and, when asked, triggers) from reaching the decoder's
// callbacks while it lives; the decoder still counts the events.
class MutedDecoder {
public:
    explicit MutedDecoder(Decoder& decoder, bool muteTriggers = false);
    ~MutedDecoder();
    MutedDecoder(const MutedDecoder&) = delete;
    MutedDecoder& operator=(const MutedDecoder&) = delete;

private:
    Decoder& decoder_;
    std::function<void(Event2D*, Event2D*)> events_;
    std::function<void(const EventTriggerIn&)> triggers_;
    bool mutedTriggers_;
};

// Moves a decoder through a RAW body: restores it at a bookmark, then decodes
// forward to the word where a timestamp or an event count is reached, so that
// decoding continues from there exactly as a decode of the whole body would.
// Pixel events decoded on the way are counted, not delivered; triggers reach
// the decoder's trigger callback only when `deliverTriggers` is set.
//
// Works on the stream and decoder it is given, from one thread.
class RawBodyCursor {
public:
    // `seedTimestamp` is the time base a fresh decoder starts the body with
    // (the header's start timestamp).
    RawBodyCursor(std::ifstream& file, EVT3Decoder& decoder, const std::vector<Bookmark>& bookmarks,
                  uint64_t seedTimestamp, bool deliverTriggers);

    // Restores bookmarks[index]: file position, decoder state and time base.
    void restore(size_t index);

    // Decodes up to the first word that may carry pixel events at a time base
    // of at least `t` and stops before it, adding the events passed to
    // `events`; every event before the cursor is then earlier than `t` (from
    // a bookmark at or before `t`). Stops at the end of the body when no such
    // word follows.
    void advanceToTimestamp(uint64_t t, uint64_t& events);

    // Decodes word by word until `count` more events were delivered and stops
    // after that word: after the whole record when the count is reached inside
    // a multi-word record. False when the body ends first.
    bool advanceByEvents(uint64_t count, uint64_t& events);

    int64_t position() const { return position_; }
    // The time base the events at the cursor carry.
    uint64_t timeBase() const { return scan_.timeBase; }
    const EVT3Decoder& decoder() const { return decoder_; }

private:
    // Reads the next chunk at the cursor into buffer_; its size in bytes.
    size_t readChunk();
    uint64_t decodeWords(size_t firstWord, size_t endWord);
    // Whether the record of `length` words at `firstWord` of the chunk
    // delivers pixel events. When it does, the decoder is put back to where
    // it stood before the record; when not, the record is decoded.
    bool deliversEvents(size_t firstWord, size_t length);
    void placeFile();

    std::ifstream& file_;
    EVT3Decoder& decoder_;
    const std::vector<Bookmark>& bookmarks_;
    const uint64_t seedTimestamp_;
    const bool deliverTriggers_;
    Evt3TimeScan scan_;
    int64_t position_ = 0;
    std::vector<uint8_t> buffer_;
};

}  // namespace vantrel
