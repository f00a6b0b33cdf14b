#pragma once

#include <memory>
#include <string>

#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace vantrel::cli {

// What opening a recording did to its bookmark index.
enum class IndexOutcome {
    Kept,           // a matching index was there and was used
    Built,          // there was none; it was built and written
    Rebuilt,        // the one there did not match; it was rebuilt and written
    InMemoryOnly,   // it was built but could not be written beside the recording
};

const char* indexOutcomeText(IndexOutcome outcome);

// A recording opened with openRecording, with a progress bar on a terminal
// while its index is built, and what became of the index.
struct OpenedRecording {
    std::unique_ptr<EvFileReader> reader;
    IndexOutcome index = IndexOutcome::Kept;
};

OpenedRecording openRecordingWithIndex(const std::string& path);

}  // namespace vantrel::cli
