#include "export/event_writer.h"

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

std::unique_ptr<EventWriter> makeEventWriter(EventFormat format, const std::string& path, const TimeRange& range) {
    switch (format) {
    case EventFormat::Csv:
        return std::make_unique<CsvEventWriter>(path);
    case EventFormat::Npy:
        return std::make_unique<NpyEventWriter>(path);
    case EventFormat::Hdf5:
        break;
    }
    return std::make_unique<Hdf5EventWriter>(path, range);
}

}  // namespace vantrel::cli
