#pragma once

#include <vector>

#include "vantrel/hal/sensor/register_operation.h"

namespace vantrel {

// The IMX636/IMX646 register sequences of the camera's evaluation kit,
// replayed by Imx6x6Sensor. Several of their registers have no name in the
// register table, so steps carry raw addresses.
extern const std::vector<RegisterOperation> issd_evk3_imx636_init;     // 81 steps, about 2.5 s of pauses
extern const std::vector<RegisterOperation> issd_evk3_imx636_start;    // 5 steps: event output on
extern const std::vector<RegisterOperation> issd_evk3_imx636_stop;     // 7 steps: event output off
extern const std::vector<RegisterOperation> issd_evk3_imx636_destroy;  // 27 steps: power down

}  // namespace vantrel
