#pragma once

// Random EVT 3.0 streams made with the project's encoder, with the events and
// triggers decoding them must give.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"

namespace vantrel::test {

// A random stream and what decoding it must give.
struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    std::string order;
    uint64_t vectorEvents = 0;
};

struct StreamShape {
    uint16_t width = 1280;
    uint16_t height = 720;
    uint64_t startTime = 0;
    uint16_t maxTimeHighStep = 244;
    size_t events = 20000;
};

// Builds a stream out of random segments: scattered pixels, short row bursts,
// dense runs that suit vector groups (some with repeated columns and mixed
// polarities), runs at the right edge, triggers, other records, and gaps of up
// to 40 s so that the 24-bit time counter wraps many times.
Stream randomStream(uint64_t seed, const StreamShape& shape);

}  // namespace vantrel::test
