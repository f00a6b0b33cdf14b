#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "common/interrupt_flag.h"
#include "common/progress_bar.h"
#include "common/recording_input.h"
#include "common/time_text.h"
#include "vantrel/base/define/types.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace vantrel::cli {

// A time range [from, to) of a recording, in the recording's own
// microseconds (as its events carry them).
struct TimeRange {
    uint64_t from = 0;
    uint64_t to = 0;
};

// The range that --from and --to name in a recording spanning `span`: each
// a time after the recording's start or one of its own timestamps (see
// TimeMark); without them, the whole recording. A range reaching beyond
// either end of the recording is cut there. Throws CommandFailure for an
// inverted or empty range and one that starts after the recording ends.
TimeRange resolveRange(const RecordingSpan& span, std::optional<TimeMark> from, std::optional<TimeMark> to);

// Reads the events of `range` from an open recording in file order, in
// slices of at most 10 ms of recording time, and hands each slice to `sink`
// (the events from the first one at or after the range's start up to the
// first one at or after its end; time without events is stepped over)
// (the events stay valid during the call). Trigger callbacks registered on
// the reader fire during the reads. `progress`, when given, follows the
// recording time read (its total is the range's length). With `interrupt`,
// a raised flag ends the reading with CommandFailure "interrupted".
void readEventRange(EvFileReader& reader, const TimeRange& range,
                    const std::function<void(const Event2D* first, const Event2D* last)>& sink,
                    ProgressBar* progress = nullptr, const InterruptFlag* interrupt = nullptr);

}  // namespace vantrel::cli
