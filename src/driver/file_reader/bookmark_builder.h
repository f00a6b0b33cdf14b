#pragma once

#include <cstdint>
#include <fstream>
#include <vector>

#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {

// Whether a header's start timestamp can seed a body of `bodyBytes`: the
// stream carries the low 24 bits of the time, the seed the bits above, and a
// body of n words moves the time at most n rollovers past the seed. A seed
// too close to 2^63 for that would take the time past what signed 64-bit
// times hold (or wrap it), so it is not the body's.
bool seedFitsBody(uint64_t seed, int64_t bodyBytes);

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

// The bookmarks a whole build places after `from`, a bookmark that build
// placed (not the body's first), up to `count` of them: building resumes at
// `from` as seeking does and follows the same rule, so a true bookmark is
// followed by exactly the bookmarks of a whole build. None when `from` does
// not stand on a time word that its key agrees with.
std::vector<RawFileReader::Bookmark> bookmarksAfter(std::ifstream& file, EVT3Decoder& decoder,
                                                    const RawFileReader::Bookmark& from, size_t count);

// The first `count` bookmarks of a whole build from `bodyStart`: the body's
// first bookmark and those after it.
std::vector<RawFileReader::Bookmark> firstBookmarks(std::ifstream& file, EVT3Decoder& decoder, int64_t bodyStart,
                                                    uint64_t seedTimestamp, size_t count);

}  // namespace vantrel
