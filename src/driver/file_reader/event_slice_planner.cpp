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
    nextEvent_ = eventIndexAt(from_);
    endEvent_ = eventIndexAt(to_);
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
        const uint64_t endEvent = sliceEnd == to_ ? endEvent_ : eventIndexAt(sliceEnd);
        if (endEvent > nextEvent_) {
            slice = {sliceStart_, sliceEnd, nextEvent_, endEvent};
            sliceStart_ = sliceEnd;
            nextEvent_ = endEvent;
            return true;
        }
        // No event before sliceEnd: the next one opens the next slice with
        // events. Its time is at least sliceEnd, or the recording starts later.
        uint64_t nextTime = recordingStart_;
        if (sliceEnd > recordingStart_ && !reader_.getNextEventTime(nextTime)) return false;
        nextTime = std::max(nextTime, sliceEnd);
        sliceStart_ = from_ + (nextTime - from_) / sliceUs_ * sliceUs_;
    }
    return false;
}

}  // namespace vantrel
