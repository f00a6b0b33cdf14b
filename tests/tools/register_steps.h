#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/register_model_interface.h"
#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel::test {

// One expected register operation, by the names of the register table.
struct RegisterStep {
    enum Kind { FIELD_WRITE, REGISTER_WRITE, READ } kind;
    std::string reg;
    std::string field;
    uint32_t value = 0;
};

// A read-modify-write that leaves `field` holding `value` and the other bits alone.
RegisterStep fieldWrite(std::string reg, std::string field, uint32_t value);
// One write of the whole register.
RegisterStep registerWrite(std::string reg, uint32_t value);
// One read (whole register or one field: both are one read on the bus).
RegisterStep registerRead(std::string reg);

std::ostream& operator<<(std::ostream& out, const RegisterStep& step);

// The steps of `a`, then those of `b`.
std::vector<RegisterStep> operator+(std::vector<RegisterStep> a, const std::vector<RegisterStep>& b);

// A camera transport over the in-memory IMX636 register file, with the
// register controller the tools share.
class RegisterModelCamera {
public:
    RegisterModelCamera();

    std::shared_ptr<RegisterModelInterface> transport;
    std::shared_ptr<RegisterController> controller;

    uint32_t address(const std::string& reg) const;
    // Present value of a field, without a bus access.
    uint32_t field(const std::string& reg, const std::string& field) const;
    // Sets a field's bits directly, without a bus access.
    void pokeField(const std::string& reg, const std::string& field, uint32_t value);

    // Checks that the accesses since the last call are exactly `steps`, in
    // order, on the control-frame path; then forgets them.
    ::testing::AssertionResult performed(const std::vector<RegisterStep>& steps);
    // Forgets the accesses so far.
    void clear() { transport->clearAccesses(); }

private:
    std::string describe(const RegisterAccess& access) const;
};

}  // namespace vantrel::test
