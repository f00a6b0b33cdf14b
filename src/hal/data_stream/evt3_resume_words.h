#pragma once

#include <cstdint>
#include <vector>

#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {

// EVT 3.0 words that put a fresh decoder into the state another one is in, so
// that a stream cut at that point and written out behind them decodes exactly
// as it did in one piece: the time words, the open row and the vector base.
// Range export and a recording that starts while the camera streams open
// their bodies with them.

// Appends the words for a decoder whose time base is `timeBase` and whose
// status and state flags (EVT3Decoder::getStateFlags) are given: a time-high
// and a time-low word for the parts of the time the flags say were seen, a row
// word when the last row word opened or closed a row by address, and a
// vector-base word when the base is valid and still names a column.
void appendEvt3StateWords(uint64_t timeBase, const EVT3Decoder::EVT3DecoderStatus& status, uint16_t flags,
                          std::vector<uint8_t>& out);

// The state words of `decoder` as it stands between two chunks, followed by
// the words of a record the last chunk cut off, which the next chunk completes.
void appendEvt3ResumeWords(const EVT3Decoder& decoder, std::vector<uint8_t>& out);

}  // namespace vantrel
