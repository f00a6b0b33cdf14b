#pragma once

#include <cstdint>

namespace vantrel {

// How a camera assembles pulled event batches (getNextBatch).
enum BatchMode : int32_t {
    BATCH_NONE = 0,      // no batches are assembled
    BATCH_BY_COUNT = 1,  // batches of a fixed number of events
    BATCH_BY_TIME = 2,   // batches of a fixed time span
};

}  // namespace vantrel
