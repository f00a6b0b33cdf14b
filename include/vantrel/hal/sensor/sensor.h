#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/hal/common/interface.h"
#include "vantrel/hal/sensor/i_register_access.h"
#include "vantrel/hal/sensor/register_operation.h"

namespace vantrel {

// The sensor a camera drives: bring-up, event output on and off, and the size
// of one raw event word. Runs on whichever thread calls the camera's open,
// start and stop; no threads or locks of its own.
class Sensor {
public:
    virtual ~Sensor() = default;

    // Results: 0 success, -1 failure.
    virtual int init(std::shared_ptr<Interface> transport) = 0;
    virtual int startStreaming() = 0;
    virtual int stopStreaming() = 0;
    virtual int getRawEventSizeBytes() const = 0;

    // Forward to the register access; without one they log an error.
    void writeRegisterField(const std::string& reg, const std::string& field, uint32_t value);
    void applyRegisterOperationSequence(const std::vector<RegisterOperation>& sequence);

    // Set by the owner before init (the camera stores its register controller
    // here); null until then.
    std::shared_ptr<IRegisterAccess> registerAccess;
};

}  // namespace vantrel
