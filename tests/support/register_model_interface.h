#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "register_file/register_file.h"
#include "vantrel/hal/common/interface.h"

namespace vantrel::test {

using emulator::AccessKind;
using emulator::AccessPath;
using emulator::RegisterAccess;
using emulator::RegisterFile;

// Expected entries of an access log, for EXPECT_EQ / ElementsAre.
RegisterAccess readOf(uint32_t address, uint32_t value);
RegisterAccess writeOf(uint32_t address, uint32_t value);
// The same on the endpoint-0 path.
RegisterAccess controlReadOf(uint32_t address, uint32_t value);
RegisterAccess controlWriteOf(uint32_t address, uint32_t value);

// An in-memory camera transport over a virtual IMX636 register file, for
// register-level tests of the controller, the sensor and the tools.
//
//   auto camera = RegisterModelInterface::create();
//   RegisterController controller(camera, Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
//   controller.writeRegisterField("roi_ctrl", "roi_td_en", 1);
//   EXPECT_THAT(camera->accesses(), ElementsAre(readOf(0x4, 0xF0005040), writeOf(0x4, 0xF0005042)));
//
// It answers like a USB camera: open and connected from the start; a
// disconnected camera fails every access; the vector burst read answers false
// as it does over USB. Accesses that fail (on demand or disconnected) do not
// reach the register file and so are not in its log. Any thread may call it.
class RegisterModelInterface final : public Interface {
public:
    static std::shared_ptr<RegisterModelInterface> create(
        std::shared_ptr<RegisterFile> registers = std::make_shared<RegisterFile>());

    explicit RegisterModelInterface(std::shared_ptr<RegisterFile> registers);
    ~RegisterModelInterface() = default;

    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool isConnected() const override;

    bool readRegister(uint32_t address, uint32_t& value) override;
    bool writeRegister(uint32_t address, uint32_t value) override;
    bool readRegisterWithControlTransfer(uint32_t address, uint32_t& value) override;
    bool writeRegisterWithControlTransfer(uint32_t address, uint32_t value) override;
    bool readRegisterWithControlTransfer(uint32_t address, uint8_t* data, uint16_t length) override;
    bool writeRegisterWithControlTransfer(uint32_t address, uint8_t* data, uint16_t length) override;

    // Unplugs (false) or replugs (true) the camera: isConnected follows and
    // every access fails while unplugged.
    void setConnected(bool connected);
    // Makes every read or write fail, or only those of one address (either path).
    void failReads(bool fail = true);
    void failWrites(bool fail = true);
    void failReadsAt(uint32_t address);
    void failWritesAt(uint32_t address);
    void clearFailures();
    // Accesses refused so far (by failure switches or while unplugged).
    unsigned failedReads() const;
    unsigned failedWrites() const;

    RegisterFile& registers() { return *registers_; }
    const std::shared_ptr<RegisterFile>& sharedRegisters() const { return registers_; }
    // What the camera saw, in order.
    std::vector<RegisterAccess> accesses() const { return registers_->accesses(); }
    std::vector<RegisterAccess> writes() const;
    std::vector<RegisterAccess> takeAccesses() { return registers_->takeAccesses(); }
    void clearAccesses() { registers_->clearAccesses(); }
    // The register's current value, without an access.
    uint32_t value(uint32_t address) const { return registers_->peek(address); }

private:
    bool readAllowed(uint32_t address);
    bool writeAllowed(uint32_t address);

    std::shared_ptr<RegisterFile> registers_;

    // Guards the switches and counters below.
    mutable std::mutex mutex_;
    bool open_ = true;
    bool connected_ = true;
    bool failAllReads_ = false;
    bool failAllWrites_ = false;
    std::set<uint32_t> failingReads_;
    std::set<uint32_t> failingWrites_;
    unsigned failedReads_ = 0;
    unsigned failedWrites_ = 0;
};

}  // namespace vantrel::test
