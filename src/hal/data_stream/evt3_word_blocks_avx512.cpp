// The fast word loop with AVX-512: thirty-two words side by side. This file is
// compiled for AVX-512 F, BW, VBMI2 and BITALG; the decoder calls it only on
// processors that have them.
//
// Lane masks are mask registers and 32-bit masks with a bit per lane. A
// lane's row (and time low) is found by rank: the row words of the block are
// gathered in order, each lane counts the row words at or before it, and
// takes that one. Single-pixel events are gathered in order too, then laid
// out eight at a time as whole events; vector groups are written between
// them where they come.

#include "hal/data_stream/evt3_word_blocks.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VBMI2__) && defined(__AVX512BITALG__) && \
    defined(__POPCNT__)
#include "hal/data_stream/evt3_word_blocks_x86.h"

namespace vantrel::evt3_detail {

namespace {

constexpr ptrdiff_t kLanes = 32;
constexpr uint32_t kAllLanes = 0xFFFFFFFF;

[[gnu::always_inline]] inline uint32_t lanesBelow(uint32_t n) {
    return n >= 32 ? kAllLanes : (1u << n) - 1;
}

template <typename Fill>
constexpr std::array<uint16_t, 32> words32(Fill fill) {
    std::array<uint16_t, 32> words{};
    for (uint16_t lane = 0; lane < 32; ++lane) words[lane] = fill(lane);
    return words;
}

[[gnu::always_inline]] inline __m512i load32(const std::array<uint16_t, 32>& words) {
    return _mm512_loadu_si512(words.data());
}

// Lane i: the lanes 0..i of its half of sixteen.
constexpr auto kHalfPrefixes = words32([](uint16_t lane) { return static_cast<uint16_t>((2u << (lane % 16)) - 1); });
// Lane i: i (word numbers, for gathering and for vector-group columns).
constexpr auto kLaneNumbers = words32([](uint16_t lane) { return lane; });
// For an event chunk of eight: the four 16-bit words of event i's position
// (x, y, p, 0) and of its time (low bits, then the high part's words) come
// from lane i of the gathered fields.
constexpr auto kPositionXy = words32([](uint16_t w) {
    return static_cast<uint16_t>(w % 4 == 0 ? w / 4 : w % 4 == 1 ? 32 + w / 4 : 0);
});
constexpr auto kOfEvent = words32([](uint16_t w) { return static_cast<uint16_t>(w / 4); });

// Lane i of the block's row (or time-low) words, counted at or before each lane.
[[gnu::always_inline]] inline __m512i ranks(uint32_t marks) {
    const __m512i halves = _mm512_mask_set1_epi16(_mm512_set1_epi16(static_cast<int16_t>(marks & 0xFFFF)),
                                                  0xFFFF0000, static_cast<int16_t>(marks >> 16));
    const __m512i inHalf = _mm512_popcnt_epi16(_mm512_and_si512(halves, load32(kHalfPrefixes)));
    return _mm512_mask_add_epi16(inHalf, 0xFFFF0000, inHalf,
                                 _mm512_set1_epi16(static_cast<int16_t>(std::popcount(marks & 0xFFFF))));
}

// Each lane's payload of the last marked lane at or before it, else `before`.
[[gnu::always_inline]] inline __m512i lastMarked(uint32_t marks, __m512i payload, uint16_t before) {
    const __m512i rank = ranks(marks);
    const __m512i marked = _mm512_maskz_compress_epi16(_cvtu32_mask32(marks), payload);
    const __mmask32 after = _mm512_test_epi16_mask(rank, rank);
    return _mm512_mask_permutexvar_epi16(_mm512_set1_epi16(static_cast<int16_t>(before)), after,
                                         _mm512_sub_epi16(rank, _mm512_set1_epi16(1)), marked);
}

// The gathered single-pixel fields of a block, and what turns them into events.
struct Gathered {
    __m512i columns;
    __m512i rows;
    __m512i polarity;
    __m512i lows;
};

// Writes gathered events [first, first + count) at `out`, eight at a time
// (up to seven slots past them are written too). Returns the slot after them.
[[gnu::always_inline]] inline Event2D* writeGathered(Event2D* out, const Gathered& g, uint32_t first, uint32_t count,
                                                     __m512i timeHigh) {
    const __m512i positionXy = load32(kPositionXy);
    const __m512i ofEvent = load32(kOfEvent);
    const __m512i firstHalf = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
    const __m512i secondHalf = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
    for (uint32_t done = 0; done < count; done += 8) {
        const __m512i offset = _mm512_set1_epi16(static_cast<int16_t>(first + done));
        __m512i position = _mm512_maskz_permutex2var_epi16(0x33333333, g.columns, _mm512_add_epi16(positionXy, offset),
                                                           g.rows);
        const __m512i pick = _mm512_add_epi16(ofEvent, offset);
        position = _mm512_mask_permutexvar_epi16(position, 0x44444444, pick, g.polarity);
        const __m512i time = _mm512_or_si512(_mm512_maskz_permutexvar_epi16(0x11111111, pick, g.lows), timeHigh);
        _mm512_storeu_si512(out + done, _mm512_permutex2var_epi64(time, firstHalf, position));
        _mm512_storeu_si512(out + done + 4, _mm512_permutex2var_epi64(time, secondHalf, position));
    }
    return out + count;
}

// Writes a vector group's events {t, position + i} for the set bits i of
// `mask`, eight at a time (up to seven slots past them are written too).
[[gnu::always_inline]] inline Event2D* writeGroup(Event2D* out, uint32_t mask, uint64_t t, uint64_t position) {
    const __m512i columns = _mm512_maskz_compress_epi16(_cvtu32_mask32(mask), load32(kLaneNumbers));
    const __m512i ofEvent = load32(kOfEvent);
    const __m512i time = _mm512_set1_epi64(static_cast<long long>(t));
    const __m512i start = _mm512_set1_epi64(static_cast<long long>(position));
    const __m512i firstHalf = _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0);
    const __m512i secondHalf = _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4);
    const auto count = static_cast<uint32_t>(std::popcount(mask));
    for (uint32_t done = 0; done < count; done += 8) {
        const __m512i pick = _mm512_add_epi16(ofEvent, _mm512_set1_epi16(static_cast<int16_t>(done)));
        const __m512i at = _mm512_add_epi64(_mm512_maskz_permutexvar_epi16(0x11111111, pick, columns), start);
        _mm512_storeu_si512(out + done, _mm512_permutex2var_epi64(time, firstHalf, at));
        _mm512_storeu_si512(out + done + 4, _mm512_permutex2var_epi64(time, secondHalf, at));
    }
    return out + count;
}

// The payload of the last of the marked lanes (there is one).
[[gnu::always_inline]] inline uint16_t lastPayload(const RawEvent* words, uint32_t marks) {
    return static_cast<uint16_t>(words[31 - std::countl_zero(marks)].word & 0xFFF);
}

const RawEvent* decodeBlocks(const RawEvent* cur, const RawEvent* end, Event2D*& out, const Event2D* bufferEnd,
                             BlockState& state, const BlockGeometry& geometry) {
    const __m512i payloadMask = _mm512_set1_epi16(0x0FFF);
    const __m512i columnMask = _mm512_set1_epi16(0x07FF);
    const __m512i one = _mm512_set1_epi16(1);
    const int timeLowType = geometry.timeLowFast ? Evt3Raw::EVT_TIME_LOW : kNoType;
    const __m512i fastLimit = _mm512_set1_epi16(geometry.timeLowFast ? Evt3Raw::EVT_TIME_LOW + 1 : Evt3Raw::VECT_8 + 1);
    // Rows are at most 0xFFF and columns 0x7FF: compares with limits capped
    // there are exact.
    const __m512i heightLimit = _mm512_set1_epi16(static_cast<int16_t>(std::min<uint32_t>(geometry.height, 0x1000)));
    const __m512i widthLimit = _mm512_set1_epi16(static_cast<int16_t>(std::min<uint32_t>(geometry.width, 0x800)));
    const uint64_t timeHigh = state.timeBase & ~kLowBits;
    const __m512i timeHighLanes = _mm512_set1_epi64(static_cast<long long>(timeHigh));

    uint16_t row = state.row;
    uint16_t timeLow = static_cast<uint16_t>(state.timeBase & kLowBits);
    uint32_t vectorBase = state.vectorBase;
    uint32_t vectorValid = state.vectorValid ? 1 : 0;
    bool rowWordSeen = state.rowWordSeen;
    bool timeLowSeen = state.timeLowSeen;
    Event2D* o = out;
    // Lanes a block may take: all, unless the buffer fills within it.
    uint32_t limit = kAllLanes;

    while (end - cur >= kLanes) {
        const __m512i words = _mm512_loadu_si512(cur);
        const __m512i types = _mm512_srli_epi16(words, 12);
        auto ofType = [&](int type) {
            return _cvtmask32_u32(_mm512_cmpeq_epi16_mask(types, _mm512_set1_epi16(static_cast<int16_t>(type))));
        };
        const uint32_t fast = _cvtmask32_u32(_mm512_cmplt_epu16_mask(types, fastLimit)) & ~ofType(Evt3Raw::EVT_ADDR_Y_CLOSE);
        const uint32_t masks12 = ofType(Evt3Raw::VECT_12);
        const uint32_t masks8 = ofType(Evt3Raw::VECT_8);

        // The lanes before the first word of another type, cut so that every
        // vector group lies whole within them and is exactly a 12-bit, a
        // 12-bit and an 8-bit mask word.
        uint32_t take = lanesBelow(static_cast<uint32_t>(std::countr_zero(~fast))) & limit;
        for (;;) {
            const uint32_t starts = (masks8 & take) >> 2;
            const uint32_t wrong = ((masks12 & take) ^ (starts | starts << 1)) | (masks8 & take & 3);
            if (wrong == 0) break;
            take &= (1u << std::countr_zero(wrong)) - 1;
        }
        if (take == 0) break;
        const auto taken = static_cast<uint32_t>(std::popcount(take));

        const __m512i payload = _mm512_and_si512(words, payloadMask);
        const uint32_t rowLanes = ofType(Evt3Raw::EVT_ADDR_Y) & take;
        const uint32_t lowLanes = ofType(timeLowType) & take;
        const __m512i rows = lastMarked(rowLanes, payload, row);
        const __m512i lows = lastMarked(lowLanes, payload, timeLow);
        // A row is open when its row word was a y address below the height:
        // before any such word (the stream's start) no row is.
        uint32_t open = _cvtmask32_u32(_mm512_cmplt_epu16_mask(rows, heightLimit));
        if (!rowWordSeen) open &= rowLanes == 0 ? 0 : ~lanesBelow(static_cast<uint32_t>(std::countr_zero(rowLanes)));
        const __m512i columns = _mm512_and_si512(words, columnMask);
        const uint32_t pixels = ofType(Evt3Raw::EVT_ADDR_X) & take & open &
                                _cvtmask32_u32(_mm512_cmplt_epu16_mask(columns, widthLimit));
        const uint32_t starts = (masks8 & take) >> 2;
        const uint32_t bases = ofType(Evt3Raw::VECT_BASE_X) & take;
        const ptrdiff_t room = bufferEnd - o;

        BlockGroups groups;
        groups.count = 0;
        groups.events = 0;
        groups.fits = 1;
        groups.vectorBase = vectorBase;
        groups.vectorValid = vectorValid;
        if ((starts | bases) != 0) {
            findGroups(groups, starts, bases, pixels, open, cur, vectorBase, vectorValid, geometry.width, room);
        }
        const ptrdiff_t pixelCount = std::popcount(pixels);
        if (groups.fits == 0 || pixelCount + static_cast<ptrdiff_t>(groups.events) >= room) {
            // The buffer fills within the block, or a group finds 32 free
            // slots or fewer: take the lanes up to where the word-by-word
            // loop delivers (the pixel that fills the buffer, or the group),
            // and leave the rest to it.
            if (room == 0) break;
            const uint32_t lanes = lanesBeforeDelivery(groups, pixels, taken, room);
            if (lanes == 0 || lanesBelow(lanes) == limit) break;
            limit = lanesBelow(lanes);
            continue;
        }
        limit = kAllLanes;

        const __mmask32 keep = _cvtu32_mask32(pixels);
        Gathered gathered{_mm512_maskz_compress_epi16(keep, columns), _mm512_maskz_compress_epi16(keep, rows),
                          _mm512_maskz_compress_epi16(keep, _mm512_and_si512(_mm512_srli_epi16(words, 11), one)),
                          _mm512_maskz_compress_epi16(keep, lows)};
        const auto total = static_cast<uint32_t>(pixelCount) + groups.events;
        if (groups.count == 0) {
            o = writeGathered(o, gathered, 0, total, timeHighLanes);
        } else if (total <= kLanes) {
            // The groups' events take their places among the gathered pixels:
            // the pixels spread out around a gap per group, which its events fill.
            uint32_t gaps = 0;
            uint32_t before = 0;  // group events so far
            for (uint32_t g = 0; g < groups.count; ++g) {
                const Group& group = groups.group[g];
                if (group.mask == 0) continue;
                const auto events = static_cast<uint32_t>(std::popcount(group.mask));
                const auto at = static_cast<uint32_t>(std::popcount(pixels & lanesBelow(group.lane))) + before;
                gaps |= lanesBelow(events) << at;
                before += events;
            }
            const __mmask32 spread = _cvtu32_mask32(~gaps & lanesBelow(total));
            gathered = Gathered{_mm512_maskz_expand_epi16(spread, gathered.columns),
                                _mm512_maskz_expand_epi16(spread, gathered.rows),
                                _mm512_maskz_expand_epi16(spread, gathered.polarity),
                                _mm512_maskz_expand_epi16(spread, gathered.lows)};
            before = 0;
            for (uint32_t g = 0; g < groups.count; ++g) {
                const Group& group = groups.group[g];
                if (group.mask == 0) continue;
                const auto events = static_cast<uint32_t>(std::popcount(group.mask));
                const auto at = static_cast<uint32_t>(std::popcount(pixels & lanesBelow(group.lane))) + before;
                const __mmask32 gap = _cvtu32_mask32(lanesBelow(events) << at);
                const __m512i offsets = _mm512_maskz_expand_epi16(
                    gap, _mm512_maskz_compress_epi16(_cvtu32_mask32(group.mask), load32(kLaneNumbers)));
                gathered.columns = _mm512_mask_add_epi16(gathered.columns, gap, offsets,
                                                         _mm512_set1_epi16(static_cast<int16_t>(group.base & ~0x800u)));
                const uint32_t rowsBefore = rowLanes & lanesBelow(group.lane);
                const uint32_t lowsBefore = lowLanes & lanesBelow(group.lane);
                gathered.rows = _mm512_mask_set1_epi16(gathered.rows, gap,
                                                       static_cast<int16_t>(rowsBefore != 0 ? lastPayload(cur, rowsBefore) : row));
                gathered.polarity =
                    _mm512_mask_set1_epi16(gathered.polarity, gap, static_cast<int16_t>((group.base >> 11) & 1));
                gathered.lows = _mm512_mask_set1_epi16(gathered.lows, gap,
                                                       static_cast<int16_t>(lowsBefore != 0 ? lastPayload(cur, lowsBefore) : timeLow));
                before += events;
            }
            o = writeGathered(o, gathered, 0, total, timeHighLanes);
        } else {
            // More events than lanes: single pixels and groups in stream
            // order, one stretch after the other.
            uint32_t written = 0;
            for (uint32_t g = 0; g < groups.count; ++g) {
                const Group& group = groups.group[g];
                const auto before = static_cast<uint32_t>(std::popcount(pixels & lanesBelow(group.lane))) - written;
                o = writeGathered(o, gathered, written, before, timeHighLanes);
                written += before;
                if (group.mask != 0) {
                    const uint32_t rowsBefore = rowLanes & lanesBelow(group.lane);
                    const uint32_t lowsBefore = lowLanes & lanesBelow(group.lane);
                    const uint64_t position = (group.base & ~0x800u) |
                                              (uint64_t{rowsBefore != 0 ? lastPayload(cur, rowsBefore) : row} << 16) |
                                              (uint64_t{(group.base >> 11) & 1} << 32);
                    const uint64_t t = timeHigh | (lowsBefore != 0 ? lastPayload(cur, lowsBefore) : timeLow);
                    o = writeGroup(o, group.mask, t, position);
                }
            }
            o = writeGathered(o, gathered, written, static_cast<uint32_t>(pixelCount) - written, timeHighLanes);
        }

        vectorBase = groups.vectorBase;
        vectorValid = groups.vectorValid;
        if (rowLanes != 0) {
            row = lastPayload(cur, rowLanes);
            rowWordSeen = true;
        }
        if (lowLanes != 0) {
            timeLow = lastPayload(cur, lowLanes);
            timeLowSeen = true;
        }
        cur += taken;
    }

    out = o;
    leaveState(state, geometry, row, timeHigh | timeLow, vectorBase, vectorValid != 0, rowWordSeen, timeLowSeen);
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

vantrel::evt3_detail::BlockDecoder vantrel::evt3_detail::avx512BlockDecoder() {
    return kDecodeBlocks;
}
