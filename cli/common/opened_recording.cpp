/*
 * Opens a recording under a read progress bar and works out what became of its index by comparing
 * snapshots of the index file taken before and after the open.
 */
#include "common/opened_recording.h"

#include "common/index_state.h"
#include "common/read_progress.h"
#include "common/recording_input.h"
#include "common/terminal_line.h"

namespace vantrel::cli {

const char* indexOutcomeText(IndexOutcome outcome) {
    switch (outcome) {
    case IndexOutcome::Kept:
        return "valid";
    case IndexOutcome::Built:
        return "built";
    case IndexOutcome::Rebuilt:
        return "rebuilt (the one there did not match the recording)";
    case IndexOutcome::InMemoryOnly:
        break;
    }
    return "kept in memory only (it cannot be written beside the recording)";
}

OpenedRecording openRecordingWithIndex(const std::string& path) {
    const RecordingHeader header = readRecordingHeader(path);
    const std::string indexPath = indexPathOf(path);
    const IndexSnapshot before(indexPath);
    OpenedRecording opened;
    runWithReadProgress(interactiveStream(), "indexing", header.fileBytes,
                        [&] { opened.reader = openRecording(path); });
    const IndexSnapshot after(indexPath);
    // No file after opening means nothing was written. A file after but not before means it was
    // built. Otherwise an unchanged snapshot means it was kept, and any change means it was
    // rebuilt.
    if (!after.exists()) {
        opened.index = IndexOutcome::InMemoryOnly;
    } else if (!before.exists()) {
        opened.index = IndexOutcome::Built;
    } else {
        opened.index = after.sameAs(before) ? IndexOutcome::Kept : IndexOutcome::Rebuilt;
    }
    return opened;
}

}  // namespace vantrel::cli
