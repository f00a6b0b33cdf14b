#pragma once

// The side-by-side decoding of EVT 3.0 words with x86 vector instructions,
// shared by the files that compile it for one instruction set each. It sits
// in an unnamed namespace on purpose: every such file gets its own copy, built
// with its own instructions, and the linker never mixes the copies up (an
// AVX2 copy standing in for the SSE4.2 one would fault on older processors).
// Only those files include it. The small helpers are always inlined: called
// out of line they would take their registers through the stack.

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "hal/data_stream/evt3_word_blocks.h"

namespace vantrel::evt3_detail {
namespace {

constexpr uint64_t kLowBits = 0xFFF;
// A word type that no word has: time lows then leave the fast loop.
constexpr int kNoType = 0x7F;

// An event is written as two 64-bit halves: the timestamp, then x, y and p at
// their places in Event2D (the padding zero).
static_assert(std::endian::native == std::endian::little, "events are written as little-endian halves");
static_assert(sizeof(Event2D) == 16 && offsetof(Event2D, x) == 8 && offsetof(Event2D, y) == 10 &&
                  offsetof(Event2D, p) == 12,
              "Event2D layout the decoder writes");

[[gnu::always_inline]] inline void storeEvent(Event2D* slot, uint64_t t, uint64_t position) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(slot),
                     _mm_set_epi64x(static_cast<long long>(position), static_cast<long long>(t)));
}

// Byte offsets at which the lanes of an eight-lane group are written so that
// the kept ones end up packed (a lane that is not kept is overwritten by the
// next one), and the number kept, for each 8-bit mask of kept lanes.
struct LanePacking {
    uint8_t offset[8];
    uint8_t count;
};
constexpr std::array<LanePacking, 256> kLanePacking = [] {
    std::array<LanePacking, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        uint8_t kept = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            table[mask].offset[lane] = static_cast<uint8_t>(kept * sizeof(Event2D));
            kept = static_cast<uint8_t>(kept + ((mask >> lane) & 1));
        }
        table[mask].count = kept;
    }
    return table;
}();

// The first n of eight 16-bit lanes set.
constexpr std::array<std::array<int16_t, 8>, 9> kPrefixLanes = [] {
    std::array<std::array<int16_t, 8>, 9> table{};
    for (int n = 0; n <= 8; ++n) {
        for (int lane = 0; lane < n; ++lane) table[n][lane] = -1;
    }
    return table;
}();

// Carries the last marked lane's value forward into the unmarked lanes after
// it (a scan in three steps). Returns the marks of the lanes that have a
// marked lane at or before them; `values` must be 0 in unmarked lanes.
[[gnu::always_inline]] inline __m128i carryForward(__m128i& values, __m128i marks) {
    __m128i shifted = _mm_slli_si128(values, 2);
    values = _mm_or_si128(values, _mm_andnot_si128(marks, shifted));
    marks = _mm_or_si128(marks, _mm_slli_si128(marks, 2));
    shifted = _mm_slli_si128(values, 4);
    values = _mm_or_si128(values, _mm_andnot_si128(marks, shifted));
    marks = _mm_or_si128(marks, _mm_slli_si128(marks, 4));
    shifted = _mm_slli_si128(values, 8);
    values = _mm_or_si128(values, _mm_andnot_si128(marks, shifted));
    return _mm_or_si128(marks, _mm_slli_si128(marks, 8));
}

[[gnu::always_inline]] inline __m128i lastLaneToAll(__m128i v) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
}

[[gnu::always_inline]] inline __m128i lanesOfType(__m128i types, int type) {
    return _mm_cmpeq_epi16(types, _mm_set1_epi16(static_cast<int16_t>(type)));
}

// One bit per 16-bit lane of two lane masks: a's in bits 0..7, b's in 8..15.
[[gnu::always_inline]] inline uint32_t laneBits(__m128i a, __m128i b) {
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
}

// Writes the single-pixel events of the lanes in `kept` at `out`, packed, and
// returns the slot after them. `time` and `position` are the event halves of
// the eight lanes, two lanes per register.
[[gnu::always_inline]] inline void storeAt(unsigned char* base, uint8_t offset, __m128i event) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(base + offset), event);
}

// (The stores are spelled out lane by lane: a loop over the registers, or a
// helper the compiler does not inline, puts them on the stack.)
[[gnu::always_inline]] inline Event2D* storeLanes(Event2D* out, uint32_t kept, const __m128i (&time)[4], const __m128i (&position)[4]) {
    const LanePacking& packing = kLanePacking[kept];
    unsigned char* base = reinterpret_cast<unsigned char*>(out);
    storeAt(base, packing.offset[0], _mm_unpacklo_epi64(time[0], position[0]));
    storeAt(base, packing.offset[1], _mm_unpackhi_epi64(time[0], position[0]));
    storeAt(base, packing.offset[2], _mm_unpacklo_epi64(time[1], position[1]));
    storeAt(base, packing.offset[3], _mm_unpackhi_epi64(time[1], position[1]));
    storeAt(base, packing.offset[4], _mm_unpacklo_epi64(time[2], position[2]));
    storeAt(base, packing.offset[5], _mm_unpackhi_epi64(time[2], position[2]));
    storeAt(base, packing.offset[6], _mm_unpacklo_epi64(time[3], position[3]));
    storeAt(base, packing.offset[7], _mm_unpackhi_epi64(time[3], position[3]));
    return out + packing.count;
}

// Writes the events of a vector group: bit i of `mask` is the event
// {t, position + i}. A sparse group (most are) is written by finding its set
// bits, a dense one by packing all 32 columns; neither has a branch per event.
// Writes up to 8 slots past a sparse group's events.
inline Event2D* expandGroup(Event2D* out, uint32_t mask, uint64_t t, uint64_t position) {
    const int count = std::popcount(mask);
    const __m128i first = _mm_set_epi64x(static_cast<long long>(position), static_cast<long long>(t));
    if (count <= 8) {
        // A guard bit past the mask keeps the search defined once it is used up.
        uint64_t bits = uint64_t{mask} | (uint64_t{1} << 32);
        for (int slot = 0; slot < 8; ++slot) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + slot),
                             _mm_add_epi64(first, _mm_set_epi64x(std::countr_zero(bits), 0)));
            bits &= bits - 1;
        }
        return out + count;
    }
    unsigned char* base = reinterpret_cast<unsigned char*>(out);
    for (int chunk = 0; chunk < 4; ++chunk) {
        const LanePacking& packing = kLanePacking[(mask >> (8 * chunk)) & 0xFF];
        for (int lane = 0; lane < 8; ++lane) {
            storeAt(base, packing.offset[lane], _mm_add_epi64(first, _mm_set_epi64x(8 * chunk + lane, 0)));
        }
        base += packing.count * sizeof(Event2D);
    }
    return reinterpret_cast<Event2D*>(base);
}

// A vector group found in a block: where it starts, its columns and events.
struct Group {
    uint32_t lane;
    uint32_t mask;   // 0 when it decodes to nothing
    uint32_t base;   // first column with the polarity in bit 11
};

// The vector groups of a block, in order, with the vector base they leave.
// `starts` has a bit at each group's first lane, `bases` at each vector-base
// lane, `pixels` at each single-pixel lane that makes an event; `open` says
// per lane whether the row is open. A group in a closed row changes nothing;
// in an open row it decodes when the base is valid and the 32 columns fit the
// width (else the base turns invalid), and the base moves on by 32 either way.
// `room` is the free slots of the buffer before the block.
struct BlockGroups {
    Group group[11];  // a group takes three lanes: at most ten in thirty-two
    uint32_t count;
    uint32_t events;
    uint32_t vectorBase;
    uint32_t vectorValid;
    uint32_t fits;  // every group found more than 32 free slots
};

// Fills `found` (filled in place: copying it would cost more than finding it).
// The payloads are read from the block's words in memory (a copy of the
// register would make each read wait on a wide store).
inline void findGroups(BlockGroups& found, uint32_t starts, uint32_t bases, uint32_t pixels, uint32_t open,
                       const RawEvent* words, uint32_t vectorBase, uint32_t vectorValid, uint32_t width,
                       ptrdiff_t room) {
    auto payload = [words](uint32_t lane) { return static_cast<uint32_t>(words[lane].word & 0xFFF); };
    found.count = 0;
    found.events = 0;
    found.fits = 1;
    uint32_t seenUpTo = 0;  // lanes below this one were read
    auto below = [](uint32_t lane) { return static_cast<uint32_t>((uint64_t{1} << lane) - 1); };
    for (; starts != 0; starts &= starts - 1) {
        const uint32_t lane = static_cast<uint32_t>(std::countr_zero(starts));
        const uint32_t newBases = bases & below(lane) & ~below(seenUpTo);
        if (newBases != 0) {
            vectorBase = payload(31 - static_cast<uint32_t>(std::countl_zero(newBases)));
            vectorValid = 1;
        }
        Group& group = found.group[found.count++];
        group = Group{lane, 0, vectorBase};
        if (((open >> lane) & 1) != 0) {
            // The base's bits above the polarity stay: past 0xFFF no group fits.
            if (vectorValid == 0 || (vectorBase & ~0x800u) + 32 > width) {
                vectorValid = 0;
            } else {
                group.mask = payload(lane) | (payload(lane + 1) << 12) | ((payload(lane + 2) & 0xFF) << 24);
                const ptrdiff_t before = std::popcount(pixels & below(lane)) + found.events;
                found.fits &= room - before > 32 ? 1 : 0;
                found.events += static_cast<uint32_t>(std::popcount(group.mask));
            }
            vectorBase = (vectorBase + 32) & 0xFFFF;
        }
        seenUpTo = lane + 3;
    }
    const uint32_t lateBases = bases & ~below(seenUpTo);
    if (lateBases != 0) {
        vectorBase = payload(31 - static_cast<uint32_t>(std::countl_zero(lateBases)));
        vectorValid = 1;
    }
    found.vectorBase = vectorBase;
    found.vectorValid = vectorValid;
}

// Hands the loop's state back: what the last block left, with the row open
// exactly when its row word was a y address below the height.
inline void leaveState(BlockState& state, const BlockGeometry& geometry, uint16_t row, uint64_t timeBase,
                       uint32_t vectorBase, bool vectorValid, bool rowWordSeen, bool timeLowSeen) {
    state.row = row;
    state.rowOpen = rowWordSeen && row < std::min<uint32_t>(geometry.height, 0x1000);
    state.timeBase = timeBase;
    state.vectorBase = static_cast<uint16_t>(vectorBase);
    state.vectorValid = vectorValid;
    state.rowWordSeen = rowWordSeen;
    state.timeLowSeen = timeLowSeen;
}

// How many lanes of a block the fast loop may take when the buffer fills
// within it or a group finds 32 free slots or fewer: those up to the pixel
// that fills the buffer, or up to the group, where the word-by-word loop
// delivers. `pixels` has a bit per lane that makes an event; `room` is the
// free slots before the block (above 0).
inline uint32_t lanesBeforeDelivery(const BlockGroups& groups, uint32_t pixels, uint32_t taken, ptrdiff_t room) {
    auto below = [](uint32_t lane) { return static_cast<uint32_t>((uint64_t{1} << lane) - 1); };
    ptrdiff_t filled = 0;
    uint32_t from = 0;
    for (uint32_t g = 0; g <= groups.count; ++g) {
        const uint32_t to = g < groups.count ? groups.group[g].lane : taken;
        uint32_t segment = pixels & below(to) & ~below(from);
        if (filled + std::popcount(segment) >= room) {
            for (ptrdiff_t k = filled + 1; k < room; ++k) segment &= segment - 1;
            return static_cast<uint32_t>(std::countr_zero(segment)) + 1;
        }
        filled += std::popcount(segment);
        if (g == groups.count) break;
        if (room - filled <= 32) return to;
        filled += std::popcount(groups.group[g].mask);
        from = to + 3;
    }
    return taken;
}

// How many leading lanes of a block the fast loop takes: the lanes before the
// first word of another type, cut so that every vector group lies whole in
// them and is exactly a 12-bit, a 12-bit and an 8-bit mask word. `fast` has a
// bit per lane of one of the fast types, `masks12` and `masks8` per lane of
// those words; `all` is the block's full lane mask.
[[gnu::always_inline]] inline uint32_t leadingFastLanes(uint32_t fast, uint32_t masks12, uint32_t masks8, uint32_t all) {
    uint32_t take = (1u << std::countr_zero((~fast & all) | (all + 1))) - 1;
    for (;;) {
        const uint32_t starts = (masks8 & take) >> 2;
        const uint32_t wrong = ((masks12 & take) ^ (starts | starts << 1)) | (masks8 & take & 3);
        if (wrong == 0) return take;
        take &= (1u << std::countr_zero(wrong)) - 1;
    }
}

}  // namespace
}  // namespace vantrel::evt3_detail
