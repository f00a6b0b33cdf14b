#pragma once

#include <cstddef>
#include <cstdint>

#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {

// a + b, or the largest time when that overflows.
inline uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Reads a little-endian word from a byte buffer.
inline uint16_t wordAt(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

// Follows the time base of an EVT 3.0 stream by the decoder's own rule
// (rollovers, steps back and jumps alike) without decoding events. It passes
// over the inner words of multi-word records as the decoder does, so a time
// or event word is only ever one the decoder reads as such.
//
// The chunk scans are the hot loops of opening and seeking: one branch per
// word that is rarely taken (time words), the rest computed without jumps.
struct Evt3TimeScan {
    uint64_t timeBase = 0;
    bool timeLowSeen = false;
    bool timeHighSeen = false;
    // Inner words of the current record still to pass over.
    uint32_t recordWordsLeft = 0;
    // A word that may carry pixel events (a single x word or a vector group)
    // came since the last time word: such events carry the current time base.
    bool eventWordSeen = false;

    bool timeKnown() const { return timeLowSeen && timeHighSeen; }

    // Passes one word; true when it was a time word (the time base may have
    // changed).
    bool step(uint16_t word) {
        const unsigned type = word >> 12;
        const bool top = recordWordsLeft == 0;
        recordWordsLeft = top ? innerWords(word) : recordWordsLeft - 1;
        eventWordSeen |= top && carriesEvents(type);
        if (!(top && isTimeWord(type))) return false;
        applyTime(word);
        return true;
    }

    // Scans words [0, count) of `bytes`. After each time word, with the time
    // base updated, calls onTimeWord(index, timeBefore, eventsBefore), where
    // eventsBefore tells whether event words carried timeBefore since the
    // previous time word.
    template <typename OnTimeWord>
    void scan(const uint8_t* bytes, size_t count, OnTimeWord&& onTimeWord) {
        for (size_t i = 0; i < count; ++i) {
            const uint16_t word = wordAt(bytes + 2 * i);
            const unsigned type = word >> 12;
            const bool top = recordWordsLeft == 0;
            recordWordsLeft = top ? innerWords(word) : recordWordsLeft - 1;
            eventWordSeen |= top & carriesEvents(type);
            if (top & isTimeWord(type)) [[unlikely]] {
                const uint64_t before = timeBase;
                const bool eventsBefore = eventWordSeen;
                eventWordSeen = false;
                applyTime(word);
                onTimeWord(i, before, eventsBefore);
            }
        }
    }

    // Words of the record that `word` begins: 3 for a vector group, the
    // counter record's length, else 1.
    static uint32_t recordWords(uint16_t word) { return innerWords(word) + 1; }

    // Scans words [0, count) of `bytes` up to the first word that may carry
    // pixel events at a time base of at least `t` and returns its index
    // (`count` when there is none); that word is not passed. "May": whether
    // it does depends on the row, the column and the vector base, which only
    // decoding tells.
    size_t findEventsAtOrAfter(const uint8_t* bytes, size_t count, uint64_t t) {
        bool reached = timeBase >= t;
        for (size_t i = 0; i < count; ++i) {
            const uint16_t word = wordAt(bytes + 2 * i);
            const unsigned type = word >> 12;
            const bool top = recordWordsLeft == 0;
            if (top & reached & carriesEvents(type)) return i;
            recordWordsLeft = top ? innerWords(word) : recordWordsLeft - 1;
            eventWordSeen |= top & carriesEvents(type);
            if (top & isTimeWord(type)) [[unlikely]] {
                eventWordSeen = false;
                applyTime(word);
                reached = timeBase >= t;
            }
        }
        return count;
    }

private:
    static bool isTimeWord(unsigned type) { return (type == Evt3Raw::EVT_TIME_HIGH) | (type == Evt3Raw::EVT_TIME_LOW); }
    static bool carriesEvents(unsigned type) { return (type == Evt3Raw::EVT_ADDR_X) | (type == Evt3Raw::VECT_12); }

    // Words that follow `word` inside its record.
    static uint32_t innerWords(uint16_t word) {
        const unsigned type = word >> 12;
        const bool counter =
            type == Evt3Raw::OTHERS && (word & Evt3Raw::kCounterRecordSubtypeMask) == Evt3Raw::kCounterRecordSubtype;
        return type == Evt3Raw::VECT_12 ? EVT3Decoder::kVectorGroupWords - 1
                                        : (counter ? EVT3Decoder::kCounterRecordWords - 1 : 0);
    }

    void applyTime(uint16_t word) {
        const uint16_t payload = word & 0xFFF;
        if ((word >> 12) == Evt3Raw::EVT_TIME_HIGH) {
            timeBase = EVT3Decoder::timeAfterHigh(timeBase, payload);
            timeHighSeen = true;
        } else {
            timeBase = (timeBase & ~uint64_t{0xFFF}) | payload;
            timeLowSeen = true;
        }
    }
};

}  // namespace vantrel
