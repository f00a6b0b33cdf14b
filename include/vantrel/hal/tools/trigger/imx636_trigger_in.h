#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vantrel/hal/tools/camera_tool_private.h"

namespace vantrel {

// Switches the sensor's external trigger input. While it is on, edges on the
// camera's trigger input appear in the event stream as trigger events. The
// tool keeps no copy of the state: every read goes to the sensor.
class Imx636TriggerIn : public CameraToolRegisterWithCallback {
public:
    Imx636TriggerIn(std::shared_ptr<RegisterController> controller);
    ~Imx636TriggerIn() override;

    // Inserts the definition (a name already present keeps its first one) and
    // records the sensor's present state as the parameter's default.
    bool addRegister2Map(const FullParameterInfo& info);

    // Register access results are not reported: both always return true, and
    // a failed read reports "off".
    bool setEnable(bool enable);
    bool getEnable(bool& enable);

    ToolInfo getToolInfo() override;

private:
    std::vector<FullParameterInfo> parameterDefinitions;
};

}  // namespace vantrel
