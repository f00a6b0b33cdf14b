#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "evt3_encoder/seeded_random.h"

namespace vantrel::emulator {

// What can go wrong on a camera's USB link, on demand.
enum class UsbFault {
    Stall,        // the data endpoint halts: the transfer fails until the host clears the halt
    Timeout,      // a data transfer gets nothing until the host gives up on it
    Short,        // a data transfer ends early with part of the data (whole words)
    Empty,        // a data transfer ends with a zero-length packet
    ControlLost,  // a control answer never comes: the host's read times out
    ControlLate,  // a control answer comes 150 to 400 ms late
};
constexpr std::size_t kUsbFaultKinds = 6;

// The name on the command line ("stall", "timeout", "short", "empty",
// "control-lost", "control-late").
const char* usbFaultName(UsbFault fault);

// The chance of each fault per opportunity: per data transfer for the first
// four (streaming-sized transfers only), per control answer for the others.
// Faults strike only while the sensor streams.
struct UsbFaultRates {
    std::array<double, kUsbFaultKinds> chance{};
    double& operator[](UsbFault fault) { return chance[static_cast<std::size_t>(fault)]; }
    double operator[](UsbFault fault) const { return chance[static_cast<std::size_t>(fault)]; }
    bool any() const;
};

// The chance a fault named without a rate gets.
double defaultUsbFaultRate(UsbFault fault);

// Parses "KIND[:RATE],..." (RATE in [0, 1]); "all" names every kind. False,
// with the reason in `error`, for text that does not parse.
bool parseUsbFaults(const std::string& text, UsbFaultRates& rates, std::string& error);

// Decides, with a seeded generator, which data transfer or control answer
// goes wrong and how, and counts what it decided. Faults forced by a test
// come first, at the next opportunities of their kind. Not thread-safe: the
// camera's lock guards it.
class UsbFaultPlan {
public:
    using Counts = std::array<uint64_t, kUsbFaultKinds>;

    explicit UsbFaultPlan(UsbFaultRates rates = {}, uint64_t seed = 1);

    // For the next data transfer: a transfer fault, or none.
    std::optional<UsbFault> drawTransferFault();
    // For the next control answer: ControlLost, ControlLate or none.
    std::optional<UsbFault> drawControlFault();
    void force(UsbFault fault, unsigned count);

    // How many bytes a short transfer takes: even, from 2 up to 64 KiB.
    std::size_t shortLength();
    // How late a late answer comes.
    std::chrono::milliseconds lateness();

    const Counts& injected() const { return injected_; }

private:
    std::optional<UsbFault> draw(const UsbFault* kinds, std::size_t count);

    UsbFaultRates rates_;
    SeededRandom random_;
    std::array<unsigned, kUsbFaultKinds> forced_{};
    Counts injected_{};
};

}  // namespace vantrel::emulator
