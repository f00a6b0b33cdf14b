#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/hal/sensor/register_operation.h"

namespace vantrel {

// The narrow register interface that sensor code holds.
class IRegisterAccess {
public:
    virtual ~IRegisterAccess() = default;
    // Read-modify-write of one field of a named register.
    virtual void writeRegisterField(const std::string& reg, const std::string& field, uint32_t value) = 0;
    // Replays the steps in order; a failed step does not stop the sequence.
    virtual void applyRegisterOperationSequence(const std::vector<RegisterOperation>& sequence) = 0;
};

}  // namespace vantrel
