#pragma once

#include <cstdint>

#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {

// One time slice of a recording and the events that belong to it. Events
// belong to slices by their position in the file: [firstEvent, endEvent) are
// the events from the first one at or after `start` up to the first one at
// or after `end`, so the slices of a recording hold each of its events once,
// in file order, even where a damaged stream steps back in time.
struct EventSlice {
    uint64_t start = 0;  // [start, end) in microseconds
    uint64_t end = 0;
    uint64_t firstEvent = 0;
    uint64_t endEvent = 0;
};

// Cuts [from, to) of a recording into slices of `sliceUs`, on the grid from,
// from + sliceUs, ... (the last one cut at `to`), and hands out the slices
// that hold events, in order. It reads the range once in file order, slice
// by slice, and steps over a run of empty slices in one go to the slice of
// the next event: planning costs a decode of the range's bytes and a read
// per slice with events, however long its time span.
// A `from` at or before the recording's start takes the events from its
// first one on; a `to` past its end takes them to its last one.
//
// Moves the reader's read position; callers seek before reading again.
class EventSlicePlanner {
public:
    EventSlicePlanner(RawFileReader& reader, uint64_t from, uint64_t to, uint64_t sliceUs);

    // The next slice with events; false when none is left.
    bool next(EventSlice& slice);

private:
    // Index of the first event at or after t.
    uint64_t eventIndexAt(uint64_t t);

    RawFileReader& reader_;
    uint64_t from_;
    uint64_t to_;
    uint64_t sliceUs_;
    uint64_t recordingStart_ = 0;
    uint64_t recordingEnd_ = 0;
    uint64_t eventCount_ = 0;
    uint64_t sliceStart_;
    uint64_t nextEvent_ = 0;
    uint64_t endEvent_ = 0;
};

}  // namespace vantrel
