/*
 * Maps format names and file extensions to EventFormat and back, and builds the writer for a
 * format. makeEventWriter refuses a NumPy or HDF5 export whose range would carry times past the
 * signed 64-bit limit, and it does so before any file is created. CSV prints the times as unsigned
 * text and takes any time.
 */
#include "export/event_writer.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <limits>

#include "app/command_failure.h"
#include "export/csv_event_writer.h"
#include "export/hdf5_event_writer.h"
#include "export/npy_event_writer.h"

namespace vantrel::cli {

bool parseEventFormat(const std::string& name, EventFormat& format) {
    if (name == "csv") {
        format = EventFormat::Csv;
    } else if (name == "npy") {
        format = EventFormat::Npy;
    } else if (name == "hdf5") {
        format = EventFormat::Hdf5;
    } else {
        return false;
    }
    return true;
}

std::string nameOf(EventFormat format) {
    switch (format) {
    case EventFormat::Csv:
        return "csv";
    case EventFormat::Npy:
        return "npy";
    case EventFormat::Hdf5:
        // Hdf5 breaks out to the return after the switch, which also ends the function for a value
        // outside the enum.
        break;
    }
    return "hdf5";
}

bool formatOfPath(const std::string& path, EventFormat& format) {
    // Looking for the last dot or slash keeps a dot in a directory name from counting:
    // "out.d/events" has no extension.
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return false;
    std::string extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Both .h5 and .hdf5 name HDF5.
    if (extension == "h5") extension = "hdf5";
    return parseEventFormat(extension, format);
}

std::string extensionOf(EventFormat format) {
    switch (format) {
    case EventFormat::Csv:
        return ".csv";
    case EventFormat::Npy:
        return ".npy";
    case EventFormat::Hdf5:
        break;
    }
    return ".h5";
}

std::unique_ptr<EventWriter> makeEventWriter(EventFormat format, const std::string& path, const TimeRange& range,
                                             const RecordingMetadata& metadata) {
    // NumPy and HDF5 files hold times (and HDF5 its /t_offset) in signed 64
    // bits: a larger time would read back negative.
    // The range ends before range.to.
    constexpr uint64_t kFirstUnsignedTime = uint64_t{std::numeric_limits<int64_t>::max()} + 1;
    // A range.to of exactly 2^63 is accepted, since its last event can be at most 2^63 - 1.
    if (format != EventFormat::Csv && range.to > kFirstUnsignedTime) {
        throw CommandFailure("times from " + std::to_string(kFirstUnsignedTime) + " us on do not fit a " +
                             extensionOf(format) + " file (the range ends at " + std::to_string(range.to) + " us)");
    }
    switch (format) {
    case EventFormat::Csv:
        return std::make_unique<CsvEventWriter>(path);
    case EventFormat::Npy:
        return std::make_unique<NpyEventWriter>(path);
    case EventFormat::Hdf5:
        break;
    }
    return std::make_unique<Hdf5EventWriter>(path, range, metadata);
}

}  // namespace vantrel::cli
