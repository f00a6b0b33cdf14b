/*
 * Exposes six IMX636 bias DACs as integer parameters whose values are offsets from the DAC codes
 * read when the tool is built. The constructor registers each bias with the generic parameter
 * store, records its register name and reads the baselines. onParamChanged turns an offset into a
 * clamped 8-bit code written with fixed upper bits. onParamRead turns the register's low byte back
 * into an offset.
 */
#include "vantrel/hal/tools/biases/imx636_biases.h"

#include <algorithm>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel {

namespace {

// Name, description and allowed offset range of one bias; the range becomes the parameter's
// IntRange with default 0.
struct BiasDef {
    const char* name;
    const char* description;
    int32_t min;
    int32_t max;
};

// The order fixes the parameter indexes.
constexpr BiasDef BIAS_DEFS[Imx636Biases::kBiasCount] = {
    {"bias_fo", "FO bias", -20, 0},
    {"bias_hpf", "HPF bias", 0, 120},
    {"bias_diff_on", "DIFF_ON bias", -80, 145},
    {"bias_diff", "DIFF bias", -25, 23},
    {"bias_diff_off", "DIFF_OFF bias", -30, 200},
    {"bias_refr", "REFR bias", -20, 235},
};

// single_transfer = 1 and the fixed reserved bits, around the 8-bit DAC code.
constexpr uint32_t kBiasRegisterBits = 0x11A10000;
constexpr int32_t kMaxDacCode = 0xFF;

}  // namespace

Imx636Biases::Imx636Biases(std::shared_ptr<RegisterController> controller)
    : CameraToolRegister(std::move(controller), "bias/") {
    for (size_t i = 0; i < kBiasCount; ++i) {
        const BiasDef& def = BIAS_DEFS[i];
        registerParam({def.name, INT, def.description, "%", {ParamConstraint::IntRange{def.min, def.max, 0}}});
        registerNames[i] = registerPrefix + def.name;
    }
    readBaselines();
}

Imx636Biases::~Imx636Biases() = default;

// Each baseline is the register's low byte at this moment; a failed read is logged and leaves that
// baseline as it was.
void Imx636Biases::readBaselines() {
    for (size_t i = 0; i < kBiasCount; ++i) {
        uint32_t code = 0;
        if (!registerController->readRegister(registerNames[i], code)) {
            VLOG_ERROR("Failed to read baseline register: %s", registerNames[i].c_str());
            continue;
        }
        baselines[i] = static_cast<int32_t>(code & 0xFF);
    }
}

ToolInfo Imx636Biases::getToolInfo() {
    ToolInfo info{BIAS, "Biases", {}, "Biases of IMX636/646 sensor"};
    for (const BiasDef& def : BIAS_DEFS) info.parameters.emplace_back(def.name);
    return info;
}

std::map<std::string, BasicParameterInfo> Imx636Biases::getAllParamInfo() { return describeAllParams(); }

// Reports the baseline DAC code in place of the range default of 0.
bool Imx636Biases::getParamInfo(std::string name, IntParameterInfo& info) {
    std::optional<uint8_t> index = findParamIndex(name);
    if (!index || !describeParam(name, info)) return false;
    info.defaultValue = baselines[*index];
    return true;
}

bool Imx636Biases::getParamInfo(std::string, FloatParameterInfo&) { return false; }
bool Imx636Biases::getParamInfo(std::string, BoolParameterInfo&) { return false; }
bool Imx636Biases::getParamInfo(std::string, EnumParameterInfo&) { return false; }
bool Imx636Biases::getParamInfo(std::string, StringParameterInfo&) { return false; }

bool Imx636Biases::onParamChanged(uint8_t index, const ParamValue&, const ParamValue& newValue) {
    // The DAC code is clamped, not the offset: with baseline 120 and offset 145, the wanted code
    // 265 becomes 255, so only 135 takes effect, and the warning reports that.
    if (index >= kBiasCount) return false;
    // A baseline near either end of the DAC could push the code past 8 bits
    // and into the register's control bits.
    const int32_t offset = std::get<int32_t>(newValue);
    const int32_t wanted = baselines[index] + offset;
    const int32_t code = std::clamp(wanted, 0, kMaxDacCode);
    if (code != wanted) {
        VLOG_WARN("Parameter '%s': offset %d needs DAC code %d from its baseline %d, outside 0..%d; code %d written, "
                  "offset %d applied",
                  BIAS_DEFS[index].name, offset, wanted, baselines[index], kMaxDacCode, code, code - baselines[index]);
    }
    uint32_t word = static_cast<uint32_t>(code) | kBiasRegisterBits;
    return registerController->writeRegister(registerNames[index], word);
}

bool Imx636Biases::onParamRead(uint8_t index, ParamValue& value) const {
    if (index >= kBiasCount) return false;
    uint32_t code = 0;
    bool ok = registerController->readRegister(registerNames[index], code);
    // Code minus baseline, so a clamped write reads back as the offset actually applied (135 in
    // the example above), not the one stored.
    if (ok) value = static_cast<int32_t>(code & 0xFF) - baselines[index];
    return ok;
}

}  // namespace vantrel
