#include "common/event_range.h"

#include <algorithm>

#include "app/command_failure.h"
#include "common/time_text.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel::cli {

namespace {

constexpr uint64_t kSliceUs = 10000;

}  // namespace

TimeRange resolveRange(const RecordingSpan& span, std::optional<uint64_t> from, std::optional<uint64_t> to) {
    const uint64_t duration = span.duration();
    const uint64_t first = from.value_or(0);
    const uint64_t last = to.value_or(duration);
    if (from && to && first > last) {
        throw CommandFailure("inverted range: --from " + secondsText(first) + " is after --to " + secondsText(last));
    }
    if (first >= duration) {
        throw CommandFailure("the range starts at " + secondsText(first) + ", but the recording lasts " +
                             secondsText(duration));
    }
    if (first == last) throw CommandFailure("the range from " + secondsText(first) + " to " + secondsText(last) + " is empty");
    return {span.start + first, span.start + std::min(last, duration)};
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
