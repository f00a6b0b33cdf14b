#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vantrel/hal/tools/camera_tool_private.h"

namespace vantrel {

// The camera's role in a rig of synchronised cameras: free-running
// ("STANDALONE"), driving the synchronisation line ("MASTER") or following it
// ("SLAVE"). The mode is a software record: it starts as "STANDALONE" whatever
// the sensor holds and changes only through an accepted setMode.
class Imx636Sync : public CameraToolRegisterWithCallback {
public:
    // Writes nothing to the sensor.
    Imx636Sync(std::shared_ptr<RegisterController> controller);
    ~Imx636Sync() override;

    // False, with an error, for any text but the three mode names (exact,
    // case-sensitive); nothing is written then.
    bool setMode(std::string mode);
    bool getMode(std::string& mode);
    // Programs the time base; the flags come from the mode table.
    void timeBaseConfig(bool first, bool second);

    ToolInfo getToolInfo() override;

private:
    std::string currentMode;
    std::vector<std::string> modeNames;
    std::vector<FullParameterInfo> parameterDefinitions;
};

}  // namespace vantrel
