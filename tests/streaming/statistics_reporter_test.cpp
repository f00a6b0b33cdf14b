/*
 * Tests StatisticsReporter, whose counters() the caller increments, whose start() sends periodic
 * reports to the callback given to setCallback, and whose stop() followed by finalReport() hands
 * over whatever is still counted. Each test collects reports in a Reports object, whose mutex lets
 * the test thread read what the reporting thread added. Together the tests check that all reports
 * add up to what was counted, that counts wait while no callback is set, and that setCallback
 * blocks while a callback runs. They also check that a callback may stop or destroy the reporter,
 * and that a throwing callback is logged and passed to the failure handler.
 */
#include "driver/camera/base/statistics_reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "support/wait_until.h"
#include "vantrel/base/logging/logger.h"

namespace vantrel {
namespace {

using test::waitUntil;

// Reports as they arrive, readable from the test thread.
struct Reports {
    // Guards list against the reporting thread; tests that read list directly take this lock
    // themselves.
    std::mutex mutex;
    std::vector<EvCameraStatisticInfo> list;

    void add(const EvCameraStatisticInfo& info) {
        std::lock_guard<std::mutex> lock(mutex);
        list.push_back(info);
    }
    std::size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return list.size();
    }
    EvCameraStatisticInfo sum() {
        std::lock_guard<std::mutex> lock(mutex);
        // Starts from zero, so an empty list sums to {0, 0}, which the idle test depends on.
        EvCameraStatisticInfo total{0, 0};
        for (const auto& info : list) {
            total.bytes += info.bytes;
            total.events += info.events;
        }
        return total;
    }
};

TEST(StatisticsReporter, ReportsAddUpToWhatWasCountedIncludingTheFinalReport) {
    StatisticsReporter reporter;
    Reports reports;
    reporter.setCallback([&](const EvCameraStatisticInfo& info) { reports.add(info); });
    reporter.start();
    uint64_t bytes = 0;
    uint64_t events = 0;
    // Counting goes on across report boundaries, as a decoder's does.
    ASSERT_TRUE(waitUntil([&] {
        reporter.counters().bytes.fetch_add(1000);
        reporter.counters().events.fetch_add(37);
        bytes += 1000;
        events += 37;
        return reports.count() >= 2;
    }));
    // Counted after the periodic reports, so only finalReport can deliver these 5 bytes; the sum
    // fails if it does not.
    reporter.counters().bytes.fetch_add(5);
    bytes += 5;
    // stop() comes before finalReport(), the order every test here keeps.
    reporter.stop();
    reporter.finalReport();
    const EvCameraStatisticInfo total = reports.sum();
    EXPECT_EQ(total.bytes, bytes);
    EXPECT_EQ(total.events, events);
}

TEST(StatisticsReporter, CountsAccumulateWhileNoCallbackIsSet) {
    StatisticsReporter reporter;
    reporter.start();
    reporter.counters().bytes.fetch_add(4000);
    reporter.counters().events.fetch_add(400);
    // Without a callback nothing is taken from the counters.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    Reports reports;
    reporter.setCallback([&](const EvCameraStatisticInfo& info) { reports.add(info); });
    ASSERT_TRUE(waitUntil([&] { return reports.count() >= 1; }));
    reporter.stop();
    std::lock_guard<std::mutex> lock(reports.mutex);
    // front() is the first report delivered once a callback exists.
    EXPECT_EQ(reports.list.front().bytes, 4000u);
    EXPECT_EQ(reports.list.front().events, 400u);
}

TEST(StatisticsReporter, AnIdleStreamReportsZerosButNoFinalReport) {
    StatisticsReporter reporter;
    Reports reports;
    reporter.setCallback([&](const EvCameraStatisticInfo& info) { reports.add(info); });
    reporter.start();
    ASSERT_TRUE(waitUntil([&] { return reports.count() >= 1; }));
    reporter.stop();
    // Taken after stop() so that only finalReport could change the count below.
    const std::size_t periodic = reports.count();
    reporter.finalReport();
    // Nothing was counted, so finalReport must add no report at all.
    EXPECT_EQ(reports.count(), periodic);
    const EvCameraStatisticInfo total = reports.sum();
    EXPECT_EQ(total.bytes, 0u);
    EXPECT_EQ(total.events, 0u);
}

TEST(StatisticsReporter, ReplacingTheCallbackWaitsForAReportInProgress) {
    StatisticsReporter reporter;
    // The callback blocks in gate.wait(); waitArrivals(1) confirms the reporting thread is inside
    // it before the replacement begins.
    test::Gate gate;
    std::atomic<bool> replaced{false};
    std::atomic<int> callsAfterReplace{0};
    reporter.setCallback([&](const EvCameraStatisticInfo&) {
        if (replaced.load()) {
            callsAfterReplace.fetch_add(1);
        }
        gate.wait();
    });
    reporter.start();
    ASSERT_TRUE(gate.waitArrivals(1));
    std::thread other([&] {
        // Expected to block until the running callback returns, so replaced is only set
        // afterwards.
        reporter.setCallback(nullptr);
        replaced.store(true);
    });
    std::this_thread::yield();
    // After a yield the other thread has had a chance to run; replaced still being false shows
    // setCallback has not returned while the gate is shut.
    EXPECT_FALSE(replaced.load());
    gate.open();
    other.join();
    reporter.stop();
    // No callback invocation started after setCallback(nullptr) had returned.
    EXPECT_EQ(callsAfterReplace.load(), 0);
}

TEST(StatisticsReporter, TheCallbackMayStopTheReporterAndTheFinalReportStillComes) {
    StatisticsReporter reporter;
    Reports reports;
    std::atomic<bool> stopped{false};
    reporter.setCallback([&](const EvCameraStatisticInfo& info) {
        reports.add(info);
        // exchange lets only the first invocation stop the reporter, so the re-entrant finalReport
        // does not recurse into a second stop.
        if (!stopped.exchange(true)) {
            // What a camera's stop does from inside the callback.
            reporter.counters().bytes.fetch_add(77);
            reporter.stop();
            reporter.finalReport();
        }
    });
    reporter.start();
    ASSERT_TRUE(waitUntil([&] { return reports.count() >= 2; }));
    reporter.stop();
    std::lock_guard<std::mutex> lock(reports.mutex);
    // Exactly two: the first periodic report and the final one made inside it, which carries the
    // 77 bytes added after the first report's counts were taken.
    ASSERT_EQ(reports.list.size(), 2u);
    EXPECT_EQ(reports.list[1].bytes, 77u);
}

TEST(StatisticsReporter, TheCallbackMayDestroyTheReporter) {
    test::LogCapture log;
    auto reporter = std::make_unique<StatisticsReporter>();
    std::atomic<int> calls{0};
    std::atomic<int> failures{0};
    std::atomic<bool> destroyed{false};
    // Must stay at zero: the throw comes after the reporter is gone, so it may only reach the log.
    reporter->setFailureHandler([&](const char*) { failures.fetch_add(1); });
    reporter->setCallback([&](const EvCameraStatisticInfo&) {
        calls.fetch_add(1);
        // What a camera's owner letting go of it from the callback does; the
        // throw afterwards must not reach the destroyed owner's handler.
        reporter->stop();
        reporter->finalReport();
        // The reporter is destroyed from its own reporting thread, which keeps running the rest of
        // this callback.
        reporter.reset();
        destroyed.store(true);
        throw std::runtime_error("after the end");
    });
    // The detached thread's last use of the logger, seen from a sink: removing
    // the sink waits until that thread has left the logger, so that the end of
    // the process (which destroys the logger) comes after it.
    auto failureLogged = std::make_shared<std::atomic<bool>>(false);
    // The flag is held by shared_ptr so the sink never refers to this test's stack; LOG_ERROR
    // limits it to error records.
    const uint32_t sink = Logger::Instance().addSink(
        [failureLogged](const LogRecord& record) {
            if (record.message.find("after the end") != std::string_view::npos) failureLogged->store(true);
        },
        LOG_ERROR);
    reporter->start();
    ASSERT_TRUE(waitUntil([&] { return destroyed.load(); }));
    // Enough for the detached thread to run on, were it to report again.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(waitUntil([&] { return failureLogged->load(); }));
    Logger::Instance().removeSink(sink);
    // One call only: the destroyed reporter's thread never reports again.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(log.contains("Statistics callback failed: after the end"));
}

TEST(StatisticsReporter, AThrowingCallbackIsLoggedAndHandedToTheFailureHandler) {
    StatisticsReporter reporter;
    test::LogCapture log;
    std::atomic<int> failures{0};
    // Written by the handler on the reporting thread and read only after stop().
    std::string reason;
    reporter.setFailureHandler([&](const char* text) {
        reason = text;
        failures.fetch_add(1);
    });
    reporter.setCallback([](const EvCameraStatisticInfo&) { throw std::runtime_error("display gone"); });
    reporter.start();
    ASSERT_TRUE(waitUntil([&] { return failures.load() >= 1; }));
    reporter.stop();
    EXPECT_EQ(reason, "display gone");
    EXPECT_TRUE(log.contains("Statistics callback failed: display gone"));
}

}  // namespace
}  // namespace vantrel
