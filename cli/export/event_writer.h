#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/event_range.h"
#include "vantrel/base/define/types.h"

namespace vantrel::cli {

// Files that events are exported to.
enum class EventFormat { Csv, Npy, Hdf5 };

// The format named "csv", "npy" or "hdf5"; false for another name.
bool parseEventFormat(const std::string& name, EventFormat& format);
// The name parseEventFormat takes: "csv", "npy" or "hdf5".
std::string nameOf(EventFormat format);
// The file name extension of a format, with its dot (".h5" for HDF5).
std::string extensionOf(EventFormat format);
// The format a file name's extension says: .csv, .npy, .h5 or .hdf5, in any
// case; false for another extension or none.
bool formatOfPath(const std::string& path, EventFormat& format);

// What a file says about the recording its events come from (HDF5 keeps it
// as attributes; CSV and NumPy have no room for it).
struct RecordingMetadata {
    uint16_t width = 0;  // pixels
    uint16_t height = 0;
    std::string serialNumber;  // may be empty
    std::string sourceFormat = "EVT 3.0 RAW";
    std::string date;  // ISO 8601 local time, "2024-05-01T12:34:56.000000"; empty when not recorded
};

// Writes events, in time order, to a file of one format. Events are handed
// over in slices; a writer keeps what it needs between them.
class EventWriter {
public:
    virtual ~EventWriter() = default;
    // Appends [first, last). Throws CommandFailure with the reason (not the
    // path) when the file cannot be written.
    virtual void write(const Event2D* first, const Event2D* last) = 0;
    // Completes the file. Throws CommandFailure as write() does.
    virtual void finish() = 0;
};

// A writer of `format` creating the file at `path`, for the events of
// `range` of the recording `metadata` describes. Throws CommandFailure with
// the reason when it cannot be created.
std::unique_ptr<EventWriter> makeEventWriter(EventFormat format, const std::string& path, const TimeRange& range,
                                             const RecordingMetadata& metadata = {});

}  // namespace vantrel::cli
