#pragma once

#include <map>
#include <memory>

#include "vantrel/hal/sensor/register_controller.h"
#include "vantrel/hal/tools/camera_tool.h"

namespace vantrel {

// Gives an IMX636 camera its seven sensor tools, all on the camera's one
// register controller. Each tool is constructed (touching the sensor as its
// constructor does) and inserted under its kind unless `tools` already holds
// a tool of that kind, in this order: biases, trigger input, anti-flicker,
// event rate control, event trail filter, region of interest, sync.
// Run it after the sensor's bring-up, so that what the tools read at
// construction (the bias baselines, the trigger state) is the sensor's.
//
// A constructor that throws (a register name missing from the controller's
// table) ends the call with that exception; the tools inserted before it stay.
void createImx636ToolSet(const std::shared_ptr<RegisterController>& controller,
                         std::map<ToolType, std::shared_ptr<CameraTool>>& tools);

}  // namespace vantrel
