#pragma once

#include <cstddef>
#include <cstdint>

#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {

// Finds where a run of a live EVT 3.0 stream can be decoded from.
//
// Each run of a camera's data path begins wherever the endpoint flush left the
// device's stream. The flush stops after a byte limit while the sensor keeps
// streaming, so the run may begin inside a record, a row or a time-high
// period, and the decoder still holds the previous run's time high, row and
// vector base: words decoded from there get a time and a row of that run.
// The run is therefore joined at its first time-high word. The words before it
// are left out (of decoding and of recordings alike); from it on, the decoder
// keeps its time base, so that wraps of the 24-bit counter are still counted,
// but forgets its row, its vector base and any record the previous run cut
// off, until the stream's own words set them again.
//
// One thread: the pipeline's, between runs armed from its control thread.
class Evt3StreamJoin {
public:
    // Before a run: the next buffers are searched for the join point.
    // Without a decoder there is nothing to join.
    void arm(EVT3Decoder* decoder) { decoder_ = decoder; }
    bool pending() const { return decoder_ != nullptr; }
    // The byte offset in [data, data + size) from which the run is decoded:
    // 0 once joined, `size` while the whole buffer lies before the join point.
    // Finding the point prepares the decoder for it.
    std::size_t begin(const uint8_t* data, std::size_t size);

private:
    EVT3Decoder* decoder_ = nullptr;  // until the run is joined
};

}  // namespace vantrel
