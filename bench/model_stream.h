#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::bench {

// An EVT 3.0 stream of the sensor model looking at a busy rotating disc: the
// word mix of a real recording (19% row, 64% single-pixel, 14% vector and 3%
// time words). Made once per program, at least `minBytes` long (whole
// 10 ms windows), then kept.
struct ModelStreamBytes {
    std::vector<uint8_t> bytes;
    uint64_t events = 0;
    uint64_t vectorEvents = 0;
};
const ModelStreamBytes& busyDiscStream(size_t minBytes);

}  // namespace vantrel::bench
