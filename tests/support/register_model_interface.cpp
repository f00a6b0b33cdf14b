/*
 * Implements the in-memory transport. Each register access first passes a gate that, under the
 * mutex, checks the open and connected flags and the failure switches; only then does it reach the
 * shared RegisterFile, tagged with the path it came by. A refused access bumps a counter and never
 * touches the register file, so the file's log holds only accesses that went through. The
 * endpoint-0 methods mask the address to 16 bits before the gate, so failure switches aimed at
 * them must name the masked address. The free helpers build expected log entries to compare
 * against.
 */
#include "support/register_model_interface.h"

#include <utility>

namespace vantrel::test {

namespace {
// The endpoint-0 requests carry the low 16 bits of the address only.
uint32_t controlAddress(uint32_t address) { return address & 0xFFFF; }
}  // namespace

// Frame-path entries, as readRegister and writeRegister log them; the control variants below match
// the endpoint-0 methods.
RegisterAccess readOf(uint32_t address, uint32_t value) {
    return {AccessKind::READ, address, value, AccessPath::CONTROL_FRAME};
}
RegisterAccess writeOf(uint32_t address, uint32_t value) {
    return {AccessKind::WRITE, address, value, AccessPath::CONTROL_FRAME};
}
RegisterAccess controlReadOf(uint32_t address, uint32_t value) {
    return {AccessKind::READ, address, value, AccessPath::CONTROL_TRANSFER};
}
RegisterAccess controlWriteOf(uint32_t address, uint32_t value) {
    return {AccessKind::WRITE, address, value, AccessPath::CONTROL_TRANSFER};
}

std::shared_ptr<RegisterModelInterface> RegisterModelInterface::create(std::shared_ptr<RegisterFile> registers) {
    return std::make_shared<RegisterModelInterface>(std::move(registers));
}

RegisterModelInterface::RegisterModelInterface(std::shared_ptr<RegisterFile> registers)
    : registers_(std::move(registers)) {}

// Reopening succeeds only while plugged: after setConnected(false), open() leaves open_ false and
// returns false.
bool RegisterModelInterface::open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = connected_;
    return open_;
}

void RegisterModelInterface::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
}

bool RegisterModelInterface::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

// Needs both flags, so a closed but plugged camera reports not connected.
bool RegisterModelInterface::isConnected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_ && connected_;
}

// Every refusal is counted, whatever its cause. The lock is released when this returns, so the
// register file access that follows runs outside mutex_.
bool RegisterModelInterface::readAllowed(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_ && connected_ && !failAllReads_ && failingReads_.count(address) == 0) return true;
    ++failedReads_;
    return false;
}

bool RegisterModelInterface::writeAllowed(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (open_ && connected_ && !failAllWrites_ && failingWrites_.count(address) == 0) return true;
    ++failedWrites_;
    return false;
}

bool RegisterModelInterface::readRegister(uint32_t address, uint32_t& value) {
    if (!readAllowed(address)) return false;
    value = registers_->read(address, AccessPath::CONTROL_FRAME);
    return true;
}

bool RegisterModelInterface::writeRegister(uint32_t address, uint32_t value) {
    if (!writeAllowed(address)) return false;
    registers_->write(address, value, AccessPath::CONTROL_FRAME);
    return true;
}

bool RegisterModelInterface::readRegisterWithControlTransfer(uint32_t address, uint32_t& value) {
    // Masking comes before the gate and the log. For example, 0x12340014 is checked against
    // failReadsAt and logged as 0x0014.
    address = controlAddress(address);
    if (!readAllowed(address)) return false;
    value = registers_->read(address, AccessPath::CONTROL_TRANSFER);
    return true;
}

bool RegisterModelInterface::writeRegisterWithControlTransfer(uint32_t address, uint32_t value) {
    address = controlAddress(address);
    if (!writeAllowed(address)) return false;
    registers_->write(address, value, AccessPath::CONTROL_TRANSFER);
    return true;
}

bool RegisterModelInterface::readRegisterWithControlTransfer(uint32_t address, uint8_t* data, uint16_t length) {
    address = controlAddress(address);
    // A null buffer is refused without counting a failed read, because the || short-circuits
    // before readAllowed is called.
    if (data == nullptr || !readAllowed(address)) return false;
    registers_->readBytes(address, data, length, AccessPath::CONTROL_TRANSFER);
    return true;
}

bool RegisterModelInterface::writeRegisterWithControlTransfer(uint32_t address, uint8_t* data, uint16_t length) {
    address = controlAddress(address);
    if (data == nullptr || !writeAllowed(address)) return false;
    registers_->writeBytes(address, data, length, AccessPath::CONTROL_TRANSFER);
    return true;
}

// Replugging also reopens, so a test need not call open() again. Unplugging leaves open_ as it is,
// but every access still fails through connected_.
void RegisterModelInterface::setConnected(bool connected) {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = connected;
    if (connected) open_ = true;
}

void RegisterModelInterface::failReads(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failAllReads_ = fail;
}

void RegisterModelInterface::failWrites(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failAllWrites_ = fail;
}

void RegisterModelInterface::failReadsAt(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    failingReads_.insert(address);
}

void RegisterModelInterface::failWritesAt(uint32_t address) {
    std::lock_guard<std::mutex> lock(mutex_);
    failingWrites_.insert(address);
}

// Only the switches are reset; failedReads_ and failedWrites_ keep their counts.
void RegisterModelInterface::clearFailures() {
    std::lock_guard<std::mutex> lock(mutex_);
    failAllReads_ = failAllWrites_ = false;
    failingReads_.clear();
    failingWrites_.clear();
}

unsigned RegisterModelInterface::failedReads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failedReads_;
}

unsigned RegisterModelInterface::failedWrites() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failedWrites_;
}

// Copies the whole log and keeps only writes from either path, in log order.
std::vector<RegisterAccess> RegisterModelInterface::writes() const {
    std::vector<RegisterAccess> result;
    for (const RegisterAccess& access : registers_->accesses())
        if (access.kind == AccessKind::WRITE) result.push_back(access);
    return result;
}

}  // namespace vantrel::test
