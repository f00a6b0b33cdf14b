#include "common/event_range.h"

#include <algorithm>
#include <limits>
#include <string>

#include "app/command_failure.h"
#include "common/time_text.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel::cli {

namespace {

constexpr uint64_t kSliceUs = 10000;

// A mark as one of the recording's timestamps; a time after the start too
// far for 64 bits lies past any end.
uint64_t recordingTime(const RecordingSpan& span, const TimeMark& mark) {
    if (mark.absolute) return mark.microseconds;
    constexpr uint64_t kLatest = std::numeric_limits<uint64_t>::max();
    return mark.microseconds > kLatest - span.start ? kLatest : span.start + mark.microseconds;
}

}  // namespace

TimeRange resolveRange(const RecordingSpan& span, std::optional<TimeMark> from, std::optional<TimeMark> to) {
    // Both ends on the recording's own clock, so that the two forms compare.
    const uint64_t first = from ? recordingTime(span, *from) : span.start;
    const uint64_t last = to ? recordingTime(span, *to) : span.end;
    const std::string fromText = from ? timeMarkText(*from) : secondsText(0);
    const std::string toText = to ? timeMarkText(*to) : secondsText(span.duration());
    if (from && to && first > last) {
        throw CommandFailure("inverted range: --from " + fromText + " is after --to " + toText);
    }
    if (first >= span.end) {
        if (from && from->absolute) {
            throw CommandFailure("the range starts at " + fromText + ", but the recording ends at " +
                                 timeMarkText({span.end, true}));
        }
        throw CommandFailure("the range starts at " + fromText + ", but the recording lasts " +
                             secondsText(span.duration()));
    }
    const TimeRange range{std::max(first, span.start), std::min(last, span.end)};
    if (range.from >= range.to) {
        const std::string before =
            last < span.start ? " (the recording starts at " + timeMarkText({span.start, true}) + ")" : "";
        throw CommandFailure("the range from " + fromText + " to " + toText + " is empty" + before);
    }
    return range;
}

void readEventRange(EvFileReader& reader, const TimeRange& range,
                    const std::function<void(const Event2D* first, const Event2D* last)>& sink, ProgressBar* progress,
                    const InterruptFlag* interrupt) {
    if (range.from >= range.to) return;
    reader.seekToTimestamp(range.from);
    // A RAW file reader tells where its next event is, so that time without
    // events is stepped over in one read instead of slice by slice.
    auto* raw = dynamic_cast<RawFileReader*>(&reader);
    uint64_t now = reader.getCurrentTimestamp();
    while (now < range.to && !reader.isEndReached()) {
        if (interrupt && interrupt->raised()) throw CommandFailure("interrupted");
        uint64_t next = 0;
        if (raw && !raw->getNextEventTime(next)) {
            // No event is left: one last read passes the triggers up to the end.
            reader.readEventsByTimeInterval(range.to - now);
            now = range.to;
        } else if (raw && next >= range.to) {
            now = range.to;
        } else {
            if (raw && next > now + kSliceUs) {
                reader.readEventsByTimeInterval((next - now) / kSliceUs * kSliceUs);
                now = reader.getCurrentTimestamp();
            }
            const EvFileReader::EventBuffer events = reader.readEventsByTimeInterval(std::min(kSliceUs, range.to - now));
            if (!events->empty()) sink(events->data(), events->data() + events->size());
            const uint64_t after = reader.getCurrentTimestamp();
            // A reader that stops moving has nothing more to give.
            if (after <= now) break;
            now = after;
        }
        if (progress) progress->update(std::min(now, range.to) - range.from);
    }
    if (progress) progress->finish();
}

}  // namespace vantrel::cli
