/*
 * Holds the out-of-line parts of MillisecondIndex: finish() fills the entries up to the last
 * millisecond with the event count and hands any partial block to the sink.
 */
#include "export/millisecond_index.h"

#include <algorithm>

namespace vantrel::cli {

// The range is rounded up: 2500 us gives last millisecond 3, so entries 0 to 3.
MillisecondIndex::MillisecondIndex(uint64_t rangeUs) : lastMillisecond_((rangeUs + 999) / 1000) {}

MillisecondIndex::MillisecondIndex(uint64_t rangeUs, Sink sink, size_t blockEntries)
    : lastMillisecond_((rangeUs + 999) / 1000), sink_(std::move(sink)), blockEntries_(std::max<size_t>(blockEntries, 1)) {
    entries_.reserve(blockEntries_);
}

void MillisecondIndex::handOver() {
    sink_(entries_);
    entries_.clear();
}

const std::vector<uint64_t>& MillisecondIndex::finish() {
    while (nextMillisecond_ <= lastMillisecond_) push(count_);
    if (sink_ && !entries_.empty()) handOver();
    return entries_;
}

}  // namespace vantrel::cli
