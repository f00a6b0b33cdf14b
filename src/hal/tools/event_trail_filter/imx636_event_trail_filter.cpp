/*
 * Programs the sensor's event trail filter through registers under the "stc/" prefix and exposes
 * it as three parameters: enable, threshold in milliseconds and filter type. The constructor binds
 * each parameter's getter and setter to this object, so every change arrives through setEnable,
 * setThreshold or setType. Changing the threshold or type stores the new value and, only when the
 * filter is already on, runs the whole enable sequence again. That sequence first puts the
 * pipeline in bypass, programs the chosen mode, and loads timing values from stc_threshold_params.
 * It then reads the initialisation flag back and switches the pipeline to running only once the
 * flag reads 1.
 */
#include "vantrel/hal/tools/event_trail_filter/imx636_event_trail_filter.h"

#include <functional>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel {

// {threshold ms, {prescaler, multiplier, dt_fifo_timeout}}
const std::map<int32_t, TrailTimingPreset> stc_threshold_params = {
    {1, {12, 15, 90}}, {2, {10, 3, 90}}, {3, {11, 5, 95}}, {4, {9, 1, 102}},
    {5, {13, 15, 90}}, {6, {11, 3, 114}}, {7, {11, 3, 90}}, {8, {12, 5, 109}},
    {9, {13, 9, 122}}, {10, {13, 9, 90}}, {11, {10, 1, 102}}, {12, {14, 15, 109}},
    {13, {13, 7, 117}}, {14, {14, 13, 127}}, {15, {12, 3, 138}}, {16, {12, 3, 90}},
    {17, {12, 3, 90}}, {18, {14, 11, 99}}, {19, {13, 5, 109}}, {20, {13, 5, 109}},
    {21, {14, 9, 122}}, {22, {14, 9, 122}}, {23, {11, 1, 209}}, {24, {11, 1, 138}},
    {25, {11, 1, 138}}, {26, {15, 15, 147}}, {27, {15, 15, 147}}, {28, {14, 7, 158}},
    {29, {14, 7, 158}}, {30, {15, 13, 170}}, {31, {15, 13, 170}}, {32, {13, 3, 185}},
    {33, {13, 3, 185}}, {34, {13, 3, 185}}, {35, {13, 3, 90}}, {36, {13, 3, 90}},
    {37, {15, 11, 202}}, {38, {15, 11, 99}}, {39, {15, 11, 99}}, {40, {15, 11, 99}},
    {41, {14, 5, 109}}, {42, {14, 5, 109}}, {43, {14, 5, 109}}, {44, {14, 5, 109}},
    {45, {15, 9, 248}}, {46, {15, 9, 122}}, {47, {15, 9, 122}}, {48, {15, 9, 122}},
    {49, {15, 9, 122}}, {50, {12, 1, 280}}, {51, {12, 1, 280}}, {52, {12, 1, 138}},
    {53, {12, 1, 138}}, {54, {12, 1, 138}}, {55, {12, 1, 138}}, {56, {16, 15, 147}},
    {57, {16, 15, 147}}, {58, {16, 15, 147}}, {59, {15, 7, 158}}, {60, {15, 7, 158}},
    {61, {15, 7, 158}}, {62, {15, 7, 158}}, {63, {15, 7, 158}}, {64, {16, 13, 171}},
    {65, {16, 13, 171}}, {66, {16, 13, 171}}, {67, {16, 13, 171}}, {68, {16, 13, 171}},
    {69, {14, 3, 185}}, {70, {14, 3, 185}}, {71, {14, 3, 185}}, {72, {14, 3, 185}},
    {73, {14, 3, 185}}, {74, {16, 11, 409}}, {75, {16, 11, 202}}, {76, {16, 11, 202}},
    {77, {16, 11, 202}}, {78, {16, 11, 202}}, {79, {16, 11, 202}}, {80, {16, 11, 202}},
    {81, {15, 5, 451}}, {82, {15, 5, 223}}, {83, {15, 5, 223}}, {84, {15, 5, 223}},
    {85, {15, 5, 223}}, {86, {15, 5, 223}}, {87, {15, 5, 223}}, {88, {15, 5, 223}},
    {89, {16, 9, 501}}, {90, {16, 9, 501}}, {91, {16, 9, 501}}, {92, {16, 9, 248}},
    {93, {16, 9, 248}}, {94, {16, 9, 248}}, {95, {16, 9, 248}}, {96, {16, 9, 248}},
    {97, {16, 9, 248}}, {98, {16, 9, 248}}, {99, {13, 1, 564}}, {100, {13, 1, 564}},};

namespace {

// setEnable writes this value before anything else, so a disabled filter, or one whose enable
// sequence returned early, is left in this pipeline state.
constexpr uint32_t kPipelineBypass = 5;
// Written only as the last step of a successful enable, after the initialisation flag has read
// back as 1.
constexpr uint32_t kPipelineRunning = 1;
constexpr uint32_t kMicrosecondsPerMillisecond = 1000;
// The initialisation flag is read this many times before giving up.
constexpr int kInitFlagReads = 3;

}  // namespace

// Each getter and setter is bound to this object, so the registered parameters call straight into
// the methods below. The threshold and type defaults are whatever those members hold when the
// constructor runs.
Imx636EventTrailFilter::Imx636EventTrailFilter(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "stc/"),
      validTypes{"TRAIL", "STC_CUT_TRAIL", "STC_KEEP_TRAIL"} {
    using Self = Imx636EventTrailFilter;
    parameterDefinitions = {
        {"enable", "Set whether the Event Trail Filter function is enabled", BOOL,
         BoolParameterInfo{false, std::bind_front(&Self::getEnable, this), std::bind_front(&Self::setEnable, this)}},
        {"threshold", "Set threshold", INT,
         IntParameterInfo{kMinThreshold, kMaxThreshold, threshold, "ms", std::bind_front(&Self::getThreshold, this),
                          std::bind_front(&Self::setThreshold, this)}},
        {"type", "Set event trail filter type", ENUM,
         EnumParameterInfo{validTypes, type, std::bind_front(&Self::getType, this),
                           std::bind_front(&Self::setType, this)}},
    };
    for (const FullParameterInfo& info : parameterDefinitions) addRegister2Map(info);
}

Imx636EventTrailFilter::~Imx636EventTrailFilter() = default;

ToolInfo Imx636EventTrailFilter::getToolInfo() {
    return {EVENT_TRAIL_FILTER, "EventTrailFilter", {"enable", "threshold", "type"},
            "Event Trail Filter of IMX636/646 sensor"};
}

bool Imx636EventTrailFilter::setEnable(bool enable) {
    RegisterController& rc = *registerController;
    rc.writeRegister("stc/pipeline_control", kPipelineBypass);
    // Cleared before any register is programmed, so every early return below leaves the filter
    // reported as disabled.
    enabled = false;
    if (!enable) return true;

    rc.writeRegisterField("stc/initialization", "stc_flag_init_done", 1);
    rc.writeRegisterField("stc/initialization", "stc_req_init", 1);
    // The block takes microseconds: a threshold of 10 ms is written as 10000.
    const uint32_t thresholdUs = static_cast<uint32_t>(threshold) * kMicrosecondsPerMillisecond;
    // TRAIL turns the STC stage off and uses the trail stage. Both STC types do the opposite, and
    // STC_KEEP_TRAIL differs from STC_CUT_TRAIL only in setting disable_stc_cut_trail to 1.
    if (type == "TRAIL") {
        rc.writeRegisterField("stc/stc_param", "stc_enable", 0);
        rc.writeRegisterField("stc/trail_param", "trail_enable", 1);
        rc.writeRegisterField("stc/trail_param", "trail_threshold", thresholdUs);
    } else {
        rc.writeRegisterField("stc/stc_param", "stc_enable", 1);
        rc.writeRegisterField("stc/stc_param", "stc_threshold", thresholdUs);
        rc.writeRegisterField("stc/stc_param", "disable_stc_cut_trail", type == "STC_KEEP_TRAIL" ? 1 : 0);
        rc.writeRegisterField("stc/trail_param", "trail_enable", 0);
    }

    // The preset is keyed by the millisecond threshold, so 10 gives prescaler 13, multiplier 9 and
    // dt_fifo_timeout 90. A threshold with no entry returns false after the mode registers are
    // already written, with the pipeline still in bypass.
    auto preset = stc_threshold_params.find(threshold);
    if (preset == stc_threshold_params.end()) {
        VLOG_ERROR("Unsupported STC threshold: %u", static_cast<unsigned>(threshold));
        return false;
    }
    rc.writeRegisterField("stc/timestamping", "prescaler", static_cast<uint32_t>(preset->second.prescaler));
    rc.writeRegisterField("stc/timestamping", "multiplier", static_cast<uint32_t>(preset->second.multiplier));
    rc.writeRegisterField("stc/timestamping", "enable_last_ts_update_at_every_event", 1);
    rc.writeRegisterField("stc/invalidation", "dt_fifo_timeout", static_cast<uint32_t>(preset->second.dtFifoTimeout));

    uint32_t initDone = 0;
    // Up to kInitFlagReads reads with no wait between them, stopping at the first read that
    // returns 1.
    for (int read = 0; read < kInitFlagReads && initDone != 1; ++read) {
        rc.readRegisterField("stc/initialization", "stc_flag_init_done", initDone);
    }
    if (initDone != 1) {
        VLOG_ERROR("Set enable failed.");
        return false;
    }
    rc.writeRegister("stc/pipeline_control", kPipelineRunning);
    enabled = true;
    return true;
}

// Reports the cached flag rather than reading the hardware. The flag is true only after a
// complete, successful setEnable(true).
bool Imx636EventTrailFilter::getEnable(bool& enable) {
    enable = enabled;
    return true;
}

// Re-runs the whole enable sequence so a changed threshold or type reaches the registers. While
// disabled it writes nothing, and the new value takes effect at the next setEnable(true). The
// result of setEnable(false) is not checked because that call always returns true.
bool Imx636EventTrailFilter::reapply() {
    if (!enabled) return true;
    setEnable(false);
    return setEnable(true);
}

// Both bounds are inclusive. A rejected value leaves the stored threshold unchanged and writes no
// register.
bool Imx636EventTrailFilter::setThreshold(int value) {
    if (value < kMinThreshold || value > kMaxThreshold) {
        VLOG_ERROR("Event trail filter threshold %d ms is outside %d..%d", value, kMinThreshold, kMaxThreshold);
        return false;
    }
    threshold = value;
    return reapply();
}

bool Imx636EventTrailFilter::getThreshold(int& value) {
    value = threshold;
    return true;
}

// Accepts only an exact, case-sensitive match against validTypes. On success the type is stored
// and then reapplied.
bool Imx636EventTrailFilter::setType(std::string value) {
    bool known = false;
    for (const std::string& valid : validTypes) known = known || valid == value;
    if (!known) {
        VLOG_ERROR("The input type is incorrect.");
        return false;
    }
    type = std::move(value);
    return reapply();
}

bool Imx636EventTrailFilter::getType(std::string& value) {
    value = type;
    return true;
}

}  // namespace vantrel
