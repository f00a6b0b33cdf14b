#pragma once

#include <cstdint>
#include <string>

namespace vantrel::cli {

// What the live status line of a recording shows.
struct RecordingStatus {
    uint64_t elapsedUs = 0;
    // The camera's last one-second statistics period.
    uint64_t eventsPerSecond = 0;
    uint64_t bytesPerSecond = 0;
    // Buffers the pipeline dropped and bytes the recording dropped.
    uint64_t pipelineDrops = 0;
    uint64_t recordingDropBytes = 0;
    // Memory waiting in the pipeline's and the recording's queues.
    uint64_t queuedBytes = 0;
    // Faults since the camera was opened, summed from its health records.
    uint64_t usbTimeouts = 0;
    uint64_t usbErrors = 0;
    uint64_t usbStallsCleared = 0;  // stalls cleared, after which streaming went on
    uint64_t controlErrors = 0;
    uint64_t timeAnomalies = 0;  // time going backwards or jumping
    uint64_t unusableWords = 0;
};

// "REC 12.300 s  1.02 Mev/s  0.34 MB/s  drops 0 buffers, 0 B  queued 1.05 MB".
// Then "  faults: 2 usb time-outs, 1 time anomaly", naming only the faults seen.
std::string statusText(const RecordingStatus& status);

}  // namespace vantrel::cli
