#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "vantrel/base/define/types.h"

namespace vantrel {

namespace Evt3Raw {

// Word types of an EVT 3.0 stream (bits 15..12 of a word).
enum EventTypes : uint8_t {
    EVT_ADDR_Y = 0x0,        // row; opens the row when below the height
    EVT_ADDR_Y_CLOSE = 0x1,  // closes the row
    EVT_ADDR_X = 0x2,        // one pixel: column in bits 10..0, polarity in bit 11
    VECT_BASE_X = 0x3,       // first column of the next vector group, polarity in bit 11
    VECT_12 = 0x4,           // 12-bit validity mask (first two words of a vector group)
    VECT_8 = 0x5,            // 8-bit validity mask (last word of a vector group)
    EVT_TIME_LOW = 0x6,      // timestamp bits 11..0
    CONTINUED_4 = 0x7,       // 4 more bits for the word before
    EVT_TIME_HIGH = 0x8,     // timestamp bits 23..12
    EXT_TRIGGER = 0xA,       // edge value in bit 0, channel in bits 11..8
    OTHERS = 0xE,            // subtype in bits 11..0
    CONTINUED_12 = 0xF,      // 12 more bits for the word before
};

// Subtypes of an OTHERS word that start a counter record.
constexpr uint16_t kCounterRecordSubtypeMask = 0xFFD;
constexpr uint16_t kCounterRecordSubtype = 0x014;

// One raw EVT 3.0 word, 16 bits, little-endian in the byte stream.
struct RawEvent {
    uint16_t word;

    constexpr uint8_t type() const { return static_cast<uint8_t>(word >> 12); }
    constexpr uint16_t payload() const { return word & 0xFFF; }
};
static_assert(sizeof(RawEvent) == 2, "a raw word is two bytes");

}  // namespace Evt3Raw

// Anomalies a decoder met in its stream since it was made.
struct DecodeAnomalies {
    uint64_t timeBackwards = 0;  // time words that moved the time base backwards
    uint64_t timeJumps = 0;      // ... forwards by more than a second
    uint64_t unusableWords = 0;  // words of types the format does not define
};

// Interface of every raw-stream decoder.
//
// One thread decodes at a time; the callbacks run on that thread, inside
// decode, and must not change the decoder's state. Only *counters is shared
// with other threads, and it is touched with atomic additions only.
class Decoder {
public:
    virtual ~Decoder() = default;

    // Decodes a whole buffer; returns the number of pixel events delivered.
    virtual int decode(std::vector<uint8_t>& buffer) = 0;
    // Decodes [begin, end), a whole number of raw words; returns the number of
    // pixel events delivered during the call.
    virtual int decode(void* begin, void* end) = 0;
    // Advances only the time base over [begin, end); returns true.
    virtual bool decodeTimestamp(void* begin, void* end) = 0;
    // The time base in microseconds, or 0 while it is not yet known.
    virtual uint64_t getLastTimestamp() = 0;
    virtual void setLastTimestamp(uint64_t& timestamp) = 0;
    virtual uint8_t getRawEventSizeBytes() const = 0;
    // Decoder-specific trigger handling; nothing here uses it.
    virtual void setCustomTriggerIn(unsigned long value) { (void)value; }
    // Do not log the next `count` timestamp-discontinuity warnings.
    virtual void suppressNextTsJumpWarning(unsigned int count) { (void)count; }
    // Totals of the anomalies met so far; callable from any thread, also
    // while another decodes. None for a decoder that does not count them.
    virtual DecodeAnomalies getAnomalies() const { return {}; }

    // Receives each batch of decoded pixel events as [first, last), pointing
    // into the decoder's storage and valid only during the call. When empty,
    // events are counted but not delivered.
    std::function<void(Event2D*, Event2D*)> eventCallback;
    // Receives every external-trigger event, after all pixel events decoded
    // before it. When empty, trigger words are skipped.
    std::function<void(const EventTriggerIn&)> triggerCallback;
    // Owned by someone else; null when nobody collects statistics.
    DecodeCounters* counters = nullptr;
};

}  // namespace vantrel
