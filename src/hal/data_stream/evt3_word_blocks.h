#pragma once

// Decoding steps of the EVT 3.0 decoder that work on several words or events
// at once: row, x and time-low words eight side by side, and vector groups
// expanded without a branch per event. Private to the decoder.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vantrel/base/define/types.h"
#include "vantrel/hal/data_stream/decoder.h"

namespace vantrel::evt3_detail {

using Evt3Raw::RawEvent;

constexpr uint64_t kLowMask = 0xFFF;

// An event is stored as two 64-bit halves: the timestamp, then x, y and p at
// their places in Event2D (padding zero). Writing halves keeps the inner loop
// to two stores per event.
static_assert(std::endian::native == std::endian::little, "events are written as little-endian halves");
static_assert(sizeof(Event2D) == 16 && offsetof(Event2D, x) == 8 && offsetof(Event2D, y) == 10 &&
                  offsetof(Event2D, p) == 12,
              "Event2D layout the decoder writes");

inline void store(Event2D* slot, uint64_t t, uint64_t position) {
    std::memcpy(reinterpret_cast<unsigned char*>(slot), &t, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(slot) + 8, &position, 8);
}

#if defined(__SSE2__)
constexpr ptrdiff_t kCommonBlockWords = 8;

// Byte offsets at which the lanes of an eight-word block are written so that
// the valid ones end up packed (an invalid lane is overwritten by the next),
// and the number of valid lanes, for each 8-bit validity mask.
struct LanePacking {
    uint8_t offset[8];
    uint8_t count;
};
constexpr std::array<LanePacking, 256> kLanePacking = [] {
    std::array<LanePacking, 256> table{};
    for (unsigned mask = 0; mask < 256; ++mask) {
        uint8_t valid = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            table[mask].offset[lane] = static_cast<uint8_t>(valid * sizeof(Event2D));
            valid = static_cast<uint8_t>(valid + ((mask >> lane) & 1));
        }
        table[mask].count = valid;
    }
    return table;
}();

// Carries the last marked lane's value forward into the unmarked lanes after
// it (a scan in three steps). Returns the marks of lanes that have a marked
// lane at or before them; `values` must be 0 in unmarked lanes.
inline __m128i carryForward(__m128i& values, __m128i marks) {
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

inline __m128i lastLaneToAll(__m128i v) {
    return _mm_shuffle_epi32(_mm_shufflehi_epi16(v, 0xFF), 0xFF);
}

// The lanes of eight words whose type is `type`.
inline __m128i lanesOfType(__m128i types, int type) {
    return _mm_cmpeq_epi16(types, _mm_set1_epi16(static_cast<int16_t>(type)));
}

// A type no word has: time lows then count as uncommon.
constexpr int kNoType = 0x7F;

// Whether the eight words at `cur` are all row, x or `timeLowType` words.
inline bool isCommonBlock(const RawEvent* cur, int timeLowType) {
    const __m128i types = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cur)), 12);
    const __m128i common =
        _mm_or_si128(_mm_or_si128(lanesOfType(types, Evt3Raw::EVT_ADDR_Y), lanesOfType(types, Evt3Raw::EVT_ADDR_X)),
                     lanesOfType(types, timeLowType));
    return _mm_movemask_epi8(common) == 0xFFFF;
}

// Writes the events of a vector group: lane i of the mask is the event
// {t, position + i}. All 32 slots are written, each valid lane packed after
// the previous valid one, so there is no branch per event.
inline Event2D* expandVector(Event2D* out, uint32_t mask, uint64_t t, uint64_t position) {
    static constexpr auto kLaneSteps = [] {
        std::array<std::array<uint64_t, 2>, 32> steps{};
        for (uint64_t lane = 0; lane < 32; ++lane) steps[lane] = {0, lane};
        return steps;
    }();
    const __m128i first = _mm_set_epi64x(static_cast<long long>(position), static_cast<long long>(t));
    unsigned char* base = reinterpret_cast<unsigned char*>(out);
    for (int chunk = 0; chunk < 4; ++chunk) {
        const LanePacking& packing = kLanePacking[(mask >> (8 * chunk)) & 0xFF];
        for (int lane = 0; lane < 8; ++lane) {
            const __m128i step = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kLaneSteps[8 * chunk + lane].data()));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(base + packing.offset[lane]), _mm_add_epi64(first, step));
        }
        base += packing.count * sizeof(Event2D);
    }
    return reinterpret_cast<Event2D*>(base);
}

// The part of the decoder state that row, x and time-low words touch.
struct CommonState {
    uint64_t timeBase;
    uint64_t rowBits;
    uint32_t rowOpenMask;
    bool sawRow;
    bool sawTimeLow;
};

// Decodes blocks of eight words while every word of a block is a row, x or
// `timeLowType` word (a time-low type, or kNoType), and while a whole block fits before
// `blockEnd`. The eight words are decoded side by side: each lane finds its
// row and time low by carrying the last one forward, all eight event slots
// are written, and only valid pixels advance `out`. Returns the cursor after
// the last decoded block.
inline const RawEvent* decodeCommonBlocks(const RawEvent* cur, const RawEvent* blockEnd, Event2D*& out,
                                          CommonState& state, uint32_t width, uint32_t height, int timeLowType) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i payloadMask = _mm_set1_epi16(0x0FFF);
    const __m128i columnMask = _mm_set1_epi16(0x07FF);
    const __m128i one = _mm_set1_epi16(1);
    // Rows are at most 0xFFF and columns 0x7FF, so signed 16-bit compares
    // against limits capped there are exact.
    const __m128i heightLimit = _mm_set1_epi16(static_cast<int16_t>(std::min<uint32_t>(height, 0x1000)));
    const __m128i widthLimit = _mm_set1_epi16(static_cast<int16_t>(std::min<uint32_t>(width, 0x800)));
    const __m128i timeHigh = _mm_set1_epi64x(static_cast<long long>(state.timeBase & ~kLowMask));

    __m128i row = _mm_set1_epi16(static_cast<int16_t>(state.rowBits >> 16));
    __m128i rowOpen = _mm_set1_epi16(state.rowOpenMask != 0 ? -1 : 0);
    __m128i timeLow = _mm_set1_epi16(static_cast<int16_t>(state.timeBase & kLowMask));
    __m128i anyRow = zero;
    __m128i anyTimeLow = zero;

    for (; blockEnd - cur >= kCommonBlockWords; cur += kCommonBlockWords) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
        const __m128i types = _mm_srli_epi16(words, 12);
        const __m128i isRow = lanesOfType(types, Evt3Raw::EVT_ADDR_Y);
        const __m128i isPixel = lanesOfType(types, Evt3Raw::EVT_ADDR_X);
        const __m128i isTimeLow = lanesOfType(types, timeLowType);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(isRow, isPixel), isTimeLow)) != 0xFFFF) break;
        anyRow = _mm_or_si128(anyRow, isRow);
        anyTimeLow = _mm_or_si128(anyTimeLow, isTimeLow);

        const __m128i payload = _mm_and_si128(words, payloadMask);
        __m128i rows = _mm_and_si128(payload, isRow);
        const __m128i rowSeen = carryForward(rows, isRow);
        const __m128i rowOpenHere = _mm_cmpgt_epi16(heightLimit, rows);
        rows = _mm_or_si128(rows, _mm_andnot_si128(rowSeen, row));
        const __m128i open = _mm_or_si128(_mm_and_si128(rowSeen, rowOpenHere), _mm_andnot_si128(rowSeen, rowOpen));
        __m128i lows = _mm_and_si128(payload, isTimeLow);
        const __m128i lowSeen = carryForward(lows, isTimeLow);
        lows = _mm_or_si128(lows, _mm_andnot_si128(lowSeen, timeLow));

        const __m128i columns = _mm_and_si128(words, columnMask);
        const __m128i valid = _mm_and_si128(_mm_and_si128(isPixel, open), _mm_cmpgt_epi16(widthLimit, columns));
        const LanePacking& packing = kLanePacking[_mm_movemask_epi8(_mm_packs_epi16(valid, zero))];

        // Event halves: t = high part | low bits; x | y << 16 | p << 32.
        const __m128i polarity = _mm_and_si128(_mm_srli_epi16(words, 11), one);
        const __m128i xyLow = _mm_unpacklo_epi16(columns, rows);
        const __m128i xyHigh = _mm_unpackhi_epi16(columns, rows);
        const __m128i pLow = _mm_unpacklo_epi16(polarity, zero);
        const __m128i pHigh = _mm_unpackhi_epi16(polarity, zero);
        const __m128i lowsLow = _mm_unpacklo_epi16(lows, zero);
        const __m128i lowsHigh = _mm_unpackhi_epi16(lows, zero);
        const __m128i position[4] = {_mm_unpacklo_epi32(xyLow, pLow), _mm_unpackhi_epi32(xyLow, pLow),
                                     _mm_unpacklo_epi32(xyHigh, pHigh), _mm_unpackhi_epi32(xyHigh, pHigh)};
        const __m128i time[4] = {_mm_or_si128(_mm_unpacklo_epi32(lowsLow, zero), timeHigh),
                                 _mm_or_si128(_mm_unpackhi_epi32(lowsLow, zero), timeHigh),
                                 _mm_or_si128(_mm_unpacklo_epi32(lowsHigh, zero), timeHigh),
                                 _mm_or_si128(_mm_unpackhi_epi32(lowsHigh, zero), timeHigh)};
        unsigned char* base = reinterpret_cast<unsigned char*>(out);
        for (int pair = 0; pair < 4; ++pair) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(base + packing.offset[2 * pair]),
                             _mm_unpacklo_epi64(time[pair], position[pair]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(base + packing.offset[2 * pair + 1]),
                             _mm_unpackhi_epi64(time[pair], position[pair]));
        }
        out += packing.count;

        row = lastLaneToAll(rows);
        rowOpen = lastLaneToAll(open);
        timeLow = lastLaneToAll(lows);
    }

    state.rowBits = uint64_t{static_cast<uint16_t>(_mm_cvtsi128_si32(row))} << 16;
    state.rowOpenMask = _mm_cvtsi128_si32(rowOpen) != 0 ? ~0u : 0u;
    state.timeBase = (state.timeBase & ~kLowMask) | static_cast<uint16_t>(_mm_cvtsi128_si32(timeLow));
    state.sawRow = _mm_movemask_epi8(anyRow) != 0;
    state.sawTimeLow = _mm_movemask_epi8(anyTimeLow) != 0;
    return cur;
}
#else
inline Event2D* expandVector(Event2D* out, uint32_t mask, uint64_t t, uint64_t position) {
    for (; mask != 0; mask &= mask - 1) store(out++, t, position + static_cast<uint64_t>(__builtin_ctz(mask)));
    return out;
}
#endif

}  // namespace vantrel::evt3_detail
