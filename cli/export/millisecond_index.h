#pragma once

#include <cstdint>
#include <vector>

namespace vantrel::cli {

// The index public event datasets keep beside their events ("ms_to_idx"):
// entry k is the index of the first event at or after k milliseconds (k
// thousand microseconds after the time offset), for k from 0 to the
// range's length in whole milliseconds rounded up. The last entry is thus
// the event count, and the events of millisecond k are [entry k, entry k+1).
class MillisecondIndex {
public:
    // `rangeUs`: the length of the exported range after the offset.
    explicit MillisecondIndex(uint64_t rangeUs);

    // Takes the next event, `relativeUs` after the offset (non-decreasing).
    void add(uint64_t relativeUs) {
        while (nextMillisecond_ * 1000 <= relativeUs) {
            entries_.push_back(count_);
            ++nextMillisecond_;
        }
        ++count_;
    }

    // The entries, once every event was added.
    const std::vector<uint64_t>& finish();

private:
    uint64_t lastMillisecond_;
    uint64_t nextMillisecond_ = 0;
    uint64_t count_ = 0;
    std::vector<uint64_t> entries_;
};

}  // namespace vantrel::cli
