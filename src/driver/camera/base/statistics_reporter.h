#pragma once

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
// operations. In State, callbackMutex guards callback; reportMutex is held for
// the whole of a report, so setCallback from another thread returns only once
// a report in progress has ended; wakeMutex guards the stop and final-report
// requests. The callback may call setCallback, stop the camera (then stop()
// does not wait for its own thread, and the final report is made by the thread
// after the callback returned) or destroy the reporter's owner (the thread
// then ends by itself, holding its own reference to the state).
class StatisticsReporter {
public:
    using Callback = std::function<void(const EvCameraStatisticInfo&)>;

    StatisticsReporter();
    ~StatisticsReporter();
    StatisticsReporter(const StatisticsReporter&) = delete;
    StatisticsReporter& operator=(const StatisticsReporter&) = delete;

    DecodeCounters& counters();
    void resetCounters();

    // An empty function switches reports off.
    void setCallback(Callback callback);
    // Called on the reporting thread with the reason when the callback threw.
    // Set before start.
    void setFailureHandler(std::function<void(const char* reason)> handler);

    // Called after each report, on the same thread, with true after the
    // final one: for what is reported beside the statistics. Set before start.
    void setPeriodListener(std::function<void(bool finalReport)> listener);

    // Starts the reporting thread; nothing when it runs.
    void start();
    // Ends the reporting thread.
    void stop();
    // Reports what accumulated since the last report, when a callback is set
    // and something accumulated. Called after stop().
    void finalReport();

    bool onReporterThread() const;

private:
    struct State;
    static void loop(const std::shared_ptr<State>& state);
    // Exchanges the counters with 0 and calls the callback; nothing without a
    // callback, or when `skipZero` and nothing accumulated.
    static void report(State& state, bool skipZero);

    const std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace vantrel
