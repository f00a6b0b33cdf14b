#include "common/recording_status.h"

#include <cstdio>

#include "common/time_text.h"

namespace vantrel::cli {

std::string statusText(const RecordingStatus& status) {
    char rates[64];
    std::snprintf(rates, sizeof rates, "%.2f Mev/s  %.2f MB/s", static_cast<double>(status.eventsPerSecond) * 1e-6,
                  static_cast<double>(status.bytesPerSecond) * 1e-6);
    return "REC " + secondsText(status.elapsedUs) + "  " + rates + "  drops " + std::to_string(status.pipelineDrops) +
           " buffers, " + bytesText(status.recordingDropBytes) + "  queued " + bytesText(status.queuedBytes);
}

}  // namespace vantrel::cli
