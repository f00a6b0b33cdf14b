// The fast word loop with SSE4.2: eight words side by side. This file is
// compiled for SSE4.2 and POPCNT; the decoder calls it only on processors
// that have them.

#include "hal/data_stream/evt3_word_blocks.h"

#if defined(__SSE4_2__) && defined(__POPCNT__)
#include "hal/data_stream/evt3_word_blocks_x86.h"

namespace vantrel::evt3_detail {

namespace {

constexpr ptrdiff_t kLanes = 8;

// The 16-bit value of one lane, taken from the register (a copy through
// memory would make the read wait on the wide store).
inline uint32_t laneValue(__m128i v, uint32_t lane) {
    const __m128i pick = _mm_set1_epi16(static_cast<int16_t>(0x0100 + 0x0202 * lane));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(v, pick))) & 0xFFFF;
}

const RawEvent* decodeBlocks(const RawEvent* cur, const RawEvent* end, Event2D*& out, const Event2D* bufferEnd,
                             BlockState& state, const BlockGeometry& geometry) {
    const int timeLowType = geometry.timeLowFast ? Evt3Raw::EVT_TIME_LOW : kNoType;
    const __m128i zero = _mm_setzero_si128();
    const __m128i payloadMask = _mm_set1_epi16(0x0FFF);
    const __m128i columnMask = _mm_set1_epi16(0x07FF);
    const __m128i one = _mm_set1_epi16(1);
    // Rows are at most 0xFFF and columns 0x7FF: signed 16-bit compares with
    // limits capped there are exact.
    const __m128i heightLimit = _mm_set1_epi16(static_cast<int16_t>(std::min<uint32_t>(geometry.height, 0x1000)));
    const __m128i widthLimit = _mm_set1_epi16(static_cast<int16_t>(std::min<uint32_t>(geometry.width, 0x800)));
    const uint64_t timeHigh = state.timeBase & ~kLowBits;
    const __m128i timeHighLanes = _mm_set1_epi64x(static_cast<long long>(timeHigh));

    __m128i row = _mm_set1_epi16(static_cast<int16_t>(state.row));
    __m128i rowOpen = _mm_set1_epi16(state.rowOpen ? -1 : 0);
    __m128i timeLow = _mm_set1_epi16(static_cast<int16_t>(state.timeBase & kLowBits));
    uint16_t vectorBase = state.vectorBase;
    bool vectorValid = state.vectorValid;
    bool rowWordSeen = state.rowWordSeen;
    bool timeLowSeen = state.timeLowSeen;
    Event2D* o = out;

    while (end - cur >= kLanes) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
        const __m128i types = _mm_srli_epi16(words, 12);
        const __m128i isRow = lanesOfType(types, Evt3Raw::EVT_ADDR_Y);
        const __m128i isPixel = lanesOfType(types, Evt3Raw::EVT_ADDR_X);
        const __m128i isTimeLow = lanesOfType(types, timeLowType);
        const uint32_t rowsAndPixels = laneBits(isRow, isPixel);
        const uint32_t basesAnd12 = laneBits(lanesOfType(types, Evt3Raw::VECT_BASE_X), lanesOfType(types, Evt3Raw::VECT_12));
        const uint32_t eightsAndLows = laneBits(lanesOfType(types, Evt3Raw::VECT_8), isTimeLow);
        const uint32_t fast = (rowsAndPixels | basesAnd12 | eightsAndLows | (rowsAndPixels >> 8) | (basesAnd12 >> 8) |
                               (eightsAndLows >> 8)) & 0xFF;
        const uint32_t take = leadingFastLanes(fast, basesAnd12 >> 8, eightsAndLows & 0xFF, 0xFF);
        if (take == 0) break;
        const int taken = std::popcount(take);
        const __m128i inBlock = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kPrefixLanes[taken].data()));

        // Each lane's row, whether it is open, and its time low: the last
        // row or time-low word at or before it, else what the block began with.
        const __m128i payload = _mm_and_si128(words, payloadMask);
        const __m128i rowLanes = _mm_and_si128(isRow, inBlock);
        __m128i rows = _mm_and_si128(payload, rowLanes);
        const __m128i rowSeen = carryForward(rows, rowLanes);
        const __m128i openHere = _mm_cmpgt_epi16(heightLimit, rows);
        rows = _mm_or_si128(rows, _mm_andnot_si128(rowSeen, row));
        const __m128i open = _mm_or_si128(_mm_and_si128(rowSeen, openHere), _mm_andnot_si128(rowSeen, rowOpen));
        const __m128i lowLanes = _mm_and_si128(isTimeLow, inBlock);
        __m128i lows = _mm_and_si128(payload, lowLanes);
        const __m128i lowSeen = carryForward(lows, lowLanes);
        lows = _mm_or_si128(lows, _mm_andnot_si128(lowSeen, timeLow));

        const __m128i columns = _mm_and_si128(words, columnMask);
        const __m128i kept = _mm_and_si128(_mm_and_si128(isPixel, open), _mm_cmpgt_epi16(widthLimit, columns));
        const uint32_t pixels = laneBits(kept, zero) & take;
        const uint32_t starts = ((eightsAndLows & 0xFF) & take) >> 2;
        const uint32_t bases = basesAnd12 & 0xFF & take;
        const ptrdiff_t room = bufferEnd - o;

        BlockGroups groups;
        groups.count = 0;
        groups.events = 0;
        groups.fits = 1;
        groups.vectorBase = vectorBase;
        groups.vectorValid = vectorValid ? 1 : 0;
        if ((starts | bases) != 0) {
            findGroups(groups, starts, bases, pixels, laneBits(open, zero), cur, vectorBase,
                       vectorValid ? 1 : 0, geometry.width, room);
        }
        // The buffer must not fill inside the block, and each group must find
        // more than 32 free slots: else the word-by-word loop delivers there.
        if (groups.fits == 0 || std::popcount(pixels) + static_cast<ptrdiff_t>(groups.events) >= room) break;

        // Event halves of the eight lanes: t = high part | low bits; x | y << 16 | p << 32.
        const __m128i polarity = _mm_and_si128(_mm_srli_epi16(words, 11), one);
        const __m128i xyLow = _mm_unpacklo_epi16(columns, rows);
        const __m128i xyHigh = _mm_unpackhi_epi16(columns, rows);
        const __m128i pLow = _mm_unpacklo_epi16(polarity, zero);
        const __m128i pHigh = _mm_unpackhi_epi16(polarity, zero);
        const __m128i lowsLow = _mm_unpacklo_epi16(lows, zero);
        const __m128i lowsHigh = _mm_unpackhi_epi16(lows, zero);
        const __m128i position[4] = {_mm_unpacklo_epi32(xyLow, pLow), _mm_unpackhi_epi32(xyLow, pLow),
                                     _mm_unpacklo_epi32(xyHigh, pHigh), _mm_unpackhi_epi32(xyHigh, pHigh)};
        const __m128i time[4] = {_mm_or_si128(_mm_unpacklo_epi32(lowsLow, zero), timeHighLanes),
                                 _mm_or_si128(_mm_unpackhi_epi32(lowsLow, zero), timeHighLanes),
                                 _mm_or_si128(_mm_unpacklo_epi32(lowsHigh, zero), timeHighLanes),
                                 _mm_or_si128(_mm_unpackhi_epi32(lowsHigh, zero), timeHighLanes)};
        if (groups.count == 0) {
            o = storeLanes(o, pixels, time, position);
        } else {
            // Single pixels and groups in stream order: the pixels before
            // each group, the group, and the pixels after the last one.
            uint32_t from = 0;
            for (uint32_t g = 0; g < groups.count; ++g) {
                const Group& group = groups.group[g];
                o = storeLanes(o, pixels & ((1u << group.lane) - 1) & ~((1u << from) - 1), time, position);
                if (group.mask != 0) {
                    const uint64_t position0 = (group.base & ~0x800u) | (uint64_t{laneValue(rows, group.lane)} << 16) |
                                               (uint64_t{(group.base >> 11) & 1} << 32);
                    o = expandGroup(o, group.mask, timeHigh | laneValue(lows, group.lane), position0);
                }
                from = group.lane + 3;
            }
            o = storeLanes(o, pixels & ~((1u << from) - 1), time, position);
        }

        vectorBase = static_cast<uint16_t>(groups.vectorBase);
        vectorValid = groups.vectorValid != 0;
        rowWordSeen = rowWordSeen || (rowsAndPixels & take) != 0;
        timeLowSeen = timeLowSeen || ((eightsAndLows >> 8) & take) != 0;
        row = lastLaneToAll(rows);
        rowOpen = lastLaneToAll(open);
        timeLow = lastLaneToAll(lows);
        cur += taken;
    }

    out = o;
    leaveState(state, geometry, static_cast<uint16_t>(_mm_cvtsi128_si32(row)),
               timeHigh | static_cast<uint16_t>(_mm_cvtsi128_si32(timeLow)), vectorBase, vectorValid, rowWordSeen,
               timeLowSeen);
    return cur;
}

// The loop, or none where this file was built without its instructions.
constexpr BlockDecoder kDecodeBlocks = decodeBlocks;

}  // namespace
}  // namespace vantrel::evt3_detail

#else

namespace vantrel::evt3_detail {
namespace {
constexpr BlockDecoder kDecodeBlocks = nullptr;
}  // namespace
}  // namespace vantrel::evt3_detail

#endif

vantrel::evt3_detail::BlockDecoder vantrel::evt3_detail::sse42BlockDecoder() {
    return kDecodeBlocks;
}
