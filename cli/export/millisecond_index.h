#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vantrel::cli {

// The index public event datasets keep beside their events ("ms_to_idx"):
// entry k is the index of the first event at or after k milliseconds (k
// thousand microseconds after the time offset), for k from 0 to the
// range's length in whole milliseconds rounded up. The last entry is thus
// the event count, and the events of millisecond k are [entry k, entry k+1).
// Events are taken in file order: one earlier than an event before it (a
// stream that stepped back in time) belongs to the same millisecond.
class MillisecondIndex {
public:
    using Sink = std::function<void(const std::vector<uint64_t>& entries)>;

    // `rangeUs`: the length of the exported range after the offset. Keeps
    // every entry until finish().
    explicit MillisecondIndex(uint64_t rangeUs);
    // Hands the entries to `sink` in blocks of `blockEntries` as they are
    // made, so that memory stays one block whatever the range's length.
    MillisecondIndex(uint64_t rangeUs, Sink sink, size_t blockEntries);

    // Takes the next event, `relativeUs` after the offset.
    void add(uint64_t relativeUs) {
        while (nextMillisecond_ <= lastMillisecond_ && nextMillisecond_ * 1000 <= relativeUs) push(count_);
        ++count_;
    }

    // Completes the entries: the ones kept, or, with a sink, none (the rest
    // went to the sink).
    const std::vector<uint64_t>& finish();

    // Entries of a range of `rangeUs`.
    static uint64_t entriesFor(uint64_t rangeUs) { return (rangeUs + 999) / 1000 + 1; }

private:
    void push(uint64_t value) {
        entries_.push_back(value);
        ++nextMillisecond_;
        if (sink_ && entries_.size() == blockEntries_) handOver();
    }
    void handOver();

    uint64_t lastMillisecond_;
    uint64_t nextMillisecond_ = 0;
    uint64_t count_ = 0;
    std::vector<uint64_t> entries_;
    Sink sink_;
    size_t blockEntries_ = 0;
};

}  // namespace vantrel::cli
