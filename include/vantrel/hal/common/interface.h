#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"

namespace vantrel {

// The transport the rest of the library talks to: connection state, 32-bit
// register access and the camera's calibration blob. Every operation of the
// base answers "not available" (false). Transports are always owned through a
// std::shared_ptr created for the concrete type, so there is no virtual
// destructor.
class Interface {
public:
    virtual bool open() { return true; }
    virtual void close() {}
    virtual bool isOpen() const { return false; }
    virtual bool isConnected() const { return false; }

    virtual bool readRegister(uint32_t /*address*/, uint32_t& /*value*/) { return false; }
    virtual bool readRegister(uint32_t /*address*/, int /*count*/, std::vector<uint32_t>& /*values*/) {
        return false;
    }
    virtual bool writeRegister(uint32_t /*address*/, uint32_t /*value*/) { return false; }

    // Endpoint-0 path: only the low 16 bits of the address travel.
    virtual bool readRegisterWithControlTransfer(uint32_t /*address*/, uint32_t& /*value*/) { return false; }
    virtual bool writeRegisterWithControlTransfer(uint32_t /*address*/, uint32_t /*value*/) { return false; }
    virtual bool readRegisterWithControlTransfer(uint32_t /*address*/, uint8_t* /*data*/, uint16_t /*length*/) {
        return false;
    }
    virtual bool writeRegisterWithControlTransfer(uint32_t /*address*/, uint8_t* /*data*/, uint16_t /*length*/) {
        return false;
    }

    virtual bool readCalibrationData(std::vector<uint8_t>& /*data*/) { return false; }
    virtual bool writeCalibrationFile(std::string /*path*/) { return false; }

    InterfaceType getInterfaceType() const { return interfaceType_; }
    const CameraDescription& getDescription() const { return description_; }
    void setDescription(const CameraDescription& description) {
        description_ = description;
        interfaceType_ = description.interface_type;
    }

protected:
    Interface() = default;
    // Not virtual on purpose: see the class comment.
    ~Interface() = default;

    InterfaceType interfaceType_ = USB;
    CameraDescription description_;
};

}  // namespace vantrel
