/*
 * Carries out `vantrel export`. It settles the format from -f and the output's extension, fills in
 * a default output name, and refuses non-CSV output to a stream before opening anything. The
 * events of the resolved time range then go through an EventWriter into a StagedOutput, with a
 * progress bar and an interrupt flag passed to readEventRange. The file is committed only after
 * the writer finishes. The validators given to CLI11 return an empty string to accept a value and
 * a message to reject it. Errors in how the options combine come later as UsageFailure (status 2).
 */
#include "commands/export_command.h"

#include <iostream>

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
#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/base/utils/common_utils.h"

namespace vantrel::cli {

namespace {

// Only whether parseEventFormat accepts the text matters; the parsed value is thrown away.
bool isFormatName(const std::string& text) {
    EventFormat format = EventFormat::Csv;
    return parseEventFormat(text, format);
}

std::string checkFormat(const std::string& text) {
    return isFormatName(text) ? std::string() : "'" + text + "' is not a format: csv, npy or hdf5";
}

// --to is the end of the range only; a format there is pointed to -f.
std::string checkEndTime(const std::string& text) {
    // `--to npy` is rejected with a hint to use `-f npy` instead of the time parser's message.
    if (isFormatName(text)) return "'" + text + "' is a format, and --to takes the end of the range: use -f " + text;
    return checkTimeMark(text);
}

// The format -f names or, without it, the one the output's extension says.
EventFormat chooseFormat(const std::string& named, const std::string& output) {
    EventFormat fromName = EventFormat::Csv;
    EventFormat fromExtension = EventFormat::Csv;
    const bool hasName = parseEventFormat(named, fromName);
    // The empty check keeps a missing -o from counting as an extension.
    const bool hasExtension = !output.empty() && formatOfPath(output, fromExtension);
    if (hasName && hasExtension && fromName != fromExtension) {
        throw UsageFailure("-f " + named + " and the output " + output + " (" + nameOf(fromExtension) +
                           ") name different formats");
    }
    if (hasName) return fromName;
    if (hasExtension) return fromExtension;
    if (output.empty()) {
        throw UsageFailure("export needs a format: -f csv, npy or hdf5, or an output named *.csv, *.npy or *.h5");
    }
    throw UsageFailure("the output " + output + " has no extension of a format (.csv, .npy, .h5, .hdf5): "
                       "name the format with -f csv, npy or hdf5");
}

// When getFileMetadata fails, the writer gets default metadata. A zero time point counts as no
// date, so `date` keeps its default.
RecordingMetadata metadataOf(EvFileReader& reader) {
    RecordingMetadata metadata;
    EvFileInfo info;
    if (!reader.getFileMetadata(info)) return metadata;
    metadata.width = info.width;
    metadata.height = info.height;
    metadata.serialNumber = info.serialNumber;
    if (info.date.time_since_epoch().count() != 0) {
        // "2024-05-01 12:34:56.000000" as ISO 8601 writes it.
        metadata.date = timePointToString(info.date);
        const size_t blank = metadata.date.find(' ');
        if (blank != std::string::npos) metadata.date[blank] = 'T';
    }
    return metadata;
}

// The test is case-sensitive: "run.raw" with ".csv" gives "run.csv", while "run.dat" and "RUN.RAW"
// keep their names and gain ".csv".
std::string withExtension(const std::string& path, const std::string& extension) {
    const bool raw = path.size() >= 4 && path.compare(path.size() - 4, 4, ".raw") == 0;
    return (raw ? path.substr(0, path.size() - 4) : path) + extension;
}

}  // namespace

ExportCommand::ExportCommand(CLI::App& parent)
    : Command(parent, "export", "Export the events of a RAW recording, or of a time range of it, to CSV, NumPy or HDF5") {
    app().add_option("FILE", path_, "The RAW recording")->required();
    app().add_option("-o,--output", output_,
                     "The file to write; its extension (.csv, .npy, .h5 or .hdf5) gives the format "
                     "(default: FILE with the format's extension)");
    app().add_option("-f,--format", format_, "The format: csv, npy or hdf5 (default: the output's extension)")
        ->check(CLI::Validator(checkFormat, "FORMAT"));
    app().add_option("--from", from_, std::string("Start of the range: ") + kTimeMarkForms + " (default: its start)")
        ->check(CLI::Validator(checkTimeMark, "TIME"));
    app().add_option("--to", to_,
                     std::string("End of the range, not included: ") + kTimeMarkForms + " (default: its end)")
        ->check(CLI::Validator(checkEndTime, "TIME"));
}

void ExportCommand::run() {
    const EventFormat format = chooseFormat(format_, output_);
    const std::string output = output_.empty() ? withExtension(path_, extensionOf(format)) : output_;
    // Checked on the final output name, before anything is staged or written.
    refuseOverwriting(output, path_);
    // Ctrl-C ends the export without leaving a partial file behind.
    InterruptFlag interrupt;
    // CSV streams, so a FIFO or a device (/dev/stdout, /dev/null) takes it in
    // place; NumPy and HDF5 go back to rewrite their headers and need a file.
    const bool streams = format == EventFormat::Csv;
    std::string kind;
    // The check comes before staging or opening the recording, so a wrong target fails at once.
    if (!streams && classifyOutput(output, kind) == OutputTarget::Stream) {
        throw CommandFailure("cannot write " + output + ": it is " + kind + ", and " + nameOf(format) +
                             " output needs a regular file (csv can be written to a stream)");
    }
    StagedOutput staged(output, streams ? StagedOutput::Streams::WrittenInPlace : StagedOutput::Streams::Refused);

    OpenedRecording opened = openRecordingWithIndex(path_);
    EvFileReader& reader = *opened.reader;
    const RecordingSpan span = spanOf(reader);
    const TimeRange range = resolveRange(span, optionalTimeMark(from_), optionalTimeMark(to_));

    // Counted from each chunk's pointer difference, for the summary line.
    uint64_t events = 0;
    try {
        // The writer lives inside the try block, so it is destroyed before commit() runs. Only
        // CommandFailure is translated below; other exceptions reach runCommandLine.
        const std::unique_ptr<EventWriter> writer = makeEventWriter(format, staged.path(), range, metadataOf(reader));
        // The bar counts microseconds of the range, not events.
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
        // With the flag raised, the failure is reported as an interruption. A stream written in
        // place already got some events, while a staged file is never committed.
        if (interrupt.raised()) {
            const char* outcome = staged.inPlace() ? " got part of the events" : " was not written";
            throw CommandFailure("interrupted; " + output + outcome);
        }
        throw CommandFailure("writing " + output + " failed: " + e.what());
    }
    // Reached only after finish() succeeded, so a partial file is never committed.
    staged.commit();
    // Events written to standard output keep it to themselves.
    std::ostream& summary = staged.isStandardOutput() ? std::cerr : std::cout;
    summary << "Wrote " << events << " events (" << secondsText(range.from - span.start) << " to "
              << secondsText(range.to - span.start) << " of " << path_ << ") to " << output << std::endl;
}

}  // namespace vantrel::cli
