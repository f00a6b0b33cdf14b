#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "vantrel/base/define/types.h"

namespace vantrel {

// Reports, once a second on a thread of its own ("statistics"), the raw bytes
// and pixel events a decoder added to counters() since the last report. While
// no callback is set the counts keep accumulating.
//
// Threads: the camera's control thread calls start, stop and finalReport; any
// thread calls setCallback; the decoder adds to the counters with atomic
// operations. callbackMutex_ guards callback_; reportMutex_ is held for the
// whole of a report, so setCallback from another thread returns only once a
// report in progress has ended. The callback may call setCallback, or stop
// the camera (then stop() does not wait for its own thread, and the final
// report is made by the thread after the callback returned).
class StatisticsReporter {
public:
    using Callback = std::function<void(const EvCameraStatisticInfo&)>;

    StatisticsReporter() = default;
    ~StatisticsReporter();
    StatisticsReporter(const StatisticsReporter&) = delete;
    StatisticsReporter& operator=(const StatisticsReporter&) = delete;

    DecodeCounters& counters() { return counters_; }
    void resetCounters();

    // An empty function switches reports off.
    void setCallback(Callback callback);
    // Called on the reporting thread with the reason when the callback threw.
    void setFailureHandler(std::function<void(const char* reason)> handler) { failureHandler_ = std::move(handler); }

    // Starts the reporting thread; nothing when it runs.
    void start();
    // Ends the reporting thread.
    void stop();
    // Reports what accumulated since the last report, when a callback is set
    // and something accumulated. Called after stop().
    void finalReport();

    bool onReporterThread() const { return threadId_.load() == std::this_thread::get_id(); }

private:
    void loop();
    // Exchanges the counters with 0 and calls the callback; nothing without a
    // callback, or when `skipZero` and nothing accumulated.
    void report(bool skipZero);

    DecodeCounters counters_;
    std::function<void(const char*)> failureHandler_;  // set before start

    std::mutex callbackMutex_;
    std::shared_ptr<const Callback> callback_;
    std::mutex reportMutex_;

    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;  // guarded by wakeMutex_
    bool finalPending_ = false;   // guarded by wakeMutex_
};

}  // namespace vantrel
