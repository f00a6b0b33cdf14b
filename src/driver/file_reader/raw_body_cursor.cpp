#include "driver/file_reader/raw_body_cursor.h"

namespace vantrel {

EVT3Decoder::EVT3DecoderStatus savedDecoderState(const EVT3Decoder& decoder) {
    EVT3Decoder::EVT3DecoderStatus status = decoder.getDecodeStatus();
    status[RawFileReader::kStateFlagsEntry] = decoder.getStateFlags() | RawFileReader::kStateFlagsMark;
    return status;
}

MutedDecoder::MutedDecoder(Decoder& decoder, bool muteTriggers)
    : decoder_(decoder),
      events_(std::move(decoder.eventCallback)),
      triggers_(muteTriggers ? std::move(decoder.triggerCallback) : nullptr),
      mutedTriggers_(muteTriggers) {
    decoder_.eventCallback = nullptr;
    if (mutedTriggers_) decoder_.triggerCallback = nullptr;
}

MutedDecoder::~MutedDecoder() {
    decoder_.eventCallback = std::move(events_);
    if (mutedTriggers_) decoder_.triggerCallback = std::move(triggers_);
}

RawBodyCursor::RawBodyCursor(std::ifstream& file, EVT3Decoder& decoder, const std::vector<Bookmark>& bookmarks,
                             uint64_t seedTimestamp, bool deliverTriggers)
    : file_(file),
      decoder_(decoder),
      bookmarks_(bookmarks),
      seedTimestamp_(seedTimestamp),
      deliverTriggers_(deliverTriggers) {}

void restoreDecoder(EVT3Decoder& decoder, const Bookmark& mark, uint64_t timeBase, Evt3TimeScan& scan) {
    EVT3Decoder::EVT3DecoderStatus status = mark.decodeStatus;
    const uint16_t flags = status[RawFileReader::kStateFlagsEntry] & EVT3Decoder::kStateFlagsMask;
    status[RawFileReader::kStateFlagsEntry] = 0;
    decoder.setDecodeStatus(status);
    decoder.setStateFlags(flags);
    decoder.setLastTimestamp(timeBase);
    // The first time word after a jump may look like a discontinuity.
    decoder.suppressNextTsJumpWarning(1);

    scan = Evt3TimeScan{};
    scan.timeBase = timeBase;
    scan.timeLowSeen = (flags & EVT3Decoder::kTimeLowSeen) != 0;
    scan.timeHighSeen = (flags & EVT3Decoder::kTimeHighSeen) != 0;
}

void RawBodyCursor::restore(size_t index) {
    const Bookmark& mark = bookmarks_[index];
    // The first bookmark is the body's start, where a fresh decoder begins
    // from the header's time; every other one stands on the time word that
    // made its timestamp, so decoding that word again gives the same time.
    restoreDecoder(decoder_, mark, index == 0 ? seedTimestamp_ : mark.timestamp, scan_);
    position_ = mark.filePosition;
    placeFile();
}

void RawBodyCursor::placeFile() {
    file_.clear();
    file_.seekg(position_);
}

size_t RawBodyCursor::readChunk() {
    buffer_.resize(RawFileReader::kReadChunkBytes);
    file_.read(reinterpret_cast<char*>(buffer_.data()), static_cast<std::streamsize>(buffer_.size()));
    const size_t read = static_cast<size_t>(file_.gcount());
    buffer_.resize(read);
    return read;
}

uint64_t RawBodyCursor::decodeWords(size_t firstWord, size_t endWord) {
    if (endWord <= firstWord) return 0;
    uint8_t* base = buffer_.data();
    return static_cast<uint64_t>(decoder_.decode(base + 2 * firstWord, base + 2 * endWord));
}

void RawBodyCursor::advanceToTimestamp(uint64_t t, uint64_t& events) {
    MutedDecoder muted(decoder_, !deliverTriggers_);
    for (;;) {
        const size_t read = readChunk();
        const size_t words = read / 2;
        // Events carry the time base in force at their word; the first word
        // that delivers one at or after t starts the suffix, steps back in
        // time included. A word that only may (an x word of a closed row, a
        // vector group past the width, as junk holds) is passed: the time
        // may step back below t before the next event.
        size_t from = 0;
        for (;;) {
            const size_t found = from + scan_.findEventsAtOrAfter(buffer_.data() + 2 * from, words - from, t);
            events += decodeWords(from, found);
            if (found == words) break;
            const size_t length = Evt3TimeScan::recordWords(wordAt(&buffer_[2 * found]));
            if (found + length > words && read == RawFileReader::kReadChunkBytes) {
                // The chunk cuts the record: read on from its first word.
                position_ += static_cast<int64_t>(2 * found);
                placeFile();
                from = words + 1;
                break;
            }
            if (found + length > words || deliversEvents(found, length)) {
                position_ += static_cast<int64_t>(2 * found);
                placeFile();
                return;
            }
            for (size_t i = found; i < found + length; ++i) scan_.step(wordAt(&buffer_[2 * i]));
            from = found + length;
        }
        if (from > words) continue;
        position_ += static_cast<int64_t>(2 * words);
        if (read < RawFileReader::kReadChunkBytes) return;
    }
}

bool RawBodyCursor::deliversEvents(size_t firstWord, size_t length) {
    const EVT3Decoder::EVT3DecoderStatus status = decoder_.getDecodeStatus();
    const uint16_t flags = decoder_.getStateFlags();
    if (decodeWords(firstWord, firstWord + length) == 0) return false;
    // Back to the state before the record, which the caller stops ahead of.
    decoder_.setDecodeStatus(status);
    decoder_.setStateFlags(flags);
    uint64_t timeBase = scan_.timeBase;
    decoder_.setLastTimestamp(timeBase);
    return true;
}

bool RawBodyCursor::advanceByEvents(uint64_t count, uint64_t& events) {
    if (count == 0) return true;
    MutedDecoder muted(decoder_, !deliverTriggers_);
    uint64_t passed = 0;
    for (;;) {
        const size_t read = readChunk();
        const size_t words = read / 2;
        for (size_t i = 0; i < words; ++i) {
            scan_.step(wordAt(&buffer_[2 * i]));
            passed += decodeWords(i, i + 1);
            if (passed >= count) {
                events += passed;
                position_ += static_cast<int64_t>(2 * (i + 1));
                placeFile();
                return true;
            }
        }
        position_ += static_cast<int64_t>(2 * words);
        if (read < RawFileReader::kReadChunkBytes) {
            events += passed;
            return false;
        }
    }
}

}  // namespace vantrel
