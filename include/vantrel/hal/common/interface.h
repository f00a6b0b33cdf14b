#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"

namespace vantrel {

// The transport the rest of the library talks to: connection state, 32-bit
// register access and the camera's calibration blob. The base is a usable
// object of its own whose operations answer "not available": open() true,
// everything else false. Transports are always owned through a
// std::shared_ptr created for the concrete type (which destroys them as that
// type), so there is no virtual destructor: never delete a derived transport
// through an Interface pointer.
class Interface {
public:
    Interface() = default;
    ~Interface() = default;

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
    InterfaceType interfaceType_ = USB;
    CameraDescription description_;
};

}  // namespace vantrel
