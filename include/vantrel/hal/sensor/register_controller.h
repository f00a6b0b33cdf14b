#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/hal/common/interface.h"
#include "vantrel/hal/sensor/i_register_access.h"
#include "vantrel/hal/sensor/register_info.h"
#include "vantrel/hal/sensor/register_map.h"
#include "vantrel/hal/sensor/register_operation.h"

namespace vantrel {

// Register, field and alias access by the names of a register table, carried
// out on a transport, and replay of scripted register sequences.
//
// No lock of its own: each transport exchange is atomic, but a field write is
// a read and a write, so callers serialise configuration of one camera.
//
// Names the table lacks throw std::runtime_error: "RegisterController:
// Register not found" for a register, "Register: Field not found" for a field.
class RegisterController : public IRegisterAccess {
public:
    // Sleeps for a DELAY step; replaceable so that tests can record pauses.
    using PauseFunction = std::function<void(std::chrono::milliseconds)>;

    RegisterController(std::shared_ptr<Interface> transport, const RegisterInfo* table, unsigned int rowCount,
                       std::string name);

    // Frame path. False when the transport fails.
    bool readRegister(const std::string& reg, uint32_t& value);
    bool writeRegister(const std::string& reg, const uint32_t& value);

    // Endpoint-0 path. False without a connected transport (checked before the
    // name is looked up, so an unknown name then gives false instead of throwing).
    bool readRegisterWithControlTransfer(const std::string& reg, uint32_t& value);
    bool writeRegisterWithControlTransfer(const std::string& reg, uint32_t value);
    bool readRegisterWithControlTransfer(const std::string& reg, uint8_t* data, uint16_t length);
    bool writeRegisterDataWithControlTransfer(const std::string& reg, uint8_t* data, uint16_t length);

    // Reads the register; `value` becomes the field's bits, 0 when the read fails.
    void readRegisterField(const std::string& reg, const std::string& field, uint32_t& value);
    // Read-modify-write of one field. When the read fails, nothing is written
    // and an error is logged.
    void writeRegisterField(const std::string& reg, const std::string& field, uint32_t value) override;
    // As writeRegisterField with the alias's value. An alias the field does not
    // define writes nothing and logs an error.
    void writeRegisterFieldByAlias(const std::string& reg, const std::string& field, const std::string& alias);

    // One scripted step, skipped when the transport is not connected. A
    // READ_MODIFY_WRITE whose read fails writes nothing and logs an error.
    void applyRegisterOperation(RegisterOperation op);
    void applyRegisterOperationSequence(const std::vector<RegisterOperation>& sequence) override;

    // The pause a DELAY step makes: below 1000 us none, otherwise the delay cut
    // down to whole milliseconds.
    static std::chrono::milliseconds delayPause(uint32_t delayUs);

    // Replaces the sleep of DELAY steps (the default sleeps the calling thread).
    void setPauseFunction(PauseFunction pause);

    // Throws as the name-based operations do.
    const Register& getRegister(const std::string& reg) const;
    const RegisterMap& registerMap() const { return registerMap_; }
    const std::shared_ptr<Interface>& transport() const { return transport_; }

private:
    bool readForModify(uint32_t address, uint32_t& value, const char* what);

    std::shared_ptr<Interface> transport_;
    RegisterMap registerMap_;
    PauseFunction pause_;
};

}  // namespace vantrel
