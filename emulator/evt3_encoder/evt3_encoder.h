#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/base/define/types.h"

namespace vantrel::emulator {

struct Evt3EncoderOptions {
    uint16_t width = 1280;
    uint16_t height = 720;
    // Encode runs of events of one row, time and polarity inside a 32-column
    // window as vector groups when that takes fewer words than single x words.
    bool vectorGroups = true;
    // Largest time-base advance one time-high word may make, in units of
    // 4096 us (1..2047). The default keeps every step under one second, so the
    // decoder never warns about a jump; longer gaps get intermediate words.
    uint16_t maxTimeHighStep = 244;
    // The decoder's time base before the first word, for a stream that a
    // reader seeds with a known start time (a RAW header's start timestamp).
    uint64_t initialTimeBase = 0;
};

// Encodes pixel events, trigger edges and other records into an EVT 3.0 word
// stream (little-endian 16-bit words). It mirrors the decoder's state so that
// it writes time, row and vector-base words only when they change, and so that
// decoding the bytes gives back exactly the encoded events and triggers, in
// order, however the bytes are cut into chunks of whole words.
//
// Timestamps must not decrease from one encoded item to the next (events,
// triggers and time advances alike); an event outside the geometry or a
// decreasing timestamp throws std::invalid_argument.
// Not thread-safe: one owner.
class Evt3Encoder {
public:
    explicit Evt3Encoder(Evt3EncoderOptions options = {});

    void encode(const Event2D* first, const Event2D* last);
    void encode(const std::vector<Event2D>& events) { encode(events.data(), events.data() + events.size()); }
    // One vector group as a sensor's readout forms it: the events at columns
    // baseX + i for each set bit i of `mask`, all at time t in row y with one
    // polarity. Time, row and vector-base words go first where the decoder's
    // state needs them (the base word is left out when the decoder's base has
    // already moved on to baseX). A mask of 0, a group that does not fit the
    // width or a decreasing timestamp throws std::invalid_argument.
    void encodeVectorGroup(uint64_t t, uint16_t y, uint16_t baseX, uint8_t polarity, uint32_t mask);
    void encodeTrigger(const EventTriggerIn& trigger);
    // Events and triggers, each list in time order, merged by time; a trigger
    // goes after the events with the same timestamp.
    void encode(const std::vector<Event2D>& events, const std::vector<EventTriggerIn>& triggers);
    // An OTHERS word with a 12-bit subtype. The counter subtypes 0x014 and
    // 0x016 are followed by four continuation words carrying 48 bits of value.
    void encodeOther(uint16_t subtype, uint64_t value = 0);
    // Time words that bring the decoder's time base to `t` (as a camera's
    // periodic time-high words do while the scene is quiet).
    void advanceTime(uint64_t t);
    // One word as given, for malformed or hand-made streams. The encoder then
    // forgets what it knew of the decoder's row and vector base and rewrites
    // them (and the time words) before the next event.
    void appendRawWord(uint16_t word);

    const Evt3EncoderOptions& options() const { return options_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    // Hands over the bytes written so far; encoding continues the same stream.
    std::vector<uint8_t> takeBytes();
    // Counts since construction.
    uint64_t eventCount() const { return eventCount_; }
    uint64_t vectorEventCount() const { return vectorEventCount_; }
    uint64_t triggerCount() const { return triggerCount_; }

private:
    void put(uint8_t type, uint16_t payload);
    void moveTimeTo(uint64_t t);
    void encodeRow(const Event2D* first, const Event2D* last);
    void moveToRow(uint16_t y);
    void putVectorGroup(uint32_t base, uint8_t polarity, uint32_t mask, bool needsBase);
    bool tryVectorGroup(const Event2D*& cursor, const Event2D* last);

    Evt3EncoderOptions options_;
    std::vector<uint8_t> bytes_;

    // The decoder's state as these words leave it.
    uint64_t timeBase_;
    bool timeHighSent_ = false;
    bool timeLowSent_ = false;
    bool rowKnown_ = false;
    uint16_t row_ = 0;
    bool vectorBaseValid_ = false;
    uint16_t vectorBase_ = 0;  // with the polarity in bit 11, as the decoder keeps it
    uint64_t lastItemTime_ = 0;

    uint64_t eventCount_ = 0;
    uint64_t vectorEventCount_ = 0;
    uint64_t triggerCount_ = 0;
};

// Chunk lengths in bytes, each a whole number of words, summing to
// `totalBytes` (rounded down to whole words): equal chunks of `chunkBytes`
// (the last one shorter), or random lengths of 2..maxChunkBytes.
std::vector<size_t> evenChunks(size_t totalBytes, size_t chunkBytes);
std::vector<size_t> randomChunks(size_t totalBytes, size_t maxChunkBytes, uint64_t seed);

}  // namespace vantrel::emulator
