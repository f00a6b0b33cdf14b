#include "driver/camera/base/statistics_reporter.h"

#include <chrono>
#include <exception>
#include <string>

#include "vantrel/base/logging/logger.h"

namespace vantrel {

StatisticsReporter::~StatisticsReporter() { stop(); }

void StatisticsReporter::resetCounters() {
    counters_.bytes.store(0);
    counters_.events.store(0);
}

void StatisticsReporter::setCallback(Callback callback) {
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback_ = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
    }
    if (!onReporterThread()) {
        // Once this returns, the old callback is not running any more.
        std::lock_guard<std::mutex> wait(reportMutex_);
    }
}

void StatisticsReporter::start() {
    if (thread_.joinable()) {
        if (onReporterThread()) {
            return;
        }
        // Stopped from its own callback: that thread ends by itself.
        thread_.join();
    }
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopRequested_ = false;
        finalPending_ = false;
    }
    thread_ = std::thread(&StatisticsReporter::loop, this);
}

void StatisticsReporter::stop() {
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable() && !onReporterThread()) {
        thread_.join();
    }
}

void StatisticsReporter::finalReport() {
    if (onReporterThread()) {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        finalPending_ = true;
        return;
    }
    report(true);
}

void StatisticsReporter::loop() {
    threadId_.store(std::this_thread::get_id());
    setThreadName("statistics");
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        next += std::chrono::seconds(1);
        {
            std::unique_lock<std::mutex> lock(wakeMutex_);
            if (wake_.wait_until(lock, next, [this] { return stopRequested_; })) {
                break;
            }
        }
        report(false);
    }
    bool finalPending;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        finalPending = finalPending_;
    }
    if (finalPending) {
        report(true);
    }
    threadId_.store(std::thread::id());
}

void StatisticsReporter::report(bool skipZero) {
    std::lock_guard<std::mutex> reporting(reportMutex_);
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard<std::mutex> lock(callbackMutex_);
        callback = callback_;
    }
    if (!callback) {
        return;
    }
    if (skipZero && counters_.bytes.load() == 0 && counters_.events.load() == 0) {
        return;
    }
    const EvCameraStatisticInfo info{counters_.bytes.exchange(0), counters_.events.exchange(0)};
    const char* failure = nullptr;
    std::string text;
    try {
        (*callback)(info);
    } catch (const std::exception& e) {
        text = e.what();
        failure = text.c_str();
    } catch (...) {
        failure = "unknown exception";
    }
    if (failure != nullptr) {
        VLOG_ERROR("Statistics callback failed: %s", failure);
        if (failureHandler_) {
            failureHandler_(failure);
        }
    }
}

}  // namespace vantrel
