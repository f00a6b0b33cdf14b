#include "vantrel/hal/data_stream/evt3_decoder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "hal/data_stream/evt3_decode_path.h"
#include "hal/data_stream/evt3_word_blocks.h"
#include "vantrel/base/logging/logger.h"

namespace vantrel {

using Evt3Raw::RawEvent;
using namespace evt3_detail;

namespace {

constexpr uint64_t kLowMask = 0xFFF;
constexpr uint64_t kTimeBitsMask = 0xFFFFFF;
constexpr uint64_t kJumpWarningUs = 1000000;
constexpr uint64_t kTimestampScanJumpUs = 10000000;
constexpr uint16_t kPolarityBit = 0x800;

// Per word type: all ones for a row word; the low 12 bits for a time low; 0
// for a pixel word and a value above any column otherwise.
constexpr uint64_t kRowWordMask[16] = {~uint64_t{0}, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint64_t kTimeLowWordMask[16] = {0, 0, 0, 0, 0, 0, 0xFFF, 0, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr uint32_t kNotPixelKey[16] = {0x10000, 0x10000, 0,       0x10000, 0x10000, 0x10000, 0x10000, 0x10000,
                                       0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000, 0x10000};

// Adds one to a counter that only the decoding thread writes.
inline void count(std::atomic<uint64_t>& counter) {
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Word types EVT 3.0 does not define.
constexpr bool kUndefinedWordType[16] = {false, false, false, false, false, false, false, false,
                                         false, true,  false, true,  true,  true,  false, false};

// Words the word-by-word loop takes before it hands back to the fast loop.
constexpr ptrdiff_t kWordByWordStretch = 8;

// An event is stored as two 64-bit halves: the timestamp, then x, y and p at
// their places in Event2D (padding zero): two stores per event.
static_assert(std::endian::native == std::endian::little, "events are written as little-endian halves");
static_assert(sizeof(Event2D) == 16 && offsetof(Event2D, x) == 8 && offsetof(Event2D, y) == 10 &&
                  offsetof(Event2D, p) == 12,
              "Event2D layout the decoder writes");

inline void store(Event2D* slot, uint64_t t, uint64_t position) {
    std::memcpy(reinterpret_cast<unsigned char*>(slot), &t, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(slot) + 8, &position, 8);
}

// Writes the events of a vector group (bit i of `mask`: the event {t,
// position + i}) without a branch per event: a sparse group by finding its
// set bits, a dense one by writing every column and keeping the set ones.
// Writes up to 8 slots past a sparse group's events.
inline Event2D* expandGroup(Event2D* out, uint32_t mask, uint64_t t, uint64_t position) {
    const int count = std::popcount(mask);
    if (count <= 8) {
        // A guard bit past the mask keeps the search defined once it is used up.
        uint64_t bits = uint64_t{mask} | (uint64_t{1} << 32);
        for (int slot = 0; slot < 8; ++slot) {
            store(out + slot, t, position + static_cast<uint64_t>(std::countr_zero(bits)));
            bits &= bits - 1;
        }
        return out + count;
    }
    for (uint32_t column = 0; column < 32; ++column) {
        store(out, t, position + column);
        out += (mask >> column) & 1;
    }
    return out;
}

}  // namespace

EVT3Decoder::EVT3Decoder(unsigned short width, unsigned short height)
    : width_(width), height_(height), decodePath_(static_cast<uint8_t>(decodePathForNewDecoders())) {
    static_assert(kEventBufferSpare >= static_cast<int>(kBlockSpareSlots), "room for the fast loop's extra slots");
}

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
    // A reversed range holds nothing.
    const size_t byteCount =
        end > begin ? static_cast<size_t>(static_cast<uint8_t*>(end) - static_cast<uint8_t*>(begin)) : 0;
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
    uint64_t rowBits = uint64_t{status_[Evt3Raw::EVT_ADDR_Y]} << 16;  // the row where an event's half keeps it
    uint16_t vectorBase = status_[Evt3Raw::VECT_BASE_X];
    uint16_t lastTimeLow = status_[Evt3Raw::EVT_TIME_LOW];
    // Flags as all-ones or zero masks, so that the common path needs no branch.
    uint32_t rowOpenMask = rowOpen_ ? ~0u : 0u;
    uint32_t yKindMask = yKind_ ? ~0u : 0u;
    // Non-zero when a time low went the common path since lastTimeLow was
    // written: the low bits of the time base are then its payload.
    uint64_t timeLowPending = 0;
    bool vectorValid = vectorBaseValid_;
    bool timeLowSeen = timeLowSeen_;
    Event2D* const bufferBegin = events_.data();
    Event2D* const bufferEnd = bufferBegin + kEventBufferSize;
    Event2D* out = bufferBegin + fill_;
    const bool wantTriggers = static_cast<bool>(triggerCallback);
    const uint32_t width = width_;
    const uint32_t height = height_;
    int missing = 0;

    // Row, x and time-low words make up almost all of a stream; they take the
    // common path, which has no branch per word (eight words side by side
    // where whole blocks of them come, one by one otherwise). A time low that
    // must also set the first timestamp takes the switch, as do all other types.
    bool timeLowIsCommon = true;
    auto classifyTimeLow = [&] { timeLowIsCommon = firstTimestampSet_ || !timeHighSeen_; };
    classifyTimeLow();

    auto row = [&] { return static_cast<uint16_t>(rowBits >> 16); };
    auto openRowIf = [&](bool open) { rowOpenMask = open ? ~0u : 0u; };
    auto settleTimeLow = [&] {
        if (timeLowPending != 0) {
            lastTimeLow = static_cast<uint16_t>(timeBase & kLowMask);
            timeLowSeen = true;
            timeLowPending = 0;
        }
    };
    auto saveState = [&] {
        settleTimeLow();
        timeBase_ = timeBase;
        status_[Evt3Raw::EVT_ADDR_Y] = row();
        status_[Evt3Raw::VECT_BASE_X] = vectorBase;
        status_[Evt3Raw::EVT_TIME_LOW] = lastTimeLow;
        rowOpen_ = rowOpenMask != 0;
        yKind_ = yKindMask != 0;
        vectorBaseValid_ = vectorValid;
        timeLowSeen_ = timeLowSeen;
    };
    auto deliverBuffered = [&] {
        saveState();
        const int count = static_cast<int>(out - bufferBegin);
        out = bufferBegin;
        fill_ = 0;
        addEventToBuffer(bufferBegin, bufferBegin + count);
    };

    // One row, x or time-low word. Masks looked up by type select what the
    // word changes; every word writes the next event slot, and only a pixel
    // of an open row inside the width moves past it.
    auto commonWord = [&](uint32_t word) {
        const uint32_t type = word >> 12;
        const uint64_t payload = word & 0xFFF;
        const uint64_t rowMask = kRowWordMask[type];
        const uint64_t lowMask = kTimeLowWordMask[type];
        rowBits ^= (rowBits ^ (payload << 16)) & rowMask;
        rowOpenMask ^= (rowOpenMask ^ (0u - static_cast<uint32_t>(payload < height))) & static_cast<uint32_t>(rowMask);
        yKindMask |= static_cast<uint32_t>(rowMask);
        timeBase ^= (timeBase ^ payload) & lowMask;
        timeLowPending |= lowMask;
        // Column in bits 0..10 and polarity (word bit 11) moved to bit 32.
        const uint64_t position = ((uint64_t{word} * 0x200001) & 0x1000007FFull) | rowBits;
        store(out, timeBase, position);
        // Words other than pixels get a key above any column limit.
        const uint32_t key = (word & 0x7FF) | kNotPixelKey[type];
        out += static_cast<uint32_t>(key < (width & rowOpenMask));
    };

    // The fast loop takes blocks of words side by side where the processor
    // can; it needs the row-open flag to follow from the row word, which the
    // word-by-word loop restores (a decoder state set from outside may not).
    const BlockDecoder blocks = blockDecoderFor(static_cast<DecodePath>(decodePath_));
    const BlockGeometry geometry{width, height, true};

    for (;;) {
        if (blocks != nullptr && (rowOpenMask != 0) == (yKindMask != 0 && row() < height)) {
            BlockState state{timeBase, row(), vectorBase, rowOpenMask != 0, yKindMask != 0, vectorValid, false};
            BlockGeometry fastGeometry = geometry;
            fastGeometry.timeLowFast = timeLowIsCommon;
            cur = blocks(cur, end, out, bufferEnd, state, fastGeometry);
            timeBase = state.timeBase;
            rowBits = uint64_t{state.row} << 16;
            vectorBase = state.vectorBase;
            openRowIf(state.rowOpen);
            yKindMask = state.rowWordSeen ? ~0u : 0u;
            vectorValid = state.vectorValid;
            if (state.timeLowSeen) timeLowPending = 1;
        }
        // Then word by word: common words without a branch each (each fills
        // at most one slot, so this many cannot overflow the buffer), up to
        // the next uncommon one. With a fast loop, only a short stretch.
        ptrdiff_t stretch = std::min(end - cur, bufferEnd - out);
        if (blocks != nullptr) stretch = std::min(stretch, kWordByWordStretch);
        const RawEvent* const blockEnd = cur + stretch;
        uint32_t type = 0;
        for (; cur < blockEnd; ++cur) {
            type = cur->word >> 12;
            const bool common = type == Evt3Raw::EVT_ADDR_Y || type == Evt3Raw::EVT_ADDR_X ||
                                (type == Evt3Raw::EVT_TIME_LOW && timeLowIsCommon);
            if (!common) break;
            commonWord(cur->word);
        }
        if (out == bufferEnd) {
            deliverBuffered();
            continue;
        }
        if (cur == end) break;
        if (cur == blockEnd) continue;

        const uint32_t word = cur->word;
        const uint32_t payload = word & 0xFFF;
        switch (type) {
        case Evt3Raw::EVT_TIME_LOW:
            timeLowPending = 0;
            timeBase = (timeBase & ~kLowMask) | payload;
            lastTimeLow = static_cast<uint16_t>(payload);
            timeLowSeen = true;
            firstTimestamp_ = timeBase;
            firstTimestampSet_ = true;
            classifyTimeLow();
            ++cur;
            break;
        case Evt3Raw::VECT_12: {
            if (end - cur < kVectorGroupWords) {
                missing = static_cast<int>(cur + kVectorGroupWords - end);
                goto done;
            }
            if (rowOpenMask != 0) {
                const uint32_t base = vectorBase & ~kPolarityBit;
                if (!vectorValid || base + 32 > width) {
                    vectorValid = false;
                } else {
                    const uint32_t mask = (uint32_t{cur[0].word} & 0xFFF) | ((uint32_t{cur[1].word} & 0xFFF) << 12) |
                                          ((uint32_t{cur[2].word} & 0xFF) << 24);
                    if (bufferEnd - out <= 32) deliverBuffered();
                    const uint64_t position = base | rowBits | (uint64_t{vectorBase} & kPolarityBit) << 21;
                    out = expandGroup(out, mask, timeBase, position);
                }
                vectorBase = static_cast<uint16_t>(vectorBase + 32);
            }
            cur += kVectorGroupWords;
            break;
        }
        case Evt3Raw::EVT_TIME_HIGH:
            settleTimeLow();
            timeBase_ = timeBase;
            onTimeHigh(static_cast<uint16_t>(payload));
            timeBase = timeBase_;
            classifyTimeLow();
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
            status_[Evt3Raw::EVT_ADDR_Y_CLOSE] = static_cast<uint16_t>(payload);
            yKindMask = 0;
            openRowIf(false);
            ++cur;
            break;
        case Evt3Raw::VECT_BASE_X:
            vectorBase = static_cast<uint16_t>(payload);
            vectorValid = true;
            openRowIf(yKindMask != 0 && row() < height);
            ++cur;
            break;
        default:
            // Words that only leave their payload in the status; types the
            // format does not define are counted as unusable.
            if (kUndefinedWordType[type]) {
                count(unusableWords_);
            }
            status_[type] = static_cast<uint16_t>(payload);
            openRowIf(yKindMask != 0 && row() < height);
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
        count(timeBackwards_);
        if (!swallowWarning()) VLOG_WARN("Timestamp rollback detected. new: %llu, last: %llu", n, l);
    } else if (next - last > kJumpWarningUs) {
        // The first time high sets the time base from nothing: no jump.
        if (timeHighSeen_) count(timeJumps_);
        if (next > kTimeBitsMask && !swallowWarning()) {
            VLOG_WARN("Timestamp jump detected. new: %llu, last: %llu", n, l);
        }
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
    const size_t byteCount =
        end > begin ? static_cast<size_t>(static_cast<uint8_t*>(end) - static_cast<uint8_t*>(begin)) : 0;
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

uint64_t EVT3Decoder::getLastTimestamp() {
    return timeLowSeen_ && timeHighSeen_ ? timeBase_ : 0;
}

void EVT3Decoder::setLastTimestamp(uint64_t& timestamp) {
    timeBase_ = timestamp;
}

void EVT3Decoder::suppressNextTsJumpWarning(unsigned int count) {
    suppressedWarnings_.store(count, std::memory_order_relaxed);
}

DecodeAnomalies EVT3Decoder::getAnomalies() const {
    return {timeBackwards_.load(std::memory_order_relaxed), timeJumps_.load(std::memory_order_relaxed),
            unusableWords_.load(std::memory_order_relaxed)};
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
