#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantrel {

// Metadata of a RAW file: what its header carries.
struct EvFileInfo {
    uint64_t startTimestamp = 0;  // microseconds of the sensor's time base; 0 when not set
    uint16_t width = 0;           // pixels
    uint16_t height = 0;          // pixels
    std::string serialNumber;     // camera that recorded the file; may be empty
    // Local date and time the header was written; the epoch when not set.
    std::chrono::system_clock::time_point date{};
};

// The complete text header of a new RAW file, "% end" line included, for a
// file recorded by the camera `info` describes. The date line carries the
// current time, the format and geometry lines are those of the 1280 x 720
// sensor whatever `info` holds, and line breaks in the serial number are
// written as blanks so they cannot end the header early.
std::string generateEvFileHeader(const EvFileInfo& info);
// The same header with `date` on its date line instead of the current time:
// a file made from a recording (a range of it) keeps the recording's date.
std::string generateEvFileHeader(const EvFileInfo& info, const std::chrono::system_clock::time_point& date);

}  // namespace vantrel
