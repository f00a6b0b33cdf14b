#include "commands/cut_command.h"

#include <algorithm>
#include <filesystem>
#include <iostream>

#include <CLI/CLI.hpp>

#include "app/command_failure.h"
#include "common/event_range.h"
#include "common/index_state.h"
#include "common/interrupt_flag.h"
#include "common/opened_recording.h"
#include "common/read_progress.h"
#include "common/recording_input.h"
#include "common/staged_output.h"
#include "common/terminal_line.h"
#include "common/time_text.h"

namespace vantrel::cli {

CutCommand::CutCommand(CLI::App& parent)
    : Command(parent, "cut", "Write the events of a time range of a RAW recording to a new RAW recording") {
    app().add_option("FILE", path_, "The RAW recording")->required();
    app().add_option("--from", from_, std::string("Start of the range: ") + kTimeMarkForms + " (default: its start)")
        ->check(CLI::Validator(checkTimeMark, "TIME"));
    app().add_option("--to", to_,
                     std::string("End of the range, not included: ") + kTimeMarkForms + " (default: its end)")
        ->check(CLI::Validator(checkTimeMark, "TIME"));
    app().add_option("-o,--output", output_, "The RAW file to write (its name ends in .raw)")->required();
}

void CutCommand::run() {
    requireRawName(output_);
    refuseOverwriting(output_, path_);
    // The library writes whole files only; staging keeps a file already at
    // the output path until the new one is complete, and lets Ctrl-C (which
    // waits for the library) drop it.
    InterruptFlag interrupt;
    StagedOutput staged(output_);

    OpenedRecording opened = openRecordingWithIndex(path_);
    EvFileReader& reader = *opened.reader;
    const RecordingSpan span = spanOf(reader);
    const TimeRange range = resolveRange(span, optionalTimeMark(from_), optionalTimeMark(to_));

    // The bytes the cut reads, if the data rate were even over the recording.
    const RecordingHeader header = readRecordingHeader(path_);
    const double share =
        static_cast<double>(range.to - range.from) / static_cast<double>(std::max<uint64_t>(span.duration(), 1));
    const auto expected = static_cast<uint64_t>(share * static_cast<double>(header.fileBytes - header.bodyOffset));

    bool written = false;
    runWithReadProgress(interactiveStream(), "cutting", expected,
                        [&] { written = reader.exportEventsToRaw(range.from, range.to, staged.path()); });
    if (interrupt.raised()) throw CommandFailure("interrupted; " + output_ + " was not written");
    if (!written) throw CommandFailure("writing " + output_ + " failed (run with -v for the library's reason)");
    staged.commit();
    // An index beside the output belonged to the file it replaced.
    std::error_code error;
    std::filesystem::remove(indexPathOf(output_), error);
    std::cout << "Wrote " << output_ << ": " << secondsText(range.from - span.start) << " to "
              << secondsText(range.to - span.start) << " of " << path_ << std::endl;
}

}  // namespace vantrel::cli
