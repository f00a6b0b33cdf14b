/*
 * Builds the text header of an event file: a run of "% key value" lines, most of them fixed, plus
 * the date, the camera serial number and the start timestamp taken from EvFileInfo, closed by "%
 * end". The two public overloads differ only in where the date text comes from: the current system
 * time, or a caller-supplied time point formatted by timePointToString.
 */
#include "vantrel/base/define/ev_file_info.h"

#include <algorithm>

#include "vantrel/base/utils/common_utils.h"

namespace vantrel {

namespace {

std::string headerWithDate(const EvFileInfo& info, const std::string& dateText) {
    std::string serial = info.serialNumber;
    // Carriage returns and newlines become spaces, so the serial stays on its one "%
    // serial_number" line and cannot start a new header line that lacks the "% " prefix.
    std::replace_if(serial.begin(), serial.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');

    std::string header;
    header += "% camera_integrator_name ev_camera\n";
    header += "% date " + dateText + "\n";
    header += "% evt 3.0\n";
    header += "% format EVT3; height = 720; width = 1280\n";
    header += "% generation 4.2\n";
    header += "% geometry 1280x720\n";
    header += "% integrator_name ev_camera\n";
    header += "% plugin_integrator_name ev_camera\n";
    header += "% plugin_name hal_plugin_vantrel\n";
    header += "% sensor_generation 4.2\n";
    header += "% sensor_name IMX646\n";
    header += "% serial_number " + serial + "\n";
    header += "% system_ID 53\n";
    header += "% start_timestamp " + std::to_string(info.startTimestamp) + "\n";
    header += "% end\n";
    return header;
}

}  // namespace

// The date text comes from getSysTime, so two headers generated at different moments differ in
// their "% date" line.
std::string generateEvFileHeader(const EvFileInfo& info) { return headerWithDate(info, getSysTime()); }

std::string generateEvFileHeader(const EvFileInfo& info, const std::chrono::system_clock::time_point& date) {
    return headerWithDate(info, timePointToString(date));
}

}  // namespace vantrel
