#pragma once

#include <cstdint>
#include <fstream>
#include <vector>

#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {

// Builds the bookmarks of a RAW body in one pass over the file, from its
// current position (the first body byte) to its end, with `decoder` starting
// fresh from `seedTimestamp` (the header's start timestamp). No event or
// trigger reaches the decoder's callbacks.
//
// Bookmarks:
// - the first at the body's start, keyed by the seed, or by the first known
//   time base when that is earlier or the seed is 0;
// - one at each time word that brings the time base to at least the last
//   key + 2000 us and past every event decoded so far (so every event before
//   a bookmark is earlier than its key, steps back in time included);
// - one at the end of the body, keyed past every event and the final time
//   base, unless the body is empty.
std::vector<RawFileReader::Bookmark> buildBookmarks(std::ifstream& file, EVT3Decoder& decoder,
                                                    uint64_t seedTimestamp);

}  // namespace vantrel
