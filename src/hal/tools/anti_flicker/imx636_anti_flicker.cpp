/*
 * Exposes the IMX636 anti-flicker filter as seven named parameters whose getters and setters are
 * bound member functions. Setters check and store values in members, then call reset(), which
 * reprograms the sensor only while the filter is on, by calling setEnableStatus(false) and then
 * setEnableStatus(true). Enabling puts the pipeline in bypass, writes every stored setting to the
 * afk registers, and only then switches the pipeline to filtering. Stored settings therefore reach
 * the sensor only on an enable. readEnabled takes the on state from the pipeline control register
 * alone.
 */
#include "vantrel/hal/tools/anti_flicker/imx636_anti_flicker.h"

#include <cmath>
#include <functional>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel {

namespace {

// readEnabled treats only kPipelineAfkEnabled as on, so bypass and any other value read as off.
constexpr uint32_t kPipelineBypass = 5;
constexpr uint32_t kPipelineAfkEnabled = 1;

constexpr int kMinFrequency = 50;
constexpr int kMaxFrequency = 520;
constexpr int kMaxThreshold = 7;
constexpr uint32_t kFifoWaitTime = 1630;
constexpr uint32_t kMaxDutyCycleCode = 15;
// One step of the 4-bit inverted duty-cycle code, in percent.
constexpr float kDutyCycleStep = 6.25f;

}  // namespace

Imx636AntiFlicker::Imx636AntiFlicker(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "afk/") {
    using Self = Imx636AntiFlicker;
    // Each entry binds this object's getter and setter and takes the current member value as its
    // advertised default; the loop below copies the finished list into the map.
    parameterDefinitions = {
        {"enable", "Set whether the anti fliker function is enabled", BOOL,
         BoolParameterInfo{false, std::bind_front(&Self::readEnabled, this),
                           std::bind_front(&Self::setEnableStatus, this)}},
        {"low_frequency", "Set the frequency range to low", INT,
         IntParameterInfo{kMinFrequency, kMaxFrequency, lowFrequency, "Hz", std::bind_front(&Self::getLowFrequency, this),
                          std::bind_front(&Self::setLowFrequency, this)}},
        {"high_frequency", "Set the frequency range to high", INT,
         IntParameterInfo{kMinFrequency, kMaxFrequency, highFrequency, "Hz",
                          std::bind_front(&Self::getHighFrequency, this),
                          std::bind_front(&Self::setHighFrequency, this)}},
        {"fliter_mode", "Set fliter mode", ENUM,
         EnumParameterInfo{{"Band cut", "Band pass"}, filteringMode, std::bind_front(&Self::getFilteringMode, this),
                           std::bind_front(&Self::setFilteringMode, this)}},
        {"duty_cycle", "Set duty cycle", FLOAT,
         FloatParameterInfo{0.0f, 100.0f, dutyCycleDefault, "%", std::bind_front(&Self::getDutyCycle, this),
                            std::bind_front(&Self::setDutyCycle, this)}},
        {"start_threshold", "Set start threshold", INT,
         IntParameterInfo{0, kMaxThreshold, startThreshold, " ", std::bind_front(&Self::getStartThreshold, this),
                          std::bind_front(&Self::setStartThreshold, this)}},
        {"stop_threshold", "Set stop threshold", INT,
         IntParameterInfo{0, kMaxThreshold, stopThreshold, " ", std::bind_front(&Self::getStopThreshold, this),
                          std::bind_front(&Self::setStopThreshold, this)}},
    };
    for (const FullParameterInfo& info : parameterDefinitions) addRegisterToMap(info);
}

Imx636AntiFlicker::~Imx636AntiFlicker() = default;

ToolInfo Imx636AntiFlicker::getToolInfo() {
    // Names are listed in parameterMap's iteration order, not in the order they were defined.
    ToolInfo info{ANTI_FLICKER, "AntiFlicker", {}, "Anti flicker of IMX636/646 sensor."};
    for (const auto& [name, definition] : parameterMap) info.parameters.push_back(name);
    return info;
}

// Converts Hz to a period in steps of 128 µs: one million over the frequency gives microseconds,
// and the shift divides by 128 with truncation. 50 Hz gives 20000 >> 7 = 156; 520 Hz gives 1923 >>
// 7 = 15. Zero returns 0 instead of dividing by zero.
uint32_t Imx636AntiFlicker::freqToPeriod(const uint32_t& frequency) {
    if (frequency == 0) return 0;
    return (1000000 / frequency) >> 7;
}

// While the filter is off, new values wait in members until the next enable and true is returned
// without touching the sensor.
bool Imx636AntiFlicker::reset() {
    bool enabled = false;
    readEnabled(enabled);
    if (!enabled) return true;
    if (!setEnableStatus(false)) return false;
    return setEnableStatus(true);
}

bool Imx636AntiFlicker::setEnableStatus(bool enable) {
    // Bypass comes first on both paths, so disabling needs nothing more and the settings below are
    // written while the pipeline is not filtering.
    registerController->writeRegister("afk/pipeline_control", kPipelineBypass);
    if (!enable) return true;

    uint32_t initDone = 0;
    registerController->readRegisterField("afk/initialization", "afk_flag_init_done", initDone);
    if (initDone == 1) {
        VLOG_INFO("afk init success!");
    } else {
        VLOG_ERROR("afk init failed!");
    }
    registerController->writeRegisterField("afk/invalidation", "dt_fifo_wait_time", kFifoWaitTime);
    // The shortest period cuts off at the high frequency, the longest at the low one.
    registerController->writeRegisterField("afk/filter_period", "min_cutoff_period",
                                           freqToPeriod(static_cast<uint32_t>(highFrequency)));
    registerController->writeRegisterField("afk/filter_period", "max_cutoff_period",
                                           freqToPeriod(static_cast<uint32_t>(lowFrequency)));
    registerController->writeRegisterField("afk/filter_period", "inverted_duty_cycle", dutyCycleCode);
    // Only the exact string "Band cut" writes invert = 0; any other mode string writes 1.
    registerController->writeRegisterField("afk/param", "invert", filteringMode == "Band cut" ? 0 : 1);
    registerController->writeRegisterField("afk/param", "counter_high", static_cast<uint32_t>(startThreshold));
    registerController->writeRegisterField("afk/param", "counter_low", static_cast<uint32_t>(stopThreshold));
    registerController->writeRegister("afk/pipeline_control", kPipelineAfkEnabled);
    return true;
}

bool Imx636AntiFlicker::readEnabled(bool& enable) const {
    uint32_t value = 0;
    registerController->readRegister("afk/pipeline_control", value);
    // value starts at 0, so if the read leaves it untouched the filter reads as off.
    enable = value == kPipelineAfkEnabled;
    return true;
}

bool Imx636AntiFlicker::setLowFrequency(int frequency) {
    // The upper bound is the current high frequency, so low never exceeds high; equal values pass.
    // When raising both, set high first.
    if (frequency < kMinFrequency || frequency > highFrequency) {
        VLOG_ERROR("Low frequency %d Hz refused: it must lie in %d..%d Hz (the high frequency)", frequency,
                   kMinFrequency, highFrequency);
        return false;
    }
    lowFrequency = frequency;
    return reset();
}

bool Imx636AntiFlicker::getLowFrequency(int& frequency) {
    frequency = lowFrequency;
    return true;
}

bool Imx636AntiFlicker::setHighFrequency(int frequency) {
    // Mirror of the low check: high must lie in lowFrequency..520, so when lowering the band, set
    // low first.
    if (frequency < lowFrequency || frequency > kMaxFrequency) {
        VLOG_ERROR("Set high freq value error.");
        return false;
    }
    highFrequency = frequency;
    return reset();
}

bool Imx636AntiFlicker::getHighFrequency(int& frequency) {
    frequency = highFrequency;
    return true;
}

bool Imx636AntiFlicker::setFilteringMode(std::string mode) {
    filteringMode = std::move(mode);
    return reset();
}

bool Imx636AntiFlicker::getFilteringMode(std::string& mode) {
    mode = filteringMode;
    return true;
}

bool Imx636AntiFlicker::setDutyCycle(float dutyCycle) {
    // Written so that NaN is refused too.
    if (!(dutyCycle > 0.0f && dutyCycle <= 100.0f)) {
        VLOG_ERROR("The duty cycle value is incorrect");
        return false;
    }
    // code = round((100 - d) * 16 / 100), capped at 15. 50 % gives 8 and 100 % gives 0. 1 % gives
    // 15.84, which rounds to 16 and is capped to 15.
    float scaled = 100.0f - dutyCycle;
    scaled = scaled * 16.0f;
    scaled = scaled / 100.0f;
    dutyCycleCode = std::min(static_cast<uint32_t>(std::lround(scaled)), kMaxDutyCycleCode);
    return reset();
}

bool Imx636AntiFlicker::getDutyCycle(float& dutyCycle) const {
    // The value read back is quantized to 6.25 % steps: code 8 reads 50 %, and code 15 reads 6.25
    // % even when 1 % was set.
    dutyCycle = 100.0f - static_cast<float>(dutyCycleCode) * kDutyCycleStep;
    return true;
}

bool Imx636AntiFlicker::setStartThreshold(int threshold) {
    if (threshold < 0 || threshold > kMaxThreshold) {
        VLOG_ERROR("The start threshold  is incorrect.");
        return false;
    }
    startThreshold = threshold;
    return reset();
}

bool Imx636AntiFlicker::getStartThreshold(int& threshold) {
    threshold = startThreshold;
    return true;
}

bool Imx636AntiFlicker::setStopThreshold(int threshold) {
    if (threshold < 0 || threshold > kMaxThreshold) {
        VLOG_ERROR("Stop threshold %d refused: it must lie in 0..%d", threshold, kMaxThreshold);
        return false;
    }
    stopThreshold = threshold;
    return reset();
}

bool Imx636AntiFlicker::getStopThreshold(int& threshold) {
    threshold = stopThreshold;
    return true;
}

}  // namespace vantrel
