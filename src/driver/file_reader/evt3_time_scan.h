#pragma once

#include <cstdint>

#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {

// Follows the time base of an EVT 3.0 stream word by word by the decoder's own
// rule (rollovers, steps back and jumps alike) without decoding events. It
// passes over the inner words of multi-word records as the decoder does, so
// a time word is only ever one the decoder would read as such.
struct Evt3TimeScan {
    uint64_t timeBase = 0;
    bool timeLowSeen = false;
    bool timeHighSeen = false;
    // Inner words of the current record still to pass over.
    uint32_t recordWordsLeft = 0;

    bool timeKnown() const { return timeLowSeen && timeHighSeen; }

    // True when `word` is a time word the decoder reads (the time base may
    // have changed); false for any other word.
    bool step(uint16_t word) {
        if (recordWordsLeft > 0) {
            --recordWordsLeft;
            return false;
        }
        const uint16_t payload = word & 0xFFF;
        switch (word >> 12) {
        case Evt3Raw::EVT_TIME_HIGH:
            timeBase = EVT3Decoder::timeAfterHigh(timeBase, payload);
            timeHighSeen = true;
            return true;
        case Evt3Raw::EVT_TIME_LOW:
            timeBase = (timeBase & ~uint64_t{0xFFF}) | payload;
            timeLowSeen = true;
            return true;
        case Evt3Raw::VECT_12:
            recordWordsLeft = EVT3Decoder::kVectorGroupWords - 1;
            return false;
        case Evt3Raw::OTHERS:
            if ((payload & Evt3Raw::kCounterRecordSubtypeMask) == Evt3Raw::kCounterRecordSubtype) {
                recordWordsLeft = EVT3Decoder::kCounterRecordWords - 1;
            }
            return false;
        default:
            return false;
        }
    }

    // True for words that may carry pixel events (single x words and the
    // first word of a vector group), judged before step() consumes them.
    bool carriesEvents(uint16_t word) const {
        const unsigned type = word >> 12;
        return recordWordsLeft == 0 && (type == Evt3Raw::EVT_ADDR_X || type == Evt3Raw::VECT_12);
    }
};

// Reads a little-endian word from a byte buffer.
inline uint16_t wordAt(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

}  // namespace vantrel
