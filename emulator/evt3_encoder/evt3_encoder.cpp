/*
 * Turns pixel events, vector groups, trigger edges and other records into little-endian 16-bit EVT
 * 3.0 words in bytes_, mirroring the decoder's time base, row and vector base so that time, row
 * and base words go out only when the next item needs them. Event batches are split into runs
 * sharing a timestamp and row, and each run is preceded by the words it needs. Events, groups,
 * triggers and time advances pass through moveTimeTo, which rejects a decreasing timestamp.
 * appendRawWord drops the mirrored state.
 */
#include "evt3_encoder/evt3_encoder.h"

#include <algorithm>
#include <bit>
#include <random>
#include <stdexcept>

#include "vantrel/hal/data_stream/decoder.h"

namespace vantrel::emulator {

namespace {

// Bit 11 of the vector base is the polarity; masking it off leaves the base column.
constexpr uint16_t kPolarityBit = 0x800;
constexpr uint32_t kVectorColumns = 32;
// Words of a vector group, and of a group that needs a vector-base word first.
constexpr uint32_t kGroupWords = 3;
constexpr uint32_t kGroupWithBaseWords = 4;

bool isCounterSubtype(uint16_t subtype) {
    return (subtype & Evt3Raw::kCounterRecordSubtypeMask) == Evt3Raw::kCounterRecordSubtype;
}

}  // namespace

Evt3Encoder::Evt3Encoder(Evt3EncoderOptions options)
    : options_(options), timeBase_(options.initialTimeBase), lastItemTime_(options.initialTimeBase) {
    // A time-high word holds 12 bits, so a step must stay below half that range; a step of 0 would
    // never reach the target.
    if (options_.maxTimeHighStep == 0 || options_.maxTimeHighStep > 2047) {
        throw std::invalid_argument("maxTimeHighStep must be 1..2047");
    }
}

void Evt3Encoder::put(uint8_t type, uint16_t payload) {
    const uint16_t word = static_cast<uint16_t>((type << 12) | (payload & 0xFFF));
    bytes_.push_back(static_cast<uint8_t>(word & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(word >> 8));
}

void Evt3Encoder::moveTimeTo(uint64_t t) {
    if (t < lastItemTime_) throw std::invalid_argument("timestamps must not decrease");
    lastItemTime_ = t;

    // Example, with a step of 244 from base 0: t = 3,000,000 has high part 732, reached by
    // time-high words 244, 488 and 732, then a time-low word of 1728.
    const uint64_t targetHigh = t >> 12;
    uint64_t high = timeBase_ >> 12;
    if (!timeHighSent_ && high == targetHigh) {
        // Same high part as the decoder already has: the word keeps its low bits.
        put(Evt3Raw::EVT_TIME_HIGH, static_cast<uint16_t>(high & 0xFFF));
    }
    // Steps below 2048 units let the decoder tell a wrap of the 24-bit counter
    // from a step back; long gaps are crossed in several steps.
    while (high != targetHigh) {
        high += std::min<uint64_t>(targetHigh - high, options_.maxTimeHighStep);
        put(Evt3Raw::EVT_TIME_HIGH, static_cast<uint16_t>(high & 0xFFF));
        timeBase_ = high << 12;
    }
    timeHighSent_ = true;

    const uint16_t low = static_cast<uint16_t>(t & 0xFFF);
    // The first call always sends a time-low word; later calls send one only when the low 12 bits
    // change.
    if (!timeLowSent_ || (timeBase_ & 0xFFF) != low) {
        put(Evt3Raw::EVT_TIME_LOW, low);
        timeBase_ = (timeBase_ & ~uint64_t{0xFFF}) | low;
        timeLowSent_ = true;
    }
}

void Evt3Encoder::encode(const Event2D* first, const Event2D* last) {
    for (const Event2D* e = first; e != last; ++e) {
        // Every event is checked before any word is written, so a geometry error leaves the buffer
        // unchanged; x has 11 bits because bit 11 of its word is the polarity.
        if (e->x >= options_.width || e->x > 0x7FF || e->y >= options_.height || e->y > 0xFFF || e->p > 1) {
            throw std::invalid_argument("event outside the sensor geometry");
        }
    }
    while (first != last) {
        // One row at one timestamp shares its time and row words.
        const Event2D* runEnd = first + 1;
        while (runEnd != last && runEnd->t == first->t && runEnd->y == first->y) ++runEnd;
        moveTimeTo(first->t);
        moveToRow(first->y);
        encodeRow(first, runEnd);
        eventCount_ += static_cast<uint64_t>(runEnd - first);
        first = runEnd;
    }
}

void Evt3Encoder::moveToRow(uint16_t y) {
    if (rowKnown_ && row_ == y) return;
    put(Evt3Raw::EVT_ADDR_Y, y);
    row_ = y;
    rowKnown_ = true;
}

void Evt3Encoder::encodeRow(const Event2D* first, const Event2D* last) {
    while (first != last) {
        if (options_.vectorGroups && tryVectorGroup(first, last)) continue;
        put(Evt3Raw::EVT_ADDR_X, static_cast<uint16_t>(first->x | (first->p << 11)));
        ++first;
    }
}

// Encodes the events from `cursor` that fit one vector group (same polarity,
// rising columns inside one 32-column window) when that takes fewer words
// than single x words, and moves `cursor` past them.
bool Evt3Encoder::tryVectorGroup(const Event2D*& cursor, const Event2D* last) {
    // A sensor narrower than one window keeps single x words.
    if (options_.width < kVectorColumns) return false;
    const uint32_t x0 = cursor->x;
    const uint8_t polarity = cursor->p;

    // The decoder advances its vector base by 32 after every group, so a run
    // over consecutive windows needs a base word only once.
    const uint32_t storedBase = vectorBase_ & ~kPolarityBit;
    const bool continues = vectorBaseValid_ && ((vectorBase_ >> 11) & 1) == polarity && storedBase <= x0 &&
                           x0 < storedBase + kVectorColumns && storedBase + kVectorColumns <= options_.width;
    // A new window starts at the first event but is pulled left to fit: width 1280 and x0 = 1270
    // give base 1248.
    const uint32_t base = continues ? storedBase : std::min<uint32_t>(x0, options_.width - kVectorColumns);
    const uint32_t cost = continues ? kGroupWords : kGroupWithBaseWords;

    uint32_t mask = 0;
    uint32_t count = 0;
    const Event2D* e = cursor;
    // A polarity change, the window's edge or an x not above the previous one ends the group, so a
    // repeated column stops it.
    for (int previous = -1;
         e != last && e->p == polarity && e->x >= base && e->x<base + kVectorColumns&& static_cast<int>(e->x)> previous;
         ++e) {
        mask |= 1u << (e->x - base);
        previous = e->x;
        ++count;
    }
    // Each single word costs one, so a group must save a word: x 100..109 with a new base gives
    // mask 0x3FF in 4 words instead of 10.
    if (count <= cost) return false;

    putVectorGroup(base, polarity, mask, !continues);
    vectorEventCount_ += count;
    cursor = e;
    return true;
}

// The decoder advances its base by 32 after each group, polarity bit included.
void Evt3Encoder::putVectorGroup(uint32_t base, uint8_t polarity, uint32_t mask, bool needsBase) {
    if (needsBase) {
        vectorBase_ = static_cast<uint16_t>(base | (polarity << 11));
        vectorBaseValid_ = true;
        put(Evt3Raw::VECT_BASE_X, vectorBase_);
    }
    put(Evt3Raw::VECT_12, static_cast<uint16_t>(mask & 0xFFF));
    put(Evt3Raw::VECT_12, static_cast<uint16_t>((mask >> 12) & 0xFFF));
    put(Evt3Raw::VECT_8, static_cast<uint16_t>((mask >> 24) & 0xFF));
    // After a group at 100 the base is 132, so a group in that next window needs no base word.
    vectorBase_ = static_cast<uint16_t>(vectorBase_ + kVectorColumns);
}

void Evt3Encoder::encodeVectorGroup(uint64_t t, uint16_t y, uint16_t baseX, uint8_t polarity, uint32_t mask) {
    // The window must fit both the width and the 11-bit column range.
    if (mask == 0 || polarity > 1 || y >= options_.height || y > 0xFFF ||
        uint32_t{baseX} + kVectorColumns > std::min<uint32_t>(options_.width, 0x800)) {
        throw std::invalid_argument("vector group outside the sensor geometry");
    }
    moveTimeTo(t);
    moveToRow(y);
    // The base word is skipped only when the mirrored, advanced base equals baseX with this
    // polarity.
    const bool continues = vectorBaseValid_ && vectorBase_ == static_cast<uint16_t>(baseX | (polarity << 11));
    putVectorGroup(baseX, polarity, mask, !continues);
    const auto count = static_cast<uint64_t>(std::popcount(mask));
    eventCount_ += count;
    vectorEventCount_ += count;
}

void Evt3Encoder::encodeTrigger(const EventTriggerIn& trigger) {
    // The channel fills payload bits 8..11 and the edge fills bit 0.
    if (trigger.p > 1 || trigger.id > 15) throw std::invalid_argument("trigger edge or channel out of range");
    moveTimeTo(trigger.t);
    put(Evt3Raw::EXT_TRIGGER, static_cast<uint16_t>((trigger.id << 8) | trigger.p));
    ++triggerCount_;
}

void Evt3Encoder::encode(const std::vector<Event2D>& events, const std::vector<EventTriggerIn>& triggers) {
    const Event2D* next = events.data();
    const Event2D* const end = next + events.size();
    for (const EventTriggerIn& trigger : triggers) {
        const Event2D* upTo = next;
        while (upTo != end && upTo->t <= trigger.t) ++upTo;
        encode(next, upTo);
        next = upTo;
        encodeTrigger(trigger);
    }
    encode(next, end);
}

void Evt3Encoder::encodeOther(uint16_t subtype, uint64_t value) {
    put(Evt3Raw::OTHERS, subtype);
    if (!isCounterSubtype(subtype)) return;
    // The value goes out lowest 12 bits first; bits above 47 are dropped, and no time word is
    // written.
    for (int i = 0; i < 4; ++i) put(Evt3Raw::CONTINUED_12, static_cast<uint16_t>((value >> (12 * i)) & 0xFFF));
}

void Evt3Encoder::advanceTime(uint64_t t) {
    moveTimeTo(t);
}

void Evt3Encoder::appendRawWord(uint16_t word) {
    bytes_.push_back(static_cast<uint8_t>(word & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(word >> 8));
    // The raw word may change any decoder state, so the next item rewrites its time, row and
    // vector-base words.
    rowKnown_ = false;
    vectorBaseValid_ = false;
    timeHighSent_ = false;
    timeLowSent_ = false;
}

std::vector<uint8_t> Evt3Encoder::takeBytes() {
    std::vector<uint8_t> taken = std::move(bytes_);
    bytes_.clear();
    return taken;
}

std::vector<size_t> evenChunks(size_t totalBytes, size_t chunkBytes) {
    // Example: 11 bytes in chunks of 5 become 10 bytes in chunks of 4, giving 4, 4, 2.
    totalBytes &= ~size_t{1};
    chunkBytes = std::max<size_t>(2, chunkBytes & ~size_t{1});
    std::vector<size_t> sizes;
    for (size_t done = 0; done < totalBytes; done += chunkBytes)
        sizes.push_back(std::min(chunkBytes, totalBytes - done));
    return sizes;
}

std::vector<size_t> randomChunks(size_t totalBytes, size_t maxChunkBytes, uint64_t seed) {
    totalBytes &= ~size_t{1};
    std::mt19937_64 random(seed);
    // Lengths are drawn in words, so each is even; a maxChunkBytes below 4 gives only 2-byte
    // chunks, and the last chunk is clipped to what remains.
    std::uniform_int_distribution<size_t> words(1, std::max<size_t>(1, maxChunkBytes / 2));
    std::vector<size_t> sizes;
    for (size_t done = 0; done < totalBytes;) {
        const size_t size = std::min(words(random) * 2, totalBytes - done);
        sizes.push_back(size);
        done += size;
    }
    return sizes;
}

}  // namespace vantrel::emulator
