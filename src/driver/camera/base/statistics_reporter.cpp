/*
 * Reports decode counters through a callback on a thread of its own. The State is held by
 * shared_ptr both in the reporter and in the thread's lambda, so a detached thread keeps it alive
 * after the reporter is gone. loop wakes once a second on a fixed schedule and calls report and
 * then the period listener. stop and finalReport check whether they run on the reporter thread
 * itself: there they only set a flag, and loop acts on it after the current callback returns.
 * report exchanges the counters with zero and turns any exception from the callback into a logged
 * failure.
 */
#include "driver/camera/base/statistics_reporter.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <string>

#include "vantrel/base/logging/logger.h"
#include "vantrel/base/utils/mutex.h"

namespace vantrel {

struct StatisticsReporter::State {
    DecodeCounters counters;
    std::function<void(const char*)> failureHandler;  // set before start
    std::function<void(bool)> periodListener;         // set before start

    Mutex callbackMutex;
    std::shared_ptr<const Callback> callback VANTREL_GUARDED_BY(callbackMutex);
    Mutex reportMutex;

    // Holds a default id except while loop runs, so onReporterThread is false outside the thread.
    std::atomic<std::thread::id> threadId{};
    // Held by start() until the thread object is stored, so that the thread's
    // own calls (a callback that stops or destroys the reporter) see it stored.
    Mutex startMutex;
    Mutex wakeMutex;
    std::condition_variable wake;
    bool stopRequested VANTREL_GUARDED_BY(wakeMutex) = false;
    bool finalPending VANTREL_GUARDED_BY(wakeMutex) = false;
};

StatisticsReporter::StatisticsReporter() : state_(std::make_shared<State>()) {}

StatisticsReporter::~StatisticsReporter() {
    // Joining from the reporter's own thread would mean the thread waiting for itself, so that
    // case detaches instead.
    if (!onReporterThread()) {
        stop();
        return;
    }
    // The callback let go of the reporter's owner. The thread finishes once the
    // callback returns, without a final report and without calling back into
    // the owner.
    state_->failureHandler = nullptr;
    state_->periodListener = nullptr;
    {
        MutexLock lock(state_->wakeMutex);
        state_->stopRequested = true;
        state_->finalPending = false;
    }
    // The lambda's copy of state_ keeps State alive until loop returns.
    thread_.detach();
}

DecodeCounters& StatisticsReporter::counters() { return state_->counters; }

void StatisticsReporter::resetCounters() {
    state_->counters.bytes.store(0);
    state_->counters.events.store(0);
}

bool StatisticsReporter::onReporterThread() const { return state_->threadId.load() == std::this_thread::get_id(); }

void StatisticsReporter::setFailureHandler(std::function<void(const char* reason)> handler) {
    state_->failureHandler = std::move(handler);
}

void StatisticsReporter::setPeriodListener(std::function<void(bool finalReport)> listener) {
    state_->periodListener = std::move(listener);
}

void StatisticsReporter::setCallback(Callback callback) {
    {
        MutexLock lock(state_->callbackMutex);
        // Kept in a shared_ptr so report can copy it and run it outside callbackMutex; replacing
        // it from inside the callback leaves the running one alive.
        state_->callback = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
    }
    // On the reporter thread the old callback is the caller, and report already holds reportMutex.
    if (!onReporterThread()) {
        // Once this returns, the old callback is not running any more.
        MutexLock wait(state_->reportMutex);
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
        MutexLock lock(state_->wakeMutex);
        state_->stopRequested = false;
        state_->finalPending = false;
    }
    // loop locks startMutex first, so its threadId is set only after thread_ has been assigned.
    MutexLock starting(state_->startMutex);
    thread_ = std::thread([state = state_] { loop(state); });
}

void StatisticsReporter::stop() {
    {
        MutexLock lock(state_->wakeMutex);
        state_->stopRequested = true;
    }
    state_->wake.notify_all();
    // On its own thread nothing is joined; the loop sees stopRequested after the callback returns.
    if (!onReporterThread() && thread_.joinable()) {
        thread_.join();
    }
}

void StatisticsReporter::finalReport() {
    if (onReporterThread()) {
        MutexLock lock(state_->wakeMutex);
        // The final report runs after loop exits, never nested inside the running callback.
        state_->finalPending = true;
        return;
    }
    report(*state_, true);
    if (state_->periodListener) {
        state_->periodListener(true);
    }
}

void StatisticsReporter::loop(const std::shared_ptr<State>& state) {
    { MutexLock started(state->startMutex); }
    state->threadId.store(std::this_thread::get_id());
    setThreadName("statistics");
    // next advances by exactly one second each round, so reports stay on schedule however long a
    // report takes; a missed slot is taken at once.
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        next += std::chrono::seconds(1);
        {
            MutexLock lock(state->wakeMutex);
            if (state->wake.wait_until(lock.native(), next,
                                       [&]() VANTREL_REQUIRES(state->wakeMutex) { return state->stopRequested; })) {
                break;
            }
        }
        // skipZero is false here, so periodic reports go out even when both counts are zero.
        report(*state, false);
        if (state->periodListener) {
            state->periodListener(false);
        }
    }
    bool finalPending;
    {
        MutexLock lock(state->wakeMutex);
        finalPending = state->finalPending;
    }
    if (finalPending) {
        report(*state, true);
        if (state->periodListener) {
            state->periodListener(true);
        }
    }
    state->threadId.store(std::thread::id());
}

void StatisticsReporter::report(State& state, bool skipZero) {
    // Held through the callback, which lets setCallback wait until a report has ended.
    MutexLock reporting(state.reportMutex);
    std::shared_ptr<const Callback> callback;
    {
        MutexLock lock(state.callbackMutex);
        callback = state.callback;
    }
    // Without a callback the counters are left as they are, so the counts keep accumulating.
    if (!callback) {
        return;
    }
    if (skipZero && state.counters.bytes.load() == 0 && state.counters.events.load() == 0) {
        return;
    }
    // Each exchange reads and zeroes one counter; an increment that lands between the two goes
    // into the next report.
    const EvCameraStatisticInfo info{state.counters.bytes.exchange(0), state.counters.events.exchange(0)};
    const char* failure = nullptr;
    std::string text;
    try {
        (*callback)(info);
    } catch (const std::exception& e) {
        // what() is copied into text so failure stays valid after the exception object is gone.
        text = e.what();
        failure = text.c_str();
    } catch (...) {
        failure = "unknown exception";
    }
    if (failure != nullptr) {
        VLOG_ERROR("Statistics callback failed: %s", failure);
        if (state.failureHandler) {
            state.failureHandler(failure);
        }
    }
}

}  // namespace vantrel
