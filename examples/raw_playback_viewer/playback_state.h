#pragma once

#include <cstdint>

namespace vantrel::samples {

// What the playback viewer knows between loop turns. The reader's position
// (current timestamp and event index) is mirrored here after every step so
// that the panel can be drawn from this record alone.
struct PlaybackState {
    double speed = 1.0;
    bool paused = false;
    // At the end of the file; an ended playback also counts as paused.
    bool ended = false;

    uint64_t startTs = 0;
    uint64_t endTs = 0;
    uint64_t eventCount = 0;

    uint64_t currentTs = 0;
    uint64_t currentEventIndex = 0;

    // Decode rates of the last statistics period and when it was taken.
    uint64_t statsTs = 0;
    double mbPerSecond = 0.0;
    double meventsPerSecond = 0.0;

    // Events of the last slice read.
    uint64_t sliceEvents = 0;
};

}  // namespace vantrel::samples
