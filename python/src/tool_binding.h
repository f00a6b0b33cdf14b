#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>

#include "vantrel/hal/tools/camera_tool.h"

namespace vantrel::python {

// One tool of a camera as the module's _Tool. `configuration` serialises
// every tool and configuration call of that camera (tools take no locks);
// `owner` is kept alive with the tool (the camera it belongs to).
pybind11::object makeTool(std::shared_ptr<CameraTool> tool, std::shared_ptr<std::mutex> configuration,
                          std::shared_ptr<void> owner);

}  // namespace vantrel::python
