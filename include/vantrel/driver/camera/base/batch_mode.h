#pragma once

#include <cstdint>

namespace vantrel {

// How a camera assembles pulled event batches (getNextBatch).
enum BatchMode : int32_t {
    BATCH_NONE = 0,      // no batches are assembled
    BATCH_BY_COUNT = 1,  // batches of a fixed number of events
    BATCH_BY_TIME = 2,   // batches of a fixed time span
};

// What a bounded wait for a pulled batch (EventCamera::waitForBatch) found.
enum class BatchWait : int32_t {
    Batch,     // a completed batch, or the stream's last, partially filled one
    TimedOut,  // nothing completed within the time given; streaming goes on
    Ended,     // streaming has ended (or is off) and every event was handed out
};

}  // namespace vantrel
