/*
 * Carries out `vantrel index` in two modes. With --check it reads the header, requires a .raw name
 * and judges the existing index through checkIndex, with --full selecting the full decode. Any
 * state other than Valid fails with status 1, and nothing is written. Without --check,
 * openRecordingWithIndex builds or reuses the index beside the recording, and the outcome is
 * reported. An index that could only be kept in memory counts as a failure.
 */
#include "commands/index_command.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "app/command_failure.h"
#include "common/index_state.h"
#include "common/opened_recording.h"
#include "common/recording_input.h"

namespace vantrel::cli {

IndexCommand::IndexCommand(CLI::App& parent)
    : Command(parent, "index", "Build the bookmark index of a RAW recording, or check it") {
    app().add_option("FILE", path_, "The RAW recording")->required();
    app().add_flag("--check", check_, "Only check the index there, changing nothing (status 1 unless it is valid)");
    app()
        .add_flag("--full", full_,
                  "With --check: also decode the whole recording and compare every bookmark with it (without it, "
                  "the check decodes only the first and last bookmark intervals)")
        ->needs("--check");
}

void IndexCommand::run() {
    const std::string indexPath = indexPathOf(path_);
    if (check_) {
        // The header read comes first, so a file that is not a readable recording fails with that
        // error before the name or the index is looked at.
        readRecordingHeader(path_);
        requireRawName(path_);
        const IndexState state = checkIndex(path_, full_);
        if (state != IndexState::Valid) {
            throw CommandFailure("the index " + indexPath + " is " + indexStateText(state) + " (run 'vantrel index " +
                                 path_ + "' to build it)");
        }
        std::cout << indexPath << ": valid" << std::endl;
        return;
    }
    const OpenedRecording opened = openRecordingWithIndex(path_);
    // InMemoryOnly means no index file could be written, which this command treats as a failure.
    if (opened.index == IndexOutcome::InMemoryOnly) {
        throw CommandFailure("cannot write " + indexPath + " (is its directory writable?)");
    }
    std::cout << indexPath << ": " << indexOutcomeText(opened.index) << std::endl;
}

}  // namespace vantrel::cli
