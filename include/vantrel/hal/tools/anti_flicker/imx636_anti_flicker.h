#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/hal/tools/camera_tool_private.h"

namespace vantrel {

// The sensor's anti-flicker filter: drops (band cut) or keeps (band pass)
// events of pixels blinking within a frequency band. The settings live in the
// tool and are written to the sensor as one block whenever the filter is
// switched on; changing a setting while the filter runs switches it off and on
// again so that the new value takes effect.
class Imx636AntiFlicker : public CameraToolRegisterWithCallback {
public:
    // Writes nothing to the sensor.
    Imx636AntiFlicker(std::shared_ptr<RegisterController> controller);
    ~Imx636AntiFlicker() override;

    ToolInfo getToolInfo() override;

    // The period of `frequency` in units of 128 us, rounded down (0 for 0 Hz).
    uint32_t freqToPeriod(const uint32_t& frequency);
    // Switches off and on again when the filter runs; true when it is off.
    bool reset();

    bool setEnableStatus(bool enable);
    bool readEnabled(bool& enable) const;
    // Each setter stores an accepted value and re-applies the block (reset);
    // a refused value leaves everything unchanged.
    bool setLowFrequency(int frequency);
    bool getLowFrequency(int& frequency);
    bool setHighFrequency(int frequency);
    bool getHighFrequency(int& frequency);
    bool setFilteringMode(std::string mode);
    bool getFilteringMode(std::string& mode);
    bool setDutyCycle(float dutyCycle);
    bool getDutyCycle(float& dutyCycle) const;
    bool setStartThreshold(int threshold);
    bool getStartThreshold(int& threshold);
    bool setStopThreshold(int threshold);
    bool getStopThreshold(int& threshold);

private:
    int32_t lowFrequency = 50;
    int32_t highFrequency = 520;
    uint32_t dutyCycleCode = 8;  // written to inverted_duty_cycle, 0..15
    float dutyCycleDefault = 50.0f;
    std::string filteringMode = "Band cut";
    int32_t startThreshold = 6;
    int32_t stopThreshold = 4;
    std::vector<FullParameterInfo> parameterDefinitions;
};

}  // namespace vantrel
