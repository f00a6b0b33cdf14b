#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <vector>

#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {

// Whether `decoder`, having decoded the body up to `mark` and delivered
// `eventsBefore` events on the way, stands where the bookmark says: the same
// event count and decoder status, no record left open, and the time word at
// the bookmark (`word`, its two bytes) giving the bookmark's key. For the
// body's end bookmark `word` is null and the key is not compared: it follows
// from the interval before it, which opening checks.
bool decoderStandsOn(const RawFileReader::Bookmark& mark, const EVT3Decoder& decoder, uint64_t eventsBefore,
                     const uint8_t* word);

// Decodes the body from marks[from] (a bookmark already known to be true) to
// its end and checks every later bookmark with decoderStandsOn. No event or
// trigger reaches the decoder's callbacks. True when every one holds.
bool bookmarksHoldFrom(std::ifstream& file, EVT3Decoder& decoder, const std::vector<RawFileReader::Bookmark>& marks,
                       size_t from, uint64_t seedTimestamp);

// The events a decode of the whole body delivers before `position` (a word
// boundary inside the body), decoding from the last of `marks` (true
// bookmarks) at or before it. No event or trigger reaches the callbacks.
uint64_t eventsBeforePosition(std::ifstream& file, EVT3Decoder& decoder,
                              const std::vector<RawFileReader::Bookmark>& marks, int64_t position,
                              uint64_t seedTimestamp);

}  // namespace vantrel
