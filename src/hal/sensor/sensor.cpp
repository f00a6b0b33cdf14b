/*
 * Forwards field writes and scripted sequences to registerAccess. When it is unset, each call logs
 * an error and does nothing, so sensor code can call these without its own check.
 */
#include "vantrel/hal/sensor/sensor.h"

#include "vantrel/base/logging/logger.h"

namespace vantrel {

void Sensor::writeRegisterField(const std::string& reg, const std::string& field, uint32_t value) {
    if (!registerAccess) {
        VLOG_ERROR("Sensor::writeRegisterField failed: no register access interface set");
        return;
    }
    registerAccess->writeRegisterField(reg, field, value);
}

void Sensor::applyRegisterOperationSequence(const std::vector<RegisterOperation>& sequence) {
    if (!registerAccess) {
        VLOG_ERROR("Sensor::applyRegisterOperationSequence failed: no register access interface set");
        return;
    }
    registerAccess->applyRegisterOperationSequence(sequence);
}

}  // namespace vantrel
