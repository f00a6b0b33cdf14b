#include "commands/export_command.h"

#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>

#include "app/command_failure.h"
#include "export/event_writer.h"
#include "common/event_range.h"
#include "common/interrupt_flag.h"
#include "common/opened_recording.h"
#include "common/progress_bar.h"
#include "common/recording_input.h"
#include "common/staged_output.h"
#include "common/terminal_line.h"
#include "common/time_text.h"

namespace vantrel::cli {

namespace {

bool isFormatName(const std::string& text) {
    EventFormat format = EventFormat::Csv;
    return parseEventFormat(text, format);
}

std::string checkFormat(const std::string& text) {
    return isFormatName(text) ? std::string() : "'" + text + "' is not a format: csv, npy or hdf5";
}

// A value of --to: a format name or the end of the range.
std::string checkFormatOrTime(const std::string& text) {
    if (isFormatName(text) || parseTimeMark(text)) return {};
    return "'" + text + "' is neither a format (csv, npy, hdf5) nor a time (2500, 2.5ms, 10s, @1500000, @1.5s)";
}

std::string withExtension(const std::string& path, const std::string& extension) {
    const bool raw = path.size() >= 4 && path.compare(path.size() - 4, 4, ".raw") == 0;
    return (raw ? path.substr(0, path.size() - 4) : path) + extension;
}

}  // namespace

ExportCommand::ExportCommand(CLI::App& parent)
    : Command(parent, "export", "Export the events of a RAW recording, or of a time range of it, to CSV, NumPy or HDF5") {
    app().add_option("FILE", path_, "The RAW recording")->required();
    app().add_option("--to", toValues_,
                     std::string("The format: csv, npy or hdf5; given a time, the end of the range, not included: ") +
                         kTimeMarkForms + ". Give it once as each.")
        ->allow_extra_args(false)
        ->check(CLI::Validator(checkFormatOrTime, "FORMAT|TIME"));
    app().add_option("-f,--format", format_, "The format, as --to gives it: csv, npy or hdf5")
        ->check(CLI::Validator(checkFormat, "FORMAT"));
    app().add_option("--from", from_, std::string("Start of the range: ") + kTimeMarkForms + " (default: its start)")
        ->check(CLI::Validator(checkTimeMark, "TIME"));
    app().add_option("-o,--output", output_, "The file to write (default: FILE with the format's extension)");
}

void ExportCommand::run() {
    // --format, then each --to: a format name or the end of the range.
    EventFormat format = EventFormat::Csv;
    bool formatGiven = !format_.empty() && parseEventFormat(format_, format);
    std::optional<TimeMark> to;
    for (const std::string& value : toValues_) {
        if (isFormatName(value)) {
            if (formatGiven) throw UsageFailure("the format is given twice");
            formatGiven = parseEventFormat(value, format);
        } else {
            if (to) throw UsageFailure("the end of the range is given twice");
            to = parseTimeMark(value);
        }
    }
    if (!formatGiven) throw UsageFailure("export needs a format: --to csv, --to npy or --to hdf5");
    const std::string output = output_.empty() ? withExtension(path_, extensionOf(format)) : output_;
    refuseOverwriting(output, path_);
    // Ctrl-C ends the export without leaving a partial file behind.
    InterruptFlag interrupt;
    // CSV streams, so a FIFO or a device (/dev/stdout, /dev/null) takes it in
    // place; NumPy and HDF5 go back to rewrite their headers and need a file.
    const bool streams = format == EventFormat::Csv;
    std::string kind;
    if (!streams && classifyOutput(output, kind) == OutputTarget::Stream) {
        const std::string formatText = format == EventFormat::Npy ? "npy" : "hdf5";
        throw CommandFailure("cannot write " + output + ": it is " + kind + ", and " + formatText +
                             " output needs a regular file (csv can be written to a stream)");
    }
    StagedOutput staged(output, streams ? StagedOutput::Streams::WrittenInPlace : StagedOutput::Streams::Refused);

    OpenedRecording opened = openRecordingWithIndex(path_);
    EvFileReader& reader = *opened.reader;
    const RecordingSpan span = spanOf(reader);
    const TimeRange range = resolveRange(span, optionalTimeMark(from_), to);

    uint64_t events = 0;
    try {
        const std::unique_ptr<EventWriter> writer = makeEventWriter(format, staged.path(), range);
        ProgressBar progress(interactiveStream(), "exporting", range.to - range.from);
        readEventRange(
            reader, range,
            [&](const Event2D* first, const Event2D* last) {
                writer->write(first, last);
                events += static_cast<uint64_t>(last - first);
            },
            &progress, &interrupt);
        writer->finish();
    } catch (const CommandFailure& e) {
        if (interrupt.raised()) {
            const char* outcome = staged.inPlace() ? " got part of the events" : " was not written";
            throw CommandFailure("interrupted; " + output + outcome);
        }
        throw CommandFailure("writing " + output + " failed: " + e.what());
    }
    staged.commit();
    // Events written to standard output keep it to themselves.
    std::ostream& summary = staged.isStandardOutput() ? std::cerr : std::cout;
    summary << "Wrote " << events << " events (" << secondsText(range.from - span.start) << " to "
              << secondsText(range.to - span.start) << " of " << path_ << ") to " << output << std::endl;
}

}  // namespace vantrel::cli
