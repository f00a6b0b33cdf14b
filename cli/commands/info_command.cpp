/*
 * Carries out `vantrel info`. It fills a TextTable with header fields, then opens the recording
 * with its index. An empty recording prints the header rows and an event count of zero. Otherwise
 * the whole body is read once to count triggers, and the table gains the time span, duration,
 * event count, rate, trigger count and index outcome. The table is printed to standard output only
 * at the end.
 */
#include "commands/info_command.h"

#include <cstdio>
#include <iostream>

#include <CLI/CLI.hpp>

#include "common/event_range.h"
#include "common/index_state.h"
#include "common/opened_recording.h"
#include "common/recording_input.h"
#include "common/terminal_line.h"
#include "common/text_table.h"
#include "common/time_text.h"
#include "vantrel/base/utils/common_utils.h"

namespace vantrel::cli {

namespace {

std::string microsecondsText(uint64_t us) { return std::to_string(us) + " us"; }

// Events per microsecond equal millions of events per second: 5,000,000 events over 2,000,000 us
// print "2.50 Mev/s". A zero duration prints 0.00 instead of dividing.
std::string rateText(uint64_t events, uint64_t durationUs) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f Mev/s",
                  durationUs > 0 ? static_cast<double>(events) / static_cast<double>(durationUs) : 0.0);
    return text;
}

}  // namespace

InfoCommand::InfoCommand(CLI::App& parent)
    : Command(parent, "info", "Show a RAW recording's header, duration, events, event rate, triggers and index state") {
    app().add_option("FILE", path_, "The RAW recording")->required();
}

void InfoCommand::run() {
    const RecordingHeader header = readRecordingHeader(path_);
    const EvFileInfo& info = header.info;
    TextTable fields;
    fields.addRow({"File", path_ + " (" + bytesText(header.fileBytes) + ")"});
    fields.addRow({"Format", "EVT 3.0, " + std::to_string(info.width) + " x " + std::to_string(info.height)});
    fields.addRow({"Camera serial", info.serialNumber.empty() ? "(not recorded)" : info.serialNumber});
    const bool dated = info.date.time_since_epoch().count() != 0;
    fields.addRow({"Recorded on", dated ? timePointToString(info.date) : "(not recorded)"});
    fields.addRow({"Header start", microsecondsText(info.startTimestamp)});

    OpenedRecording opened;
    try {
        opened = openRecordingWithIndex(path_);
    } catch (const EmptyRecording&) {
        fields.addRow({"Events", "0 (the recording holds no events)"});
        fields.print(std::cout);
        return;
    }
    EvFileReader& reader = *opened.reader;
    const RecordingSpan span = spanOf(reader);
    uint64_t events = 0;
    reader.getEventCount(events);
    uint64_t triggers = 0;
    // Registered before the read below, so every trigger seen during that pass is counted.
    reader.registerTriggerInCallback([&triggers](const EventTriggerIn&) { ++triggers; });
    {
        // Triggers are only known by reading the whole body.
        ProgressBar progress(interactiveStream(), "reading", span.duration());
        // Events are discarded; the pass exists only for the trigger callback and the progress
        // bar. The enclosing braces end the bar before the table prints.
        readEventRange(reader, {span.start, span.end}, [](const Event2D*, const Event2D*) {}, &progress);
    }

    fields.addRow({"Start", microsecondsText(span.start)});
    fields.addRow({"End", microsecondsText(span.end)});
    fields.addRow({"Duration", secondsText(span.duration())});
    fields.addRow({"Events", std::to_string(events)});
    fields.addRow({"Event rate", rateText(events, span.duration())});
    fields.addRow({"Triggers", std::to_string(triggers)});
    fields.addRow({"Index", indexPathOf(path_) + ": " + indexOutcomeText(opened.index)});
    fields.print(std::cout);
}

}  // namespace vantrel::cli
