#pragma once

#include <array>
#include <memory>
#include <string>

#include "vantrel/hal/tools/camera_tool_private.h"

namespace vantrel {

// The sensor's six bias currents as integer offsets from a baseline: the DAC
// code each bias register held when the tool was created. Writing 0 restores
// the baseline; reading reports the register's present code minus the
// baseline, so changes made behind the tool's back show.
//
// Offsets outside a bias's range are clamped, and the resulting DAC code is
// kept within 0..255; either adjustment is logged as a warning naming the
// value applied.
class Imx636Biases : public CameraToolRegister {
public:
    static constexpr size_t kBiasCount = 6;

    // Reads the baselines.
    Imx636Biases(std::shared_ptr<RegisterController> controller);
    ~Imx636Biases() override;

    // A failed read logs an error and leaves a baseline of 0.
    void readBaselines();

    ToolInfo getToolInfo() override;
    std::map<std::string, BasicParameterInfo> getAllParamInfo() override;
    // Range and unit of the bias, with its baseline code as the default.
    bool getParamInfo(std::string name, IntParameterInfo& info) override;
    // Biases are integers only: false.
    bool getParamInfo(std::string name, FloatParameterInfo& info) override;
    bool getParamInfo(std::string name, BoolParameterInfo& info) override;
    bool getParamInfo(std::string name, EnumParameterInfo& info) override;
    bool getParamInfo(std::string name, StringParameterInfo& info) override;

    // Writes the whole bias register; false when the write fails.
    bool onParamChanged(uint8_t index, const ParamValue& oldValue, const ParamValue& newValue) override;
    // Reads the bias register; false when the read fails.
    bool onParamRead(uint8_t index, ParamValue& value) const override;

private:
    std::array<int32_t, kBiasCount> baselines{};
    std::array<std::string, kBiasCount> registerNames;
};

}  // namespace vantrel
