/*
 * Sets the sensor's time base to standalone, master or slave through one enum parameter, "mode".
 * kSyncModes is the single table of mode names and flags: the constructor builds the parameter's
 * choices from it, and setMode looks the requested name up in it before timeBaseConfig writes the
 * flags. The current mode is cached and reported without reading the hardware.
 */
#include "vantrel/hal/tools/sync/imx636_sync.h"

#include <functional>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel {

namespace {

struct SyncMode {
    const char* name;
    bool first;   // time_base_mode and external_mode_enable; pad_sync is written only with it
    bool second;  // external_mode; selects the master's pad_sync value
};

// MASTER writes time_base_mode 1, external_mode 1, external_mode_enable 1 and pad_sync
// kPadSyncMaster. SLAVE writes 1, 0, 1 and kPadSyncSlave. STANDALONE writes 0, 1, 0 and leaves
// pad_sync untouched.
constexpr SyncMode kSyncModes[] = {
    {"STANDALONE", false, true},
    {"MASTER", true, true},
    {"SLAVE", true, false},
};

constexpr uint32_t kTimeBaseReserved = 100;
constexpr uint32_t kPadSyncMaster = 12;
constexpr uint32_t kPadSyncSlave = 15;

}  // namespace

Imx636Sync::Imx636Sync(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "trigger_out"), currentMode("STANDALONE") {
    for (const SyncMode& mode : kSyncModes) modeNames.emplace_back(mode.name);
    parameterDefinitions.push_back({"mode", "Set sync mode.", ENUM,
                                    EnumParameterInfo{modeNames, "STANDALONE",
                                                      std::bind_front(&Imx636Sync::getMode, this),
                                                      std::bind_front(&Imx636Sync::setMode, this)}});
    for (const FullParameterInfo& info : parameterDefinitions) addRegister2Map(info);
}

Imx636Sync::~Imx636Sync() = default;

// Matching is exact and case-sensitive. An unknown name writes nothing and keeps the previous
// mode.
bool Imx636Sync::setMode(std::string mode) {
    VLOG_INFO("Set mode: %s", mode.c_str());
    for (const SyncMode& row : kSyncModes) {
        if (mode != row.name) continue;
        timeBaseConfig(row.first, row.second);
        currentMode = std::move(mode);
        return true;
    }
    VLOG_ERROR("unknown mode: %s", mode.c_str());
    return false;
}

bool Imx636Sync::getMode(std::string& mode) {
    mode = currentMode;
    return true;
}

// Uses full register names rather than the tool's prefix.
void Imx636Sync::timeBaseConfig(bool first, bool second) {
    registerController->writeRegisterField("ro/time_base_ctrl", "time_base_mode", first ? 1 : 0);
    registerController->writeRegisterField("ro/time_base_ctrl", "external_mode", second ? 1 : 0);
    registerController->writeRegisterField("ro/time_base_ctrl", "external_mode_enable", first ? 1 : 0);
    registerController->writeRegisterField("ro/time_base_ctrl", "Reserved_10_4", kTimeBaseReserved);
    if (first) {
        registerController->writeRegisterField("dig_pad2_ctrl", "pad_sync", second ? kPadSyncMaster : kPadSyncSlave);
    }
}

ToolInfo Imx636Sync::getToolInfo() { return {SYNC, "Sync", {"mode"}, "Sync of IMX636/646 sensors"}; }

}  // namespace vantrel
