#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/hal/tools/camera_tool_private.h"

namespace vantrel {

// Timing of the trail filter's timestamping for one threshold.
struct TrailTimingPreset {
    int32_t prescaler;
    int32_t multiplier;
    int32_t dtFifoTimeout;
};

// Presets by threshold in milliseconds, exactly the thresholds 1 to 100.
extern const std::map<int32_t, TrailTimingPreset> stc_threshold_params;

// The sensor's event trail filter (STC block): filters the trails of events
// by a time threshold, in one of three types. Switching on programs the block
// from the type, the threshold and its timing preset, waits for the block's
// initialisation and takes it out of bypass.
class Imx636EventTrailFilter : public CameraToolRegisterWithCallback {
public:
    static constexpr int kMinThreshold = 1;
    static constexpr int kMaxThreshold = 100;

    // Writes nothing to the sensor.
    Imx636EventTrailFilter(std::shared_ptr<RegisterController> controller);
    ~Imx636EventTrailFilter() override;

    ToolInfo getToolInfo() override;

    // Switching off always succeeds. Switching on fails (the filter stays in
    // bypass) when the block does not report its initialisation done.
    bool setEnable(bool enable);
    // The tool's own record of whether the filter runs.
    bool getEnable(bool& enable);
    // Refuses thresholds outside 1..100 (ms). While the filter runs, an
    // accepted value switches it off and on again; false when that fails.
    bool setThreshold(int threshold);
    bool getThreshold(int& threshold);
    // Refuses any text but the three types (exact); re-applies like
    // setThreshold.
    bool setType(std::string type);
    bool getType(std::string& type);

private:
    bool reapply();

    bool enabled = false;
    std::string type = "TRAIL";
    int32_t threshold = 10;
    std::vector<std::string> validTypes;
    std::vector<FullParameterInfo> parameterDefinitions;
};

}  // namespace vantrel
