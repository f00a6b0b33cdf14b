/*
 * Builds expected register operations and checks them against the access log of an in-memory
 * IMX636 register model. Tests list RegisterStep values made by fieldWrite, registerWrite and
 * registerRead, joined with operator+, and pass them to performed, which takes the log the
 * transport recorded and walks it in step with the list. RegisterModelCamera's field and pokeField
 * reach the register file directly through the transport, so they add nothing to that log. On a
 * failure the message lists every logged access, each named through the controller's register map,
 * with a marker on the one at fault.
 */
#include "tools/register_steps.h"

#include <sstream>

namespace vantrel::test {

RegisterStep fieldWrite(std::string reg, std::string field, uint32_t value) {
    return {RegisterStep::FIELD_WRITE, std::move(reg), std::move(field), value};
}

RegisterStep registerWrite(std::string reg, uint32_t value) {
    return {RegisterStep::REGISTER_WRITE, std::move(reg), "", value};
}

RegisterStep registerRead(std::string reg) { return {RegisterStep::READ, std::move(reg), "", 0}; }

std::ostream& operator<<(std::ostream& out, const RegisterStep& step) {
    switch (step.kind) {
        case RegisterStep::FIELD_WRITE: return out << step.reg << "." << step.field << " = " << step.value;
        // std::dec restores decimal so later output on the same stream is not left in hex.
        case RegisterStep::REGISTER_WRITE: return out << step.reg << " = 0x" << std::hex << step.value << std::dec;
        case RegisterStep::READ: return out << "read " << step.reg;
    }
    return out;
}

std::vector<RegisterStep> operator+(std::vector<RegisterStep> a, const std::vector<RegisterStep>& b) {
    // `a` is the function's own vector, so appending to it leaves the caller's vectors as they
    // were: {A} + {B, C} yields {A, B, C}.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

RegisterModelCamera::RegisterModelCamera()
    : transport(RegisterModelInterface::create()),
      controller(std::make_shared<RegisterController>(transport, Imx636RegisterInfos, Imx636RegisterInfoNum,
                                                      "IMX636")) {}

uint32_t RegisterModelCamera::address(const std::string& reg) const { return controller->getRegister(reg).address; }

uint32_t RegisterModelCamera::field(const std::string& reg, const std::string& field) const {
    const Register& r = controller->getRegister(reg);
    // Reads the current word through transport->value and extracts the field from it.
    return r.field(field).getBitfieldInValue(transport->value(r.address));
}

void RegisterModelCamera::pokeField(const std::string& reg, const std::string& field, uint32_t value) {
    const Register& r = controller->getRegister(reg);
    // Merges the new field bits into the current word and pokes the result into the register file,
    // leaving the access log untouched.
    transport->registers().poke(r.address, r.field(field).setBitfieldInValue(value, transport->value(r.address)));
}

std::string RegisterModelCamera::describe(const RegisterAccess& access) const {
    std::ostringstream out;
    out << (access.kind == AccessKind::READ ? "read " : "write ");
    std::string name = "?";
    // Scans the whole map. If several names share the address, the last one visited wins, and an
    // address that matches no register keeps "?".
    for (const auto& [registerName, reg] : controller->registerMap()) {
        if (reg.address == access.address) name = registerName;
    }
    out << name << " (0x" << std::hex << access.address << ") value 0x" << access.value << std::dec;
    if (access.path != AccessPath::CONTROL_FRAME) out << " on endpoint 0";
    return out.str();
}

::testing::AssertionResult RegisterModelCamera::performed(const std::vector<RegisterStep>& steps) {
    // Taking the log empties it, so the next call sees only later accesses, whether this one
    // passes or fails.
    const std::vector<RegisterAccess> log = transport->takeAccesses();
    size_t at = 0;
    // `mark` points at the access complained about.
    auto fail = [&](size_t stepIndex, const std::string& why, size_t mark) {
        auto result = ::testing::AssertionFailure();
        // stepIndex equals steps.size() for the trailing check, and a value-initialized step is
        // printed there instead.
        result << "step " << stepIndex << " (" << (stepIndex < steps.size() ? steps[stepIndex] : RegisterStep{})
               << "): " << why << "\naccesses:";
        for (size_t i = 0; i < log.size(); ++i) result << "\n  " << (i == mark ? "> " : "  ") << describe(log[i]);
        return result;
    };
    auto next = [&](AccessKind kind, uint32_t addr) -> const RegisterAccess* {
        if (at >= log.size()) return nullptr;
        const RegisterAccess& access = log[at];
        // A mismatch returns without advancing `at`, so the caller's failure marks the very access
        // that broke the match.
        if (access.kind != kind || access.address != addr || access.path != AccessPath::CONTROL_FRAME) return nullptr;
        ++at;
        return &access;
    };

    for (size_t s = 0; s < steps.size(); ++s) {
        const RegisterStep& step = steps[s];
        const uint32_t addr = address(step.reg);
        switch (step.kind) {
            case RegisterStep::READ:
                if (!next(AccessKind::READ, addr)) return fail(s, "expected a read here", at);
                break;
            case RegisterStep::REGISTER_WRITE: {
                const RegisterAccess* write = next(AccessKind::WRITE, addr);
                if (!write) return fail(s, "expected a write here", at);
                // `next` has already moved past the write, so at - 1 marks it.
                if (write->value != step.value) return fail(s, "wrong value written", at - 1);
                break;
            }
            case RegisterStep::FIELD_WRITE: {
                const Register::Field& f = controller->getRegister(step.reg).field(step.field);
                const RegisterAccess* read = next(AccessKind::READ, addr);
                if (!read) return fail(s, "expected the read of a read-modify-write here", at);
                const RegisterAccess* write = next(AccessKind::WRITE, addr);
                if (!write) return fail(s, "expected the write of a read-modify-write here", at);
                if (f.getBitfieldInValue(write->value) != step.value) return fail(s, "wrong field value written", at - 1);
                // Bits outside the field's mask must equal those just read. With mask 0x00F0, read
                // 0x1234 and write 0x1254 agree outside it at 0x1204 and pass.
                if ((write->value & ~f.mask) != (read->value & ~f.mask)) return fail(s, "other bits changed", at - 1);
                break;
            }
        }
    }
    // Any access left once all steps matched is a failure, marked at the first extra one.
    if (at != log.size()) return fail(steps.size(), "unexpected accesses after the last step", at);
    return ::testing::AssertionSuccess();
}

}  // namespace vantrel::test
