// The fast word loop with AVX2: sixteen words side by side. This file is
// compiled for AVX2 and POPCNT; the decoder calls it only on processors that
// have them.
//
// Lane masks here have two bits per lane (bits 2i and 2i+1 for lane i), as
// the byte mask of sixteen 16-bit lanes comes: no instruction is spent on
// narrowing them.

#include "hal/data_stream/evt3_word_blocks.h"

#if defined(__AVX2__) && defined(__POPCNT__)
#include "hal/data_stream/evt3_word_blocks_x86.h"

namespace vantrel::evt3_detail {

namespace {

constexpr ptrdiff_t kLanes = 16;
constexpr uint32_t kAllLanes = 0xFFFFFFFF;

[[gnu::always_inline]] inline uint32_t laneMask(__m256i lanes) {
    return static_cast<uint32_t>(_mm256_movemask_epi8(lanes));
}

[[gnu::always_inline]] inline __m256i lanesOfType(__m256i types, int type) {
    return _mm256_cmpeq_epi16(types, _mm256_set1_epi16(static_cast<int16_t>(type)));
}

// The lanes below lane n, as a two-bit mask.
[[gnu::always_inline]] inline uint32_t lanesBelow(uint32_t n) {
    return n >= 16 ? kAllLanes : (1u << (2 * n)) - 1;
}

// Of sixteen 16-bit lanes, those from lane n on (lanes n..15 all ones).
constexpr std::array<std::array<int16_t, 16>, 17> kLanesFrom = [] {
    std::array<std::array<int16_t, 16>, 17> table{};
    for (int n = 0; n <= 16; ++n) {
        for (int lane = n; lane < 16; ++lane) table[n][lane] = -1;
    }
    return table;
}();

[[gnu::always_inline]] inline __m256i lanesFrom(uint32_t n) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLanesFrom[n].data()));
}

// Each lane's number in bits 12..15, above a 12-bit payload.
constexpr std::array<uint16_t, 16> kLaneTags = [] {
    std::array<uint16_t, 16> tags{};
    for (uint16_t lane = 0; lane < 16; ++lane) tags[lane] = static_cast<uint16_t>(lane << 12);
    return tags;
}();

// Lane 7 of the low half, in every lane of the high half (the low half zero).
[[gnu::always_inline]] inline __m256i lowHalfLastToHighHalf(__m256i v) {
    const __m256i lowInHigh = _mm256_permute2x128_si256(v, v, 0x08);
    return _mm256_shuffle_epi32(_mm256_shufflehi_epi16(lowInHigh, 0xFF), 0xFF);
}

// The running maximum from lane 0 up. With each marked lane's number above
// its payload (and 0 in the others), it carries the last marked payload
// forward: what "the last row word at or before this lane" needs.
[[gnu::always_inline]] inline __m256i runningMax(__m256i v) {
    v = _mm256_max_epu16(v, _mm256_slli_si256(v, 2));
    v = _mm256_max_epu16(v, _mm256_slli_si256(v, 4));
    v = _mm256_max_epu16(v, _mm256_slli_si256(v, 8));
    return _mm256_max_epu16(v, lowHalfLastToHighHalf(v));
}

[[gnu::always_inline]] inline __m256i lastLaneToAll(__m256i v) {
    const __m256i high = _mm256_permute2x128_si256(v, v, 0x11);
    return _mm256_shuffle_epi32(_mm256_shufflehi_epi16(high, 0xFF), 0xFF);
}

// The events of the kept lanes of one half of sixteen, packed at `base`:
// `kept` has a bit per lane of the half; the low halves of `events` hold
// lanes 0..7 (in register order), the high halves lanes 8..15. Returns the
// byte after them. Spelled out lane by lane: a loop over the registers, or a
// helper the compiler does not inline, puts them on the stack.
[[gnu::always_inline]] inline unsigned char* storeLowHalf(unsigned char* base, uint32_t kept,
                                                          const __m256i (&events)[8]) {
    const LanePacking& packing = kLanePacking[kept];
    storeAt(base, packing.offset[0], _mm256_castsi256_si128(events[0]));
    storeAt(base, packing.offset[1], _mm256_castsi256_si128(events[1]));
    storeAt(base, packing.offset[2], _mm256_castsi256_si128(events[2]));
    storeAt(base, packing.offset[3], _mm256_castsi256_si128(events[3]));
    storeAt(base, packing.offset[4], _mm256_castsi256_si128(events[4]));
    storeAt(base, packing.offset[5], _mm256_castsi256_si128(events[5]));
    storeAt(base, packing.offset[6], _mm256_castsi256_si128(events[6]));
    storeAt(base, packing.offset[7], _mm256_castsi256_si128(events[7]));
    return base + packing.count * sizeof(Event2D);
}

[[gnu::always_inline]] inline unsigned char* storeHighHalf(unsigned char* base, uint32_t kept,
                                                           const __m256i (&events)[8]) {
    const LanePacking& packing = kLanePacking[kept];
    storeAt(base, packing.offset[0], _mm256_extracti128_si256(events[0], 1));
    storeAt(base, packing.offset[1], _mm256_extracti128_si256(events[1], 1));
    storeAt(base, packing.offset[2], _mm256_extracti128_si256(events[2], 1));
    storeAt(base, packing.offset[3], _mm256_extracti128_si256(events[3], 1));
    storeAt(base, packing.offset[4], _mm256_extracti128_si256(events[4], 1));
    storeAt(base, packing.offset[5], _mm256_extracti128_si256(events[5], 1));
    storeAt(base, packing.offset[6], _mm256_extracti128_si256(events[6], 1));
    storeAt(base, packing.offset[7], _mm256_extracti128_si256(events[7], 1));
    return base + packing.count * sizeof(Event2D);
}

// The events of the kept lanes of sixteen, packed at `out`: `kept` has lanes
// 0..7 in bits 0..7 and lanes 8..15 in bits 16..23.
[[gnu::always_inline]] inline Event2D* storeLanes16(Event2D* out, uint32_t kept, const __m256i (&events)[8]) {
    unsigned char* base = storeLowHalf(reinterpret_cast<unsigned char*>(out), kept & 0xFF, events);
    return reinterpret_cast<Event2D*>(storeHighHalf(base, (kept >> 16) & 0xFF, events));
}

// storeLanes16 for a few of the lanes (a stretch between vector groups):
// a half without kept lanes is not written at all.
inline Event2D* storeSomeLanes16(Event2D* out, uint32_t kept, const __m256i (&events)[8]) {
    unsigned char* base = reinterpret_cast<unsigned char*>(out);
    if ((kept & 0xFF) != 0) base = storeLowHalf(base, kept & 0xFF, events);
    if ((kept & 0xFF0000) != 0) base = storeHighHalf(base, (kept >> 16) & 0xFF, events);
    return reinterpret_cast<Event2D*>(base);
}

// One bit per lane of two lane masks: a's in bits 0..15, b's in 16..31.
[[gnu::always_inline]] inline uint32_t laneBitsOf(__m256i a, __m256i b) {
    // packs keeps each 128-bit half apart: a0-7 b0-7 a8-15 b8-15.
    const auto packed = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(a, b)));
    return (packed & 0xFF) | ((packed >> 8) & 0xFF00) | ((packed << 8) & 0xFF0000) | (packed & 0xFF000000);
}

// The 16-bit value of one lane, taken from the register (a copy through
// memory would make the read wait on the wide store).
[[gnu::always_inline]] inline uint32_t laneValue(__m256i v, uint32_t lane) {
    const __m256i pair = _mm256_permutevar8x32_epi32(v, _mm256_set1_epi32(static_cast<int>(lane >> 1)));
    return (static_cast<uint32_t>(_mm256_cvtsi256_si32(pair)) >> (16 * (lane & 1))) & 0xFFFF;
}

// A two-bit lane mask narrowed to one bit per lane (lane i in bit i).
[[gnu::always_inline]] inline uint32_t oneBitPerLane(uint32_t lanes) {
    lanes &= 0x55555555;
    lanes = (lanes | (lanes >> 1)) & 0x33333333;
    lanes = (lanes | (lanes >> 2)) & 0x0F0F0F0F;
    lanes = (lanes | (lanes >> 4)) & 0x00FF00FF;
    return (lanes | (lanes >> 8)) & 0x0000FFFF;
}

// A two-bit lane mask in the layout storeLanes16 takes (lanes 0..7 in bits
// 0..7, lanes 8..15 in bits 16..23).
[[gnu::always_inline]] inline uint32_t packedLanes(uint32_t lanes) {
    lanes &= 0x55555555;
    lanes = (lanes | (lanes >> 1)) & 0x33333333;
    lanes = (lanes | (lanes >> 2)) & 0x0F0F0F0F;
    return (lanes | (lanes >> 4)) & 0x00FF00FF;
}

const RawEvent* decodeBlocks(const RawEvent* cur, const RawEvent* end, Event2D*& out, const Event2D* bufferEnd,
                             BlockState& state, const BlockGeometry& geometry) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i payloadMask = _mm256_set1_epi16(0x0FFF);
    const __m256i columnMask = _mm256_set1_epi16(0x07FF);
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i laneTags = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kLaneTags.data()));
    // Types 0 to 5 (or 6, when time lows go the fast way) but not 1.
    const __m256i fastLimit = _mm256_set1_epi16(geometry.timeLowFast ? Evt3Raw::EVT_TIME_LOW + 1 : Evt3Raw::VECT_8 + 1);
    const int timeLowType = geometry.timeLowFast ? Evt3Raw::EVT_TIME_LOW : kNoType;
    // Rows are at most 0xFFF and columns 0x7FF: signed 16-bit compares with
    // limits capped there are exact.
    const __m256i heightLimit = _mm256_set1_epi16(static_cast<int16_t>(std::min<uint32_t>(geometry.height, 0x1000)));
    const __m256i widthLimit = _mm256_set1_epi16(static_cast<int16_t>(std::min<uint32_t>(geometry.width, 0x800)));
    const uint64_t timeHigh = state.timeBase & ~kLowBits;
    const __m256i timeHighLanes = _mm256_set1_epi64x(static_cast<long long>(timeHigh));

    __m256i row = _mm256_set1_epi16(static_cast<int16_t>(state.row));
    __m256i timeLow = _mm256_set1_epi16(static_cast<int16_t>(state.timeBase & kLowBits));
    uint32_t vectorBase = state.vectorBase;
    uint32_t vectorValid = state.vectorValid ? 1 : 0;
    bool rowWordSeen = state.rowWordSeen;
    bool timeLowSeen = state.timeLowSeen;
    Event2D* o = out;
    // Lanes a block may take: all, unless the buffer fills within it.
    uint32_t limit = kAllLanes;

    while (end - cur >= kLanes) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur));
        const __m256i types = _mm256_srli_epi16(words, 12);
        const __m256i isRow = lanesOfType(types, Evt3Raw::EVT_ADDR_Y);
        const __m256i isPixel = lanesOfType(types, Evt3Raw::EVT_ADDR_X);
        const __m256i isTimeLow = lanesOfType(types, timeLowType);
        const uint32_t fast = laneMask(_mm256_andnot_si256(lanesOfType(types, Evt3Raw::EVT_ADDR_Y_CLOSE),
                                                           _mm256_cmpgt_epi16(fastLimit, types)));
        const uint32_t masks12 = laneMask(lanesOfType(types, Evt3Raw::VECT_12));
        const uint32_t masks8 = laneMask(lanesOfType(types, Evt3Raw::VECT_8));

        // The lanes before the first word of another type, cut so that every
        // vector group lies whole within them and is exactly a 12-bit, a
        // 12-bit and an 8-bit mask word.
        uint32_t take = lanesBelow(static_cast<uint32_t>(std::countr_zero(~fast)) / 2) & limit;
        for (;;) {
            const uint32_t starts = (masks8 & take) >> 4;
            const uint32_t wrong = ((masks12 & take) ^ (starts | starts << 2)) | (masks8 & take & 0xF);
            if (wrong == 0) break;
            take &= (1u << std::countr_zero(wrong)) - 1;
        }
        if (take == 0) break;
        const uint32_t taken = static_cast<uint32_t>(std::popcount(take)) / 2;

        // Each lane's row and time low: the last row or time-low word at or
        // before it (found as a running maximum of lane number and payload),
        // else what the block began with.
        const __m256i payload = _mm256_and_si256(words, payloadMask);
        const __m256i tagged = _mm256_or_si256(payload, laneTags);
        __m256i rowKeys = _mm256_and_si256(tagged, isRow);
        __m256i lowKeys = _mm256_and_si256(tagged, isTimeLow);
        const uint32_t rowLanes = laneMask(isRow) & take;
        const uint32_t lowLanes = laneMask(isTimeLow) & take;
        if (taken < kLanes) {
            const __m256i beyond = lanesFrom(taken);
            rowKeys = _mm256_andnot_si256(beyond, rowKeys);
            lowKeys = _mm256_andnot_si256(beyond, lowKeys);
        }
        const __m256i rowSeen = lanesFrom(rowLanes == 0 ? 16 : static_cast<uint32_t>(std::countr_zero(rowLanes)) / 2);
        const __m256i rows = _mm256_blendv_epi8(row, _mm256_and_si256(runningMax(rowKeys), payloadMask), rowSeen);
        // A row is open when its row word was a y address below the height:
        // before any such word (the stream's start) no row is.
        __m256i open = _mm256_cmpgt_epi16(heightLimit, rows);
        if (!rowWordSeen) open = _mm256_and_si256(open, rowSeen);
        const __m256i lowSeen = lanesFrom(lowLanes == 0 ? 16 : static_cast<uint32_t>(std::countr_zero(lowLanes)) / 2);
        const __m256i lows = _mm256_blendv_epi8(timeLow, _mm256_and_si256(runningMax(lowKeys), payloadMask), lowSeen);

        const __m256i columns = _mm256_and_si256(words, columnMask);
        const __m256i kept = _mm256_and_si256(_mm256_and_si256(isPixel, open), _mm256_cmpgt_epi16(widthLimit, columns));
        const uint32_t pixels = laneMask(kept) & take;
        // The kept pixels in the layout storeLanes16 takes, straight from the lanes.
        uint32_t packedPixels = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(kept, zero)));
        if (taken < kLanes) packedPixels &= packedLanes(take);
        const uint32_t starts = (masks8 & take) >> 4;
        const uint32_t bases = laneMask(lanesOfType(types, Evt3Raw::VECT_BASE_X)) & take;
        const ptrdiff_t room = bufferEnd - o;

        BlockGroups groups;
        groups.count = 0;
        groups.events = 0;
        groups.fits = 1;
        groups.vectorBase = vectorBase;
        groups.vectorValid = vectorValid;
        if ((starts | bases) != 0) {
            const uint32_t keptAndOpen = laneBitsOf(kept, open);
            const uint32_t taken16 = (1u << taken) - 1;
            findGroups(groups, oneBitPerLane(starts), oneBitPerLane(bases), keptAndOpen & taken16, keptAndOpen >> 16,
                       cur, vectorBase, vectorValid, geometry.width, room);
        }
        const ptrdiff_t pixelCount = std::popcount(packedPixels);
        if (groups.fits == 0 || pixelCount + static_cast<ptrdiff_t>(groups.events) >= room) {
            // The buffer fills within the block, or a group finds 32 free
            // slots or fewer: take the lanes up to where the word-by-word
            // loop delivers (the pixel that fills the buffer, or the group),
            // and leave the rest to it.
            if (room == 0) break;
            const uint32_t lanes = lanesBeforeDelivery(groups, oneBitPerLane(pixels), taken, room);
            if (lanes == 0 || lanesBelow(lanes) == limit) break;
            limit = lanesBelow(lanes);
            continue;
        }
        limit = kAllLanes;

        // Event halves: t = high part | low bits; x | y << 16 | p << 32, two
        // lanes per 128-bit half, then whole events.
        const __m256i polarity = _mm256_and_si256(_mm256_srli_epi16(words, 11), one);
        const __m256i xyLow = _mm256_unpacklo_epi16(columns, rows);
        const __m256i xyHigh = _mm256_unpackhi_epi16(columns, rows);
        const __m256i pLow = _mm256_unpacklo_epi16(polarity, zero);
        const __m256i pHigh = _mm256_unpackhi_epi16(polarity, zero);
        const __m256i lowsLow = _mm256_unpacklo_epi16(lows, zero);
        const __m256i lowsHigh = _mm256_unpackhi_epi16(lows, zero);
        const __m256i position[4] = {_mm256_unpacklo_epi32(xyLow, pLow), _mm256_unpackhi_epi32(xyLow, pLow),
                                     _mm256_unpacklo_epi32(xyHigh, pHigh), _mm256_unpackhi_epi32(xyHigh, pHigh)};
        const __m256i time[4] = {_mm256_or_si256(_mm256_unpacklo_epi32(lowsLow, zero), timeHighLanes),
                                 _mm256_or_si256(_mm256_unpackhi_epi32(lowsLow, zero), timeHighLanes),
                                 _mm256_or_si256(_mm256_unpacklo_epi32(lowsHigh, zero), timeHighLanes),
                                 _mm256_or_si256(_mm256_unpackhi_epi32(lowsHigh, zero), timeHighLanes)};
        const __m256i events[8] = {_mm256_unpacklo_epi64(time[0], position[0]), _mm256_unpackhi_epi64(time[0], position[0]),
                                   _mm256_unpacklo_epi64(time[1], position[1]), _mm256_unpackhi_epi64(time[1], position[1]),
                                   _mm256_unpacklo_epi64(time[2], position[2]), _mm256_unpackhi_epi64(time[2], position[2]),
                                   _mm256_unpacklo_epi64(time[3], position[3]), _mm256_unpackhi_epi64(time[3], position[3])};
        if (groups.count == 0) {
            o = storeLanes16(o, packedPixels, events);
        } else {
            // Single pixels and groups in stream order: the pixels before
            // each group, the group, and the pixels after the last one.
            uint32_t from = 0;
            for (uint32_t g = 0; g < groups.count; ++g) {
                const Group& group = groups.group[g];
                o = storeSomeLanes16(o, packedLanes(pixels & lanesBelow(group.lane) & ~lanesBelow(from)), events);
                if (group.mask != 0) {
                    const uint64_t position0 = (group.base & ~0x800u) | (uint64_t{laneValue(rows, group.lane)} << 16) |
                                               (uint64_t{(group.base >> 11) & 1} << 32);
                    o = expandGroup(o, group.mask, timeHigh | laneValue(lows, group.lane), position0);
                }
                from = group.lane + 3;
            }
            o = storeSomeLanes16(o, packedLanes(pixels & ~lanesBelow(from)), events);
        }

        vectorBase = groups.vectorBase;
        vectorValid = groups.vectorValid;
        rowWordSeen = rowWordSeen || rowLanes != 0;
        timeLowSeen = timeLowSeen || lowLanes != 0;
        row = lastLaneToAll(rows);
        timeLow = lastLaneToAll(lows);
        cur += taken;
    }

    out = o;
    leaveState(state, geometry, static_cast<uint16_t>(_mm256_extract_epi16(row, 0)),
               timeHigh | static_cast<uint16_t>(_mm256_extract_epi16(timeLow, 0)), vectorBase, vectorValid != 0,
               rowWordSeen, timeLowSeen);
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

vantrel::evt3_detail::BlockDecoder vantrel::evt3_detail::avx2BlockDecoder() {
    return kDecodeBlocks;
}
