#pragma once

// Tool settings made through the tools themselves, and camera states built
// from them, shared by the configuration-file tests at register level and on
// virtual cameras.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "vantrel/driver/camera/base/i_camera.h"

namespace vantrel::test::tool_settings {

using Value = std::variant<int, double, bool, const char*>;

struct Setting {
    const char* tool;
    const char* parameter;
    Value value;
};

// Sets parameters through the tools themselves, not through a file.
inline void configure(ICamera& camera, const std::vector<Setting>& settings) {
    for (const Setting& s : settings) {
        std::shared_ptr<CameraTool> tool = camera.getTool(std::string(s.tool));
        ASSERT_TRUE(tool) << s.tool;
        bool ok = std::visit([&](const auto& v) { return tool->setParam(s.parameter, v); }, s.value);
        ASSERT_TRUE(ok) << s.tool << "." << s.parameter;
    }
}

inline const std::vector<Setting> kConfigured = {
    {"Biases", "bias_diff", 5},
    {"Biases", "bias_refr", -3},
    {"TriggerIn", "enable", true},
    {"Sync", "mode", "MASTER"},
    {"AntiFlicker", "enable", true},
    {"AntiFlicker", "low_frequency", 100},
    {"AntiFlicker", "high_frequency", 400},
    {"AntiFlicker", "fliter_mode", "Band pass"},
    {"AntiFlicker", "duty_cycle", 33.0},
    {"AntiFlicker", "start_threshold", 5},
    {"AntiFlicker", "stop_threshold", 2},
    {"EventTrailFilter", "enable", true},
    {"EventTrailFilter", "threshold", 20},
    {"EventTrailFilter", "type", "STC_CUT_TRAIL"},
    {"EventRateControl", "enable", true},
    {"EventRateControl", "max_event_rate", 100},
    {"ROI", "width", 640},
    {"ROI", "height", 480},
    {"ROI", "x", 10},
    {"ROI", "y", 20},
    {"ROI", "enable", true},
};

// Starting states chosen so that values checked against each other (window
// inside the sensor, low frequency below high) are refused when applied in
// key order, unless tried again.
inline const std::vector<Setting> kDefaults = {};
inline const std::vector<Setting> kCornerWindow = {
    {"ROI", "width", 200}, {"ROI", "height", 100}, {"ROI", "x", 1000}, {"ROI", "y", 600},
    {"ROI", "mode", "RONI"}, {"ROI", "enable", true},
};
inline const std::vector<Setting> kHighBand = {
    {"AntiFlicker", "high_frequency", 520}, {"AntiFlicker", "low_frequency", 500}, {"AntiFlicker", "enable", true},
    {"EventTrailFilter", "threshold", 100}, {"EventTrailFilter", "type", "STC_KEEP_TRAIL"},
    {"EventRateControl", "enable", true},   {"EventRateControl", "max_event_rate", 3200},
    {"Biases", "bias_hpf", 120},            {"Biases", "bias_refr", -20},
    {"Sync", "mode", "SLAVE"},              {"TriggerIn", "enable", false},
};
inline const std::vector<Setting> kLowBandSmallWindow = {
    {"AntiFlicker", "low_frequency", 50}, {"AntiFlicker", "high_frequency", 60},
    {"ROI", "width", 16},                 {"ROI", "height", 8},
    {"ROI", "x", 1264},                   {"ROI", "y", 0},
    {"EventRateControl", "max_event_rate", 0},
};

}  // namespace vantrel::test::tool_settings
