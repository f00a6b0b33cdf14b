/*
 * Names, parses and draws the USB faults the virtual camera injects. parseUsbFaults turns text
 * such as "stall,short:0.1" into per-kind chances; UsbFaultPlan then picks at most one fault per
 * transfer or control request, first from faults forced by count, else by one seeded random draw,
 * and supplies the length of a short transfer and the delay of a late control answer.
 */
#include "virtual_camera/usb_faults.h"

#include <cstdlib>
#include <sstream>

namespace vantrel::emulator {

namespace {

// The name and default-rate tables are indexed by the numeric value of UsbFault.
constexpr const char* kNames[kUsbFaultKinds] = {"stall", "timeout", "short", "empty", "control-lost", "control-late"};
// Rare enough that a stream mostly flows: a stall halts it until the host
// clears the endpoint, a timeout holds it up for half a second, a lost answer
// holds the control path for ten.
constexpr double kDefaultRates[kUsbFaultKinds] = {0.0005, 0.002, 0.05, 0.02, 0.002, 0.05};

constexpr UsbFault kTransferFaults[] = {UsbFault::Stall, UsbFault::Timeout, UsbFault::Short, UsbFault::Empty};
constexpr UsbFault kControlFaults[] = {UsbFault::ControlLost, UsbFault::ControlLate};

constexpr std::size_t kLongestShortTransfer = 64 * 1024;
constexpr unsigned kEarliestLateMs = 150;
constexpr unsigned kLatestLateMs = 400;

}  // namespace

const char* usbFaultName(UsbFault fault) { return kNames[static_cast<std::size_t>(fault)]; }

double defaultUsbFaultRate(UsbFault fault) { return kDefaultRates[static_cast<std::size_t>(fault)]; }

bool UsbFaultRates::any() const {
    for (double rate : chance)
        if (rate > 0) return true;
    return false;
}

bool parseUsbFaults(const std::string& text, UsbFaultRates& rates, std::string& error) {
    std::istringstream items(text);
    std::string item;
    UsbFaultRates parsed;
    bool named = false;
    // Later items override earlier ones and "all" sets every kind; an empty item between commas is
    // an unknown name. On any error rates is left as it was.
    while (std::getline(items, item, ',')) {
        const std::size_t colon = item.find(':');
        const std::string name = item.substr(0, colon);
        std::optional<double> rate;
        if (colon != std::string::npos) {
            const std::string value = item.substr(colon + 1);
            char* end = nullptr;
            const double number = std::strtod(value.c_str(), &end);
            // Rejects an empty value, trailing text and anything outside 0 to 1, including NaN,
            // which fails both comparisons.
            if (value.empty() || *end != '\0' || !(number >= 0 && number <= 1)) {
                error = "fault rate '" + value + "' is not a number from 0 to 1";
                return false;
            }
            rate = number;
        }
        bool known = false;
        for (std::size_t kind = 0; kind < kUsbFaultKinds; ++kind) {
            if (name != kNames[kind] && name != "all") continue;
            parsed.chance[kind] = rate ? *rate : kDefaultRates[kind];
            known = true;
        }
        if (!known) {
            error = "unknown fault '" + name + "'";
            return false;
        }
        named = true;
    }
    if (!named) {
        error = "no fault named";
        return false;
    }
    rates = parsed;
    return true;
}

UsbFaultPlan::UsbFaultPlan(UsbFaultRates rates, uint64_t seed) : rates_(rates), random_(seed) {}

std::optional<UsbFault> UsbFaultPlan::drawTransferFault() { return draw(kTransferFaults, std::size(kTransferFaults)); }

std::optional<UsbFault> UsbFaultPlan::drawControlFault() { return draw(kControlFaults, std::size(kControlFaults)); }

void UsbFaultPlan::force(UsbFault fault, unsigned count) { forced_[static_cast<std::size_t>(fault)] += count; }

std::optional<UsbFault> UsbFaultPlan::draw(const UsbFault* kinds, std::size_t count) {
    std::optional<UsbFault> chosen;
    // Forced faults are used first, in table order, one per draw.
    for (std::size_t i = 0; i < count && !chosen; ++i) {
        unsigned& forced = forced_[static_cast<std::size_t>(kinds[i])];
        if (forced > 0) {
            --forced;
            chosen = kinds[i];
        }
    }
    if (!chosen && rates_.any()) {
        // One draw per opportunity: the kinds share the unit interval.
        double u = random_.unit();
        for (std::size_t i = 0; i < count && !chosen; ++i) {
            if (u < rates_[kinds[i]]) chosen = kinds[i];
            u -= rates_[kinds[i]];
        }
    }
    if (chosen) ++injected_[static_cast<std::size_t>(*chosen)];
    return chosen;
}

// Always even, matching the stream's 16-bit words.
std::size_t UsbFaultPlan::shortLength() { return 2 * (1 + random_.below(kLongestShortTransfer / 2)); }

std::chrono::milliseconds UsbFaultPlan::lateness() {
    return std::chrono::milliseconds(kEarliestLateMs + random_.below(kLatestLateMs - kEarliestLateMs + 1));
}

}  // namespace vantrel::emulator
