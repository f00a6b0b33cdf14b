#include "vantrel/hal/data_stream/evt3_decoder.h"

#include <cstddef>
#include <cstring>

#include "vantrel/base/logging/logger.h"

namespace vantrel {

using Evt3Raw::RawEvent;

namespace {

constexpr uint64_t kLowMask = 0xFFF;
constexpr uint64_t kTimeBitsMask = 0xFFFFFF;
constexpr uint64_t kJumpWarningUs = 1000000;
constexpr uint64_t kTimestampScanJumpUs = 10000000;
constexpr uint16_t kPolarityBit = 0x800;

// An event is stored as two 64-bit halves: the timestamp, then x, y and p at
// their places in Event2D (padding zero). Writing halves keeps the inner loop
// to two stores per event.
static_assert(sizeof(Event2D) == 16 && offsetof(Event2D, x) == 8 && offsetof(Event2D, y) == 10 &&
                  offsetof(Event2D, p) == 12,
              "Event2D layout the decoder writes");

inline uint64_t packPosition(uint64_t x, uint64_t rowBits, uint64_t polarity) {
    return x | rowBits | (polarity << 32);
}

inline void store(Event2D* slot, uint64_t t, uint64_t position) {
    std::memcpy(reinterpret_cast<unsigned char*>(slot), &t, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(slot) + 8, &position, 8);
}

}  // namespace

EVT3Decoder::EVT3Decoder(unsigned short width, unsigned short height) : width_(width), height_(height) {}

uint64_t EVT3Decoder::timeAfterHigh(uint64_t last, uint16_t high) {
    const uint64_t lastHigh = (last >> 12) & 0xFFF;
    const uint64_t rollover = lastHigh >= uint64_t{high} + 2048 ? 1 : 0;
    uint64_t next = (((last >> 24) + rollover) << 24) | (last & kTimeBitsMask);
    if (high != lastHigh) next &= ~kLowMask;
    return (next & ~(uint64_t{0xFFF} << 12)) | (uint64_t{high} << 12);
}

int EVT3Decoder::decode(std::vector<uint8_t>& buffer) {
    if (buffer.data() == nullptr) return 0;
    uint8_t* begin = buffer.data();
    return decode(begin, begin + (buffer.size() & ~size_t{1}));
}

int EVT3Decoder::decode(void* begin, void* end) {
    const size_t byteCount = static_cast<size_t>(static_cast<uint8_t*>(end) - static_cast<uint8_t*>(begin));
    if (counters != nullptr && byteCount > 0) counters->bytes.fetch_add(byteCount, std::memory_order_relaxed);
    delivered_ = 0;

    // A trailing odd byte is not a word; it is never read.
    const RawEvent* cursor = static_cast<const RawEvent*>(begin);
    const RawEvent* const last = cursor + byteCount / sizeof(RawEvent);

    if (pendingMissing_ > 0) {
        const uint64_t available = static_cast<uint64_t>(last - cursor);
        if (pendingMissing_ > available) {
            pending_.insert(pending_.end(), cursor, last);
            pendingMissing_ -= available;
            return 0;
        }
        pending_.insert(pending_.end(), cursor, cursor + pendingMissing_);
        cursor += pendingMissing_;
        pendingMissing_ = 0;
        // Decode from a copy so that a throwing callback leaves no stale record behind.
        RawEvent record[kCounterRecordWords];
        const size_t recordWords = pending_.size();
        std::memcpy(record, pending_.data(), recordWords * sizeof(RawEvent));
        pending_.clear();
        const RawEvent* recordCursor = record;
        decodeImpl(recordCursor, record + recordWords);
    }

    const int missing = decodeImpl(cursor, last);
    if (missing > 0) {
        pending_.assign(cursor, last);
        pendingMissing_ = static_cast<uint64_t>(missing);
    }

    if (fill_ > 0) {
        const int count = fill_;
        fill_ = 0;
        addEventToBuffer(events_.data(), events_.data() + count);
    }
    return delivered_;
}

int EVT3Decoder::decodeImpl(const RawEvent*& cursor, const RawEvent* const end) {
    // State lives in locals for the whole loop and goes back to the members
    // before any callback runs (callbacks may read the time base) and at exit.
    const RawEvent* cur = cursor;
    uint64_t timeBase = timeBase_;
    uint16_t row = status_[0];
    uint16_t vectorBase = status_[3];
    bool rowOpen = rowOpen_;
    bool yKind = yKind_;
    bool vectorValid = vectorBaseValid_;
    // x words below this limit produce events: the width in an open row, else 0.
    uint32_t columnLimit = rowOpen ? width_ : 0;
    uint64_t rowBits = uint64_t{row} << 16;
    Event2D* const bufferBegin = events_.data();
    Event2D* const bufferEnd = bufferBegin + kEventBufferSize;
    Event2D* out = bufferBegin + fill_;
    const bool wantTriggers = static_cast<bool>(triggerCallback);
    int missing = 0;

    auto saveState = [&] {
        timeBase_ = timeBase;
        status_[0] = row;
        status_[3] = vectorBase;
        rowOpen_ = rowOpen;
        yKind_ = yKind;
        vectorBaseValid_ = vectorValid;
    };
    auto deliverBuffered = [&] {
        saveState();
        const int count = static_cast<int>(out - bufferBegin);
        out = bufferBegin;
        fill_ = 0;
        addEventToBuffer(bufferBegin, bufferBegin + count);
    };

    while (cur < end) {
        const uint16_t word = cur->word;
        const uint16_t payload = word & 0xFFF;
        switch (word >> 12) {
        case Evt3Raw::EVT_ADDR_X: {
            const uint32_t x = word & 0x7FF;
            store(out, timeBase, packPosition(x, rowBits, (word >> 11) & 1));
            out += x < columnLimit ? 1 : 0;
            if (out == bufferEnd) deliverBuffered();
            ++cur;
            break;
        }
        case Evt3Raw::EVT_ADDR_Y:
            row = payload;
            yKind = true;
            rowOpen = row < height_;
            columnLimit = rowOpen ? width_ : 0;
            rowBits = uint64_t{row} << 16;
            ++cur;
            break;
        case Evt3Raw::EVT_TIME_LOW:
            timeBase = (timeBase & ~kLowMask) | payload;
            status_[Evt3Raw::EVT_TIME_LOW] = payload;
            timeLowSeen_ = true;
            if (!firstTimestampSet_ && timeHighSeen_) {
                firstTimestamp_ = timeBase;
                firstTimestampSet_ = true;
            }
            ++cur;
            break;
        case Evt3Raw::VECT_12: {
            if (end - cur < kVectorGroupWords) {
                missing = static_cast<int>(cur + kVectorGroupWords - end);
                goto done;
            }
            if (rowOpen) {
                const uint32_t base = vectorBase & ~kPolarityBit;
                if (!vectorValid || base + 32 > width_) {
                    vectorValid = false;
                } else {
                    uint32_t mask = (uint32_t{cur[0].word} & 0xFFF) | ((uint32_t{cur[1].word} & 0xFFF) << 12) |
                                    ((uint32_t{cur[2].word} & 0xFF) << 24);
                    if (bufferEnd - out <= 32) deliverBuffered();
                    const uint64_t position = packPosition(base, rowBits, (vectorBase >> 11) & 1);
                    while (mask != 0) {
                        store(out, timeBase, position + static_cast<uint64_t>(__builtin_ctz(mask)));
                        ++out;
                        mask &= mask - 1;
                    }
                }
                vectorBase = static_cast<uint16_t>(vectorBase + 32);
            }
            cur += kVectorGroupWords;
            break;
        }
        case Evt3Raw::EVT_TIME_HIGH:
            timeBase_ = timeBase;
            onTimeHigh(payload);
            timeBase = timeBase_;
            ++cur;
            break;
        case Evt3Raw::EXT_TRIGGER:
            if (wantTriggers) {
                // Every pixel event decoded before the trigger reaches the
                // event callback first, whatever the edge value.
                if (out != bufferBegin) deliverBuffered();
                saveState();
                const EventTriggerIn trigger{static_cast<uint16_t>(word & 1), timeBase,
                                             static_cast<uint16_t>((word >> 8) & 0xF)};
                triggerCallback(trigger);
            }
            ++cur;
            break;
        case Evt3Raw::OTHERS:
            if ((payload & Evt3Raw::kCounterRecordSubtypeMask) == Evt3Raw::kCounterRecordSubtype) {
                if (end - cur < kCounterRecordWords) {
                    missing = static_cast<int>(cur + kCounterRecordWords - end);
                    goto done;
                }
                cur += kCounterRecordWords;
            } else {
                ++cur;
            }
            break;
        case Evt3Raw::EVT_ADDR_Y_CLOSE:
            status_[Evt3Raw::EVT_ADDR_Y_CLOSE] = payload;
            yKind = false;
            rowOpen = false;
            columnLimit = 0;
            ++cur;
            break;
        case Evt3Raw::VECT_BASE_X:
            vectorBase = payload;
            vectorValid = true;
            rowOpen = yKind && row < height_;
            columnLimit = rowOpen ? width_ : 0;
            ++cur;
            break;
        default:
            // Words that only leave their payload in the status.
            status_[word >> 12] = payload;
            rowOpen = yKind && row < height_;
            columnLimit = rowOpen ? width_ : 0;
            ++cur;
            break;
        }
    }

done:
    saveState();
    fill_ = static_cast<int>(out - bufferBegin);
    cursor = cur;
    return missing;
}

void EVT3Decoder::addEventToBuffer(Event2D* first, Event2D* last) {
    const int count = static_cast<int>(last - first);
    delivered_ += count;
    if (counters != nullptr) counters->events.fetch_add(static_cast<uint64_t>(count), std::memory_order_relaxed);
    if (eventCallback) eventCallback(first, last);
}

void EVT3Decoder::onTimeHigh(uint16_t high) {
    const uint64_t last = timeBase_;
    const uint64_t next = timeAfterHigh(last, high);
    const auto n = static_cast<unsigned long long>(next);
    const auto l = static_cast<unsigned long long>(last);
    if (next < last) {
        if (!swallowWarning()) VLOG_WARN("Timestamp rollback detected. new: %llu, last: %llu", n, l);
    } else if (next > kTimeBitsMask && next - last > kJumpWarningUs) {
        if (!swallowWarning()) VLOG_WARN("Timestamp jump detected. new: %llu, last: %llu", n, l);
    }
    timeBase_ = next;
    timeHighSeen_ = true;
}

bool EVT3Decoder::swallowWarning() {
    uint32_t toSuppress = suppressedWarnings_.load(std::memory_order_relaxed);
    while (toSuppress > 0 &&
           !suppressedWarnings_.compare_exchange_weak(toSuppress, toSuppress - 1, std::memory_order_relaxed)) {
    }
    return toSuppress > 0;
}

bool EVT3Decoder::decodeTimestamp(void* begin, void* end) {
    const RawEvent* cur = static_cast<const RawEvent*>(begin);
    const size_t byteCount = static_cast<size_t>(static_cast<uint8_t*>(end) - static_cast<uint8_t*>(begin));
    const RawEvent* const last = cur + byteCount / sizeof(RawEvent);
    for (; cur < last; ++cur) {
        const uint16_t payload = cur->payload();
        switch (cur->type()) {
        case Evt3Raw::EVT_TIME_HIGH: {
            const uint64_t next = timeAfterHigh(timeBase_, payload);
            if (next < timeBase_ || (next > kTimeBitsMask && next - timeBase_ > kTimestampScanJumpUs)) break;
            timeBase_ = next;
            timeHighSeen_ = true;
            break;
        }
        case Evt3Raw::EVT_TIME_LOW:
            timeBase_ = (timeBase_ & ~kLowMask) | payload;
            status_[Evt3Raw::EVT_TIME_LOW] = payload;
            timeLowSeen_ = true;
            break;
        default:
            break;
        }
    }
    return true;
}

uint64_t EVT3Decoder::getLastTimestamp() { return timeLowSeen_ && timeHighSeen_ ? timeBase_ : 0; }

void EVT3Decoder::setLastTimestamp(uint64_t& timestamp) { timeBase_ = timestamp; }

void EVT3Decoder::suppressNextTsJumpWarning(unsigned int count) {
    suppressedWarnings_.store(count, std::memory_order_relaxed);
}

uint64_t EVT3Decoder::getFirstTimestamp() const {
    return firstTimestampSet_ && timeLowSeen_ && timeHighSeen_ ? firstTimestamp_ : 0;
}

void EVT3Decoder::setDecodeStatus(EVT3DecoderStatus status) {
    status_ = status;
    pending_.clear();
    pendingMissing_ = 0;
}

uint16_t EVT3Decoder::getStateFlags() const {
    return static_cast<uint16_t>((timeLowSeen_ ? kTimeLowSeen : 0) | (timeHighSeen_ ? kTimeHighSeen : 0) |
                                 (yKind_ ? kRowWordSeen : 0) | (vectorBaseValid_ ? kVectorBaseValid : 0));
}

void EVT3Decoder::setStateFlags(uint16_t flags) {
    timeLowSeen_ = (flags & kTimeLowSeen) != 0;
    timeHighSeen_ = (flags & kTimeHighSeen) != 0;
    yKind_ = (flags & kRowWordSeen) != 0;
    vectorBaseValid_ = (flags & kVectorBaseValid) != 0;
    rowOpen_ = yKind_ && status_[Evt3Raw::EVT_ADDR_Y] < height_;
}

void EVT3Decoder::reset() {
    timeBase_ = 0;
    firstTimestamp_ = 0;
    firstTimestampSet_ = false;
    timeLowSeen_ = false;
    timeHighSeen_ = false;
    pending_.clear();
    pendingMissing_ = 0;
    delivered_ = 0;
    rowOpen_ = false;
    yKind_ = false;
    status_ = {};
}

}  // namespace vantrel
