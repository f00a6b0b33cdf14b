#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/command_failure.h"
#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace vantrel::cli {

// What the header of a RAW recording says, and where its body lies.
struct RecordingHeader {
    EvFileInfo info;
    uint64_t fileBytes = 0;
    uint64_t bodyOffset = 0;  // first byte after the header
};

// Reads the header of the RAW file at `path`. Throws CommandFailure with the
// reason a user can act on, in the reader's words ("<path>: no such file",
// "<path>: not an event recording (no RAW header)", ...).
RecordingHeader readRecordingHeader(const std::string& path);

// Throws CommandFailure when `path` does not end in ".raw": the reader opens
// no other name.
void requireRawName(const std::string& path);

// A RAW recording whose body holds no event: its header can still be shown.
class EmptyRecording : public CommandFailure {
public:
    using CommandFailure::CommandFailure;
};

// An open reader for the recording at `path`, standing at its first event.
// Checks as readRecordingHeader does, then throws CommandFailure when the
// name does not end in ".raw" (the reader's rule), and EmptyRecording when
// the body holds no event.
std::unique_ptr<EvFileReader> openRecording(const std::string& path);

// Throws CommandFailure when `output` is the recording at `rawPath` or its
// index: an output must never replace what it is made from.
void refuseOverwriting(const std::string& output, const std::string& rawPath);

// The time span [first, last) of an open recording in microseconds.
struct RecordingSpan {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t duration() const { return end - start; }
};
RecordingSpan spanOf(EvFileReader& reader);

}  // namespace vantrel::cli
