#pragma once

// Which implementation of the EVT 3.0 word loop a decoder runs. The library
// is built for any x86-64 (or other) processor; the wider paths are chosen at
// run time from what the processor has. Private to the library, its tests and
// its benchmarks.

#include <cstdint>
#include <vector>

namespace vantrel::evt3_detail {

enum class DecodePath : uint8_t {
    Portable,  // plain C++, every processor
    Sse42,     // eight words side by side (x86-64 with SSE4.2 and POPCNT)
    Avx2,      // sixteen words side by side (x86-64 with AVX2 and POPCNT)
    Avx512,    // thirty-two words side by side (x86-64 with AVX-512 F, BW, VBMI2, BITALG)
};

const char* decodePathName(DecodePath path);
// The paths this build and processor can run, Portable first.
const std::vector<DecodePath>& supportedDecodePaths();
// The fastest of them.
DecodePath bestDecodePath();

// The path decoders constructed from now on use: the best one, unless tests
// or benchmarks that compare paths chose another with chooseDecodePath. A
// path the processor cannot run is refused (false, nothing changes).
DecodePath decodePathForNewDecoders();
bool chooseDecodePath(DecodePath path);
void resetDecodePath();

}  // namespace vantrel::evt3_detail
