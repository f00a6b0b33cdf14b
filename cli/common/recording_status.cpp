/*
 * Formats the live recording line: rates scaled to millions, the drop and queue sizes, then only
 * the fault counters that are not zero.
 */
#include "common/recording_status.h"

#include <cstdio>

#include "common/time_text.h"

namespace vantrel::cli {

namespace {

// "1 usb error", "3 usb errors".
std::string counted(uint64_t count, const char* one, const char* many) {
    // Only exactly one takes the singular form, so zero would read "0 usb errors".
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Lists the faults in a fixed order and skips zero counts. For example, 2 time-outs and 1 time
// anomaly give "  faults: 2 usb time-outs, 1 time anomaly". With no faults the text is empty, so
// nothing is appended.
std::string faultsText(const RecordingStatus& status) {
    const struct {
        uint64_t count;
        const char* one;
        const char* many;
    } faults[] = {
        {status.usbTimeouts, "usb time-out", "usb time-outs"},
        {status.usbErrors, "usb error", "usb errors"},
        {status.usbStallsCleared, "usb stall cleared", "usb stalls cleared"},
        {status.controlErrors, "control error", "control errors"},
        {status.timeAnomalies, "time anomaly", "time anomalies"},
        {status.unusableWords, "unusable word", "unusable words"},
    };
    std::string text;
    for (const auto& fault : faults) {
        if (fault.count == 0) continue;
        // The first fault listed brings the "  faults: " lead, and each later one a comma.
        text += (text.empty() ? "  faults: " : ", ") + counted(fault.count, fault.one, fault.many);
    }
    return text;
}

}  // namespace

std::string statusText(const RecordingStatus& status) {
    char rates[64];
    // For example, 1020000 events per second shows as "1.02 Mev/s".
    std::snprintf(rates, sizeof rates, "%.2f Mev/s  %.2f MB/s", static_cast<double>(status.eventsPerSecond) * 1e-6,
                  static_cast<double>(status.bytesPerSecond) * 1e-6);
    return "REC " + secondsText(status.elapsedUs) + "  " + rates + "  drops " + std::to_string(status.pipelineDrops) +
           " buffers, " + bytesText(status.recordingDropBytes) + "  queued " + bytesText(status.queuedBytes) +
           faultsText(status);
}

}  // namespace vantrel::cli
