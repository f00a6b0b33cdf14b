#include "vantrel/driver/file_reader/event_slice_planner.h"

#include <algorithm>

#include "driver/file_reader/evt3_time_scan.h"
#include "vantrel/base/logging/logger.h"

namespace vantrel {

EventSlicePlanner::EventSlicePlanner(RawFileReader& reader, uint64_t from, uint64_t to, uint64_t sliceUs)
    : reader_(reader), from_(from), to_(std::max(from, to)), sliceUs_(std::max<uint64_t>(sliceUs, 1)), sliceStart_(from) {
    reader_.getStartTime(recordingStart_);
    reader_.getEndTime(recordingEnd_);
    reader_.getEventCount(eventCount_);
    endEvent_ = eventIndexAt(to_);
    nextEvent_ = eventIndexAt(from_);
    // Reading starts at the first event of the range; before the recording's
    // start, at its first event.
    reader_.seekToTimestamp(std::clamp(from_, recordingStart_, recordingEnd_));
}

uint64_t EventSlicePlanner::eventIndexAt(uint64_t t) {
    if (t <= recordingStart_) return 0;
    // The end bookmark lies past every event.
    if (t > recordingEnd_) return eventCount_;
    if (!reader_.seekToTimestamp(t)) {
        VLOG_ERROR("Seek to %llu us failed while planning time slices", static_cast<unsigned long long>(t));
        return eventCount_;
    }
    return reader_.getCurrentEventIndex();
}

bool EventSlicePlanner::next(EventSlice& slice) {
    while (nextEvent_ < endEvent_ && sliceStart_ < to_) {
        const uint64_t sliceEnd = std::min(saturatingAdd(sliceStart_, sliceUs_), to_);
        if (sliceEnd <= recordingStart_) {
            // Before the recording: on to the slice it starts in.
            sliceStart_ = from_ + (recordingStart_ - from_) / sliceUs_ * sliceUs_;
            continue;
        }
        // The reader stands at event nextEvent_, the first at or after the
        // slice's start; the slice holds events when that one comes before
        // its end.
        uint64_t nextTime = 0;
        if (!reader_.getNextEventTime(nextTime)) return false;
        const uint64_t now = reader_.getCurrentTimestamp();
        if (nextTime >= sliceEnd) {
            // Empty: on to the slice of that event, in one read that returns
            // nothing and moves the read time.
            const uint64_t nextStart = from_ + (nextTime - from_) / sliceUs_ * sliceUs_;
            if (nextStart >= to_) return false;
            if (nextStart > now) reader_.readEventsByTimeInterval(nextStart - now);
            sliceStart_ = nextStart;
            continue;
        }
        // Reads up to the first event at or after the slice's end (none lies
        // at or after the recording's end).
        const uint64_t bound = std::min(sliceEnd, recordingEnd_);
        const uint64_t count = reader_.readEventsByTimeInterval(bound - now)->size();
        const uint64_t endEvent = sliceEnd == to_ ? endEvent_ : std::min(nextEvent_ + count, endEvent_);
        slice = {sliceStart_, sliceEnd, nextEvent_, endEvent};
        sliceStart_ = sliceEnd;
        nextEvent_ = endEvent;
        return true;
    }
    return false;
}

}  // namespace vantrel
