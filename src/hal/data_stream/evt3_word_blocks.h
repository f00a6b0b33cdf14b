#pragma once

// The EVT 3.0 decoder's fast word loop: blocks of words decoded side by side,
// in an implementation per instruction set (each in a source file of its own,
// compiled for that set and called only on processors that have it). Private
// to the decoder.

#include <cstddef>
#include <cstdint>

#include "hal/data_stream/evt3_decode_path.h"
#include "vantrel/base/define/types.h"
#include "vantrel/hal/data_stream/decoder.h"

namespace vantrel::evt3_detail {

using Evt3Raw::RawEvent;

// The part of the decoder's state that the fast loop reads and writes.
struct BlockState {
    uint64_t timeBase;    // its low 12 bits are the last time low
    uint16_t row;
    uint16_t vectorBase;  // the next group's first column, polarity in bit 11
    bool rowOpen;         // must equal rowWordSeen && row < height on entry
    bool rowWordSeen;     // the last row word was a y address
    bool vectorValid;
    bool timeLowSeen;     // set when the loop decodes a time low
};

struct BlockGeometry {
    uint32_t width;
    uint32_t height;
    // Time lows go the fast way (false while one must also set the first timestamp).
    bool timeLowFast;
};

// Events a block may write past the ones it keeps (each store writes a whole
// slot; the next store or the next batch overwrites the extra ones). The
// decoder's event buffer has this many spare slots after its last one.
constexpr size_t kBlockSpareSlots = 40;

// Decodes whole blocks of row, single-pixel, vector-base, vector-group and
// (when timeLowFast) time-low words from `cur` for as long as every word of
// a block is one of those, each vector group lies whole within its block, and
// the block's events leave the buffer short of full and every group more than
// 32 free slots (the batch boundaries of the word-by-word loop stay where they
// are). Events go to `out`, which advances; `bufferEnd` is the end of the
// buffer's delivered part. Returns the cursor after the last decoded block:
// the word there (if any) is for the word-by-word loop.
using BlockDecoder = const RawEvent* (*)(const RawEvent* cur, const RawEvent* end, Event2D*& out,
                                         const Event2D* bufferEnd, BlockState& state, const BlockGeometry& geometry);

// The loop of a path, or null for the portable path and for paths this build
// does not have.
BlockDecoder blockDecoderFor(DecodePath path);

// Per instruction set; null where the source was compiled without it.
BlockDecoder sse42BlockDecoder();
BlockDecoder avx2BlockDecoder();
BlockDecoder avx512BlockDecoder();

}  // namespace vantrel::evt3_detail
