/*
 * Tests HealthMonitor, which pulls a camera's running totals through a TotalsReader and hands each
 * callback record only the change since the previous record. Each test sets fields of Totals::now
 * by hand and then calls report(final), so the sum of all records equals the latest totals.
 * Records are still built while no callback is set, and their changes carry over to the first
 * record after one is set. The tests also cover a total that went down, a callback that throws, a
 * callback that replaces itself or destroys the monitor, and the text form from healthText.
 */
#include "driver/camera/base/health_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/health_log.h"
#include "support/log_capture.h"

namespace vantrel {
namespace {

using test::HealthLog;

// Totals a test moves by hand, as a camera's counters move.
struct Totals {
    EvCameraHealthInfo now;
    HealthMonitor::TotalsReader reader() {
        // The lambda captures `this`, so a Totals must outlive any monitor reading it; each call
        // returns `now` by value as it stands at that moment.
        return [this] { return now; };
    }
};

TEST(HealthMonitor, EachRecordHoldsWhatChangedSinceTheLastOne) {
    Totals totals;
    HealthMonitor monitor(totals.reader());
    HealthLog log;
    monitor.setCallback([&](const EvCameraHealthInfo& info) { log.add(info); });

    totals.now.bytes = 1000;
    totals.now.usb_timeouts = 2;
    monitor.report(false);
    totals.now.bytes = 1500;
    totals.now.time_jumps = 1;
    monitor.report(false);
    // A period without change still gives a record, except the final one.
    monitor.report(false);
    monitor.report(true);

    // Traced: the first record is bytes 1000 and usb_timeouts 2, the second is bytes 500 and
    // time_jumps 1, the third is all zero, and the final report adds nothing.
    ASSERT_EQ(log.count(), 3u);
    EvCameraHealthInfo expected;
    expected.bytes = 1500;
    expected.usb_timeouts = 2;
    expected.time_jumps = 1;
    EXPECT_EQ(log.sum(), expected);
}

TEST(HealthMonitor, ChangesAccumulateWhileNoCallbackIsSet) {
    Totals totals;
    HealthMonitor monitor(totals.reader());
    totals.now.control_errors = 3;
    monitor.report(false);
    totals.now.control_errors = 5;
    monitor.report(false);
    HealthLog log;
    monitor.setCallback([&](const EvCameraHealthInfo& info) { log.add(info); });
    // This single record carries all 5 errors from both earlier reports, not just the last step of
    // 2.
    monitor.report(false);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.sum().control_errors, 5u);
}

TEST(HealthMonitor, ATotalThatWentDownCountsFromZero) {
    Totals totals;
    HealthMonitor monitor(totals.reader());
    HealthLog log;
    monitor.setCallback([&](const EvCameraHealthInfo& info) { log.add(info); });
    totals.now.events = 900;
    monitor.report(false);
    // The counters were made afresh (a new init) and counted 40 since.
    totals.now.events = 40;
    monitor.report(false);
    // The drop from 900 to 40 is read as a restart, so the second record adds 40 rather than a
    // negative step.
    EXPECT_EQ(log.sum().events, 940u);
}

TEST(HealthMonitor, AThrowingCallbackIsLoggedAndHandedToTheFailureHandler) {
    Totals totals;
    HealthMonitor monitor(totals.reader());
    std::string reason;
    monitor.setFailureHandler([&](const char* why) { reason = why; });
    // report catches the exception and passes its what() text both to the log and to the failure
    // handler.
    monitor.setCallback([](const EvCameraHealthInfo&) { throw std::runtime_error("no room"); });
    test::LogCapture capture;
    monitor.report(false);
    EXPECT_EQ(reason, "no room");
    EXPECT_TRUE(capture.contains("Health callback failed: no room"));
}

TEST(HealthMonitor, TheCallbackMayReplaceItselfOrDestroyTheMonitor) {
    Totals totals;
    auto monitor = std::make_unique<HealthMonitor>(totals.reader());
    // The reporter is taken before either callback is set and is the only thing called below, so
    // it must cope with changes the callback makes to the monitor while it runs.
    const auto reporter = monitor->reporter();
    int calls = 0;
    monitor->setCallback([&](const EvCameraHealthInfo&) {
        ++calls;
        monitor->setCallback(nullptr);
    });
    // The callback clears itself on its first run, so the second call finds no callback and
    // `calls` stays at 1.
    reporter(false);
    reporter(false);
    EXPECT_EQ(calls, 1);

    monitor->setCallback([&](const EvCameraHealthInfo&) {
        ++calls;
        // This destroys the monitor from inside its own callback, and the reporter must not touch
        // the monitor after this returns.
        monitor.reset();
    });
    reporter(false);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(monitor, nullptr);
    // The reporter outlives the monitor and does nothing.
    reporter(false);
    EXPECT_EQ(calls, 2);
}

TEST(HealthMonitor, TextNamesEveryField) {
    EvCameraHealthInfo info;
    info.unusable_words = 7;
    // The expected pairs show that zero-valued fields are printed as well.
    const std::string text = healthText(info);
    EXPECT_NE(text.find("bytes=0"), std::string::npos);
    EXPECT_NE(text.find("unusable_words=7"), std::string::npos);
    EXPECT_NE(text.find("control_slow=0"), std::string::npos);
}

}  // namespace
}  // namespace vantrel
