/*
 * Exposes the sensor's trigger-in enable bit as one boolean parameter. Set and get go straight to
 * the enable field of the "edf/trigger_in" register, with nothing cached. Registration reads the
 * current bit, so the reported default is the hardware state at construction.
 */
#include "vantrel/hal/tools/trigger/imx636_trigger_in.h"

#include <functional>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel {

Imx636TriggerIn::Imx636TriggerIn(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "edf/trigger_in") {
    parameterDefinitions.push_back({"enable", "Trigger in enable", BOOL,
                                    BoolParameterInfo{false, std::bind_front(&Imx636TriggerIn::getEnable, this),
                                                      std::bind_front(&Imx636TriggerIn::setEnable, this)}});
    for (const FullParameterInfo& info : parameterDefinitions) addRegister2Map(info);
}

Imx636TriggerIn::~Imx636TriggerIn() = default;

// Overrides registration so the default becomes whatever the register holds at this moment,
// replacing the false passed in the constructor.
bool Imx636TriggerIn::addRegister2Map(const FullParameterInfo& info) {
    CameraToolBasePrivate::addRegister2Map(info);
    bool current = false;
    getParam(info.name, current);
    std::get<BoolParameterInfo>(parameterMap.at(info.name).info).defaultValue = current;
    return true;
}

bool Imx636TriggerIn::setEnable(bool enable) {
    VLOG_INFO("Trigger in set enable: %d", enable ? 1 : 0);
    registerController->writeRegisterField(registerPrefix, "enable", enable ? 1 : 0);
    return true;
}

// Any nonzero field value counts as enabled.
bool Imx636TriggerIn::getEnable(bool& enable) {
    uint32_t value = 0;
    registerController->readRegisterField(registerPrefix, "enable", value);
    enable = value != 0;
    VLOG_DEBUG("Trigger in get enable: %d", enable ? 1 : 0);
    return true;
}

ToolInfo Imx636TriggerIn::getToolInfo() {
    return {TRIGGER_IN, "TriggerIn", {"enable"}, "Trigger in of IMX636/646 sensors"};
}

}  // namespace vantrel
