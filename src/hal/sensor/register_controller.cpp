/*
 * Resolves register names through a RegisterMap built from a row table, then reads and writes the
 * resulting addresses over a shared transport. Field writes are read-modify-write: the whole
 * register is read, the field's bits are replaced and the word is written back. Nothing is written
 * when that read fails. Scripted sequences are replayed one operation at a time. Their delays are
 * rounded down to whole milliseconds and passed to a pause function that defaults to sleeping and
 * can be swapped with setPauseFunction.
 */
#include "vantrel/hal/sensor/register_controller.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include "vantrel/base/logging/logger.h"

namespace vantrel {

namespace {

void sleepFor(std::chrono::milliseconds pause) {
    // sleep_for resumes after a signal for the time left.
    std::this_thread::sleep_for(pause);
}

}  // namespace

// pause_ starts as sleepFor, so scripted delays really sleep until another pause function is set.
RegisterController::RegisterController(std::shared_ptr<Interface> transport, const RegisterInfo* table,
                                       unsigned int rowCount, std::string name)
    : transport_(std::move(transport)), registerMap_(table, rowCount, std::move(name)), pause_(sleepFor) {}

// Unknown names throw std::runtime_error, so every name-based accessor below can throw before any
// transport check.
const Register& RegisterController::getRegister(const std::string& reg) const {
    const auto found = registerMap_.find(reg);
    if (found == registerMap_.end()) throw std::runtime_error("RegisterController: Register not found");
    return found->second;
}

// Returns false, with a log line, when there is no transport; otherwise returns the transport's
// own result.
bool RegisterController::readRegister(const std::string& reg, uint32_t& value) {
    const uint32_t address = getRegister(reg).address;
    if (!transport_) {
        VLOG_ERROR("readRegister %s: no transport", reg.c_str());
        return false;
    }
    return transport_->readRegister(address, value);
}

bool RegisterController::writeRegister(const std::string& reg, const uint32_t& value) {
    const uint32_t address = getRegister(reg).address;
    if (!transport_) {
        VLOG_ERROR("writeRegister %s: no transport", reg.c_str());
        return false;
    }
    return transport_->writeRegister(address, value);
}

// Unlike readRegister and writeRegister, the control-transfer forms also require isConnected().
// They return false without logging.
bool RegisterController::readRegisterWithControlTransfer(const std::string& reg, uint32_t& value) {
    if (!transport_ || !transport_->isConnected()) return false;
    return transport_->readRegisterWithControlTransfer(getRegister(reg).address, value);
}

bool RegisterController::writeRegisterWithControlTransfer(const std::string& reg, uint32_t value) {
    if (!transport_ || !transport_->isConnected()) return false;
    return transport_->writeRegisterWithControlTransfer(getRegister(reg).address, value);
}

bool RegisterController::readRegisterWithControlTransfer(const std::string& reg, uint8_t* data, uint16_t length) {
    if (!transport_ || !transport_->isConnected()) return false;
    return transport_->readRegisterWithControlTransfer(getRegister(reg).address, data, length);
}

bool RegisterController::writeRegisterDataWithControlTransfer(const std::string& reg, uint8_t* data,
                                                              uint16_t length) {
    if (!transport_ || !transport_->isConnected()) return false;
    return transport_->writeRegisterWithControlTransfer(getRegister(reg).address, data, length);
}

// With no transport, or when the read fails, current is 0, so the caller gets field value 0 with
// no sign of failure.
void RegisterController::readRegisterField(const std::string& reg, const std::string& field, uint32_t& value) {
    const Register& target = getRegister(reg);
    const Register::Field& bits = target.field(field);
    uint32_t current = 0;
    if (transport_ && !transport_->readRegister(target.address, current)) current = 0;
    value = bits.getBitfieldInValue(current);
}

// Returns true only when a transport exists and its read succeeds. value is 0 whenever no
// transport is set.
bool RegisterController::readForModify(uint32_t address, uint32_t& value, const char* what) {
    value = 0;
    if (transport_ && transport_->readRegister(address, value)) return true;
    // Writing a value built from a failed read would clear the register's other bits.
    VLOG_ERROR("%s: reading register 0x%08X failed, nothing written", what, address);
    return false;
}

void RegisterController::writeRegisterField(const std::string& reg, const std::string& field, uint32_t value) {
    const Register& target = getRegister(reg);
    const Register::Field& bits = target.field(field);
    uint32_t current = 0;
    if (!readForModify(target.address, current, "writeRegisterField")) return;
    // readForModify returned true, so transport_ is non-null here. The write's own result is
    // ignored.
    transport_->writeRegister(target.address, bits.setBitfieldInValue(value, current));
}

void RegisterController::writeRegisterFieldByAlias(const std::string& reg, const std::string& field,
                                                   const std::string& alias) {
    const Register& target = getRegister(reg);
    const Register::Field& bits = target.field(field);
    // The alias is checked before any register access, so a missing alias costs no bus read.
    if (!bits.hasAlias(alias)) {
        VLOG_ERROR("writeRegisterFieldByAlias: %s.%s has no alias \"%s\", nothing written", reg.c_str(),
                   field.c_str(), alias.c_str());
        return;
    }
    uint32_t current = 0;
    if (!readForModify(target.address, current, "writeRegisterFieldByAlias")) return;
    transport_->writeRegister(target.address, bits.setBitfieldInValue(bits.getAliasValue(alias), current));
}

// Integer division rounds down: 1500 us gives 1 ms and 999 us gives 0, which
// applyRegisterOperation treats as no pause.
std::chrono::milliseconds RegisterController::delayPause(uint32_t delayUs) {
    if (delayUs < 1000) return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(delayUs / 1000);
}

// An empty function falls back to sleepFor, so pause_ is never left empty.
void RegisterController::setPauseFunction(PauseFunction pause) { pause_ = pause ? std::move(pause) : sleepFor; }

void RegisterController::applyRegisterOperation(RegisterOperation op) {
    // Every operation, delays included, is skipped silently when the transport is missing or
    // disconnected. READ results are discarded, and unknown types do nothing.
    if (!transport_ || !transport_->isConnected()) return;
    switch (op.type) {
    case READ: {
        uint32_t ignored = 0;
        transport_->readRegister(op.address, ignored);
        break;
    }
    case WRITE:
        transport_->writeRegister(op.address, op.value);
        break;
    case READ_MODIFY_WRITE: {
        uint32_t current = 0;
        if (!readForModify(op.address, current, "READ_MODIFY_WRITE")) break;
        // Same combining rule as Field::setBitfieldInValue but with a raw mask: current
        // 0xF0005042, mask 0x400 and value 0xF0005442 give 0xF0005442.
        transport_->writeRegister(op.address, (current & ~op.mask) | (op.value & op.mask));
        break;
    }
    case DELAY: {
        const std::chrono::milliseconds pause = delayPause(op.delay_us);
        if (pause.count() > 0) pause_(pause);
        break;
    }
    default:
        break;
    }
}

// No operation reports failure, so a sequence always runs to its last entry.
void RegisterController::applyRegisterOperationSequence(const std::vector<RegisterOperation>& sequence) {
    for (const RegisterOperation& op : sequence) applyRegisterOperation(op);
}

}  // namespace vantrel
