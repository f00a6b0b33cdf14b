/*
 * Tests the USB fault injection in two parts. parseUsbFaults turns a comma-separated list of fault
 * kinds, each with an optional ":RATE", into a UsbFaultRates table and reports any error as text.
 * UsbFaultPlan then draws faults from such a table with a seed, either for a data transfer or for
 * a control answer. It counts every fault it injects, and force() makes the next opportunities of
 * one kind strike whatever the rates say. The tests check parsing of good and bad lists,
 * repeatable draws for the same seed, forced faults and the ranges of short lengths and lateness.
 */
#include "virtual_camera/usb_faults.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::emulator {
namespace {

// Each text is parsed into a fresh table. A kind without ":RATE" takes defaultUsbFaultRate. A rate
// written after the last item of a list applies to that item only: in
// "control-lost,control-late:0.5" control-late gets 0.5 and control-lost keeps its default. "all"
// with a rate sets at least the Empty entry, which is the only one checked.
TEST(UsbFaults, ParsesKindsWithAndWithoutRates) {
    struct Case {
        const char* text;
        UsbFault kind;
        double rate;
    };
    const Case cases[] = {
        {"stall:0.25", UsbFault::Stall, 0.25},
        {"timeout", UsbFault::Timeout, defaultUsbFaultRate(UsbFault::Timeout)},
        {"short:1", UsbFault::Short, 1.0},
        {"empty:0", UsbFault::Empty, 0.0},
        {"control-lost,control-late:0.5", UsbFault::ControlLate, 0.5},
        {"control-lost,control-late:0.5", UsbFault::ControlLost, defaultUsbFaultRate(UsbFault::ControlLost)},
        {"all:0.01", UsbFault::Empty, 0.01},
    };
    for (const Case& c : cases) {
        UsbFaultRates rates;
        std::string error;
        ASSERT_TRUE(parseUsbFaults(c.text, rates, error)) << c.text << ": " << error;
        EXPECT_DOUBLE_EQ(rates[c.kind], c.rate) << c.text;
    }
}

// Each case starts from a table with Short at 0.5 and expects the exact error text. Short must
// still hold 0.5 afterwards, so a failing parse leaves the table untouched even when an earlier
// item ("short" in the last case) was fine.
TEST(UsbFaults, RefusesWhatDoesNotParseAndKeepsTheRates) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "no fault named"},
        {"hail", "unknown fault 'hail'"},
        {"stall:", "fault rate '' is not a number from 0 to 1"},
        {"stall:1.5", "fault rate '1.5' is not a number from 0 to 1"},
        {"stall:-0.1", "fault rate '-0.1' is not a number from 0 to 1"},
        {"stall:0.1x", "fault rate '0.1x' is not a number from 0 to 1"},
        {"short,timeout:nan", "fault rate 'nan' is not a number from 0 to 1"},
    };
    for (const Case& c : cases) {
        UsbFaultRates rates;
        rates[UsbFault::Short] = 0.5;
        std::string error;
        EXPECT_FALSE(parseUsbFaults(c.text, rates, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_DOUBLE_EQ(rates[UsbFault::Short], 0.5) << c.text;
    }
}

// Both plans get the same rates, the same seed 42 and the same calls in the same order, so their
// draws must match call for call.
TEST(UsbFaultPlan, TheSameSeedStrikesTheSameTransfersAndCountsThem) {
    UsbFaultRates rates;
    rates[UsbFault::Short] = 0.2;
    rates[UsbFault::Empty] = 0.1;
    UsbFaultPlan first(rates, 42);
    UsbFaultPlan second(rates, 42);
    unsigned struck = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto fault = first.drawTransferFault();
        EXPECT_EQ(fault, second.drawTransferFault());
        struck += fault.has_value();
        // Stall is never given a rate in this table, so a transfer draw must never return it.
        EXPECT_NE(fault, UsbFault::Stall);
        // Control answers are not struck by transfer faults.
        EXPECT_FALSE(first.drawControlFault().has_value());
        second.drawControlFault();
    }
    const auto& injected = first.injected();
    // injected() is indexed by the enum value, and its Short and Empty counts must add up to the
    // number of transfer draws that returned a fault.
    EXPECT_EQ(injected[static_cast<size_t>(UsbFault::Short)] + injected[static_cast<size_t>(UsbFault::Empty)], struck);
    // Chances of 0.2 and 0.1 over 2000 draws, far from the bounds.
    EXPECT_GT(injected[static_cast<size_t>(UsbFault::Short)], 300u);
    EXPECT_LT(injected[static_cast<size_t>(UsbFault::Short)], 500u);
    EXPECT_GT(injected[static_cast<size_t>(UsbFault::Empty)], 120u);
    EXPECT_LT(injected[static_cast<size_t>(UsbFault::Empty)], 280u);
}

// A default plan has no rates, so only forced faults strike. The ControlLate force is used by the
// first control draw only, and the Timeout forces are left for the next two transfer draws, which
// shows that each force waits for an opportunity of its own kind. Forced strikes are counted in
// injected().
TEST(UsbFaultPlan, ForcedFaultsStrikeTheNextOpportunitiesOfTheirKind) {
    UsbFaultPlan plan;
    plan.force(UsbFault::Timeout, 2);
    plan.force(UsbFault::ControlLate, 1);
    EXPECT_EQ(plan.drawControlFault(), UsbFault::ControlLate);
    EXPECT_FALSE(plan.drawControlFault().has_value());
    EXPECT_EQ(plan.drawTransferFault(), UsbFault::Timeout);
    EXPECT_EQ(plan.drawTransferFault(), UsbFault::Timeout);
    EXPECT_FALSE(plan.drawTransferFault().has_value());
    EXPECT_EQ(plan.injected()[static_cast<size_t>(UsbFault::Timeout)], 2u);
}

// Over 1000 draws, shortLength must be even and between 2 and 65536 bytes, and lateness must lie
// between 150 and 400 in the units of its duration type.
TEST(UsbFaultPlan, ShortTransfersTakeWholeWordsAndLateAnswersAreLateEnoughToTell) {
    UsbFaultPlan plan;
    for (int i = 0; i < 1000; ++i) {
        const size_t length = plan.shortLength();
        EXPECT_EQ(length % 2, 0u);
        EXPECT_GE(length, 2u);
        EXPECT_LE(length, 64u * 1024);
        const auto late = plan.lateness();
        EXPECT_GE(late.count(), 150);
        EXPECT_LE(late.count(), 400);
    }
}

}  // namespace
}  // namespace vantrel::emulator
