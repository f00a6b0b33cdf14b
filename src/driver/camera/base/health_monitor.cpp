/*
 * Keeps a table of pointers to every count in a health record, so that difference, sum, test and
 * text run field by field without naming any field. HealthMonitor keeps its callback, its totals
 * reader, its failure handler and the totals of the last record in a shared State. report reads
 * the totals, diffs them against the last record and hands the change to the callback, all under
 * reportMutex. reporter() holds the State only weakly, so the statistics thread's hook does
 * nothing once the monitor is gone. reportingThread marks the thread running the callback so that
 * setCallback and the destructor do not lock a mutex it already holds.
 */
#include "driver/camera/base/health_monitor.h"

#include <atomic>
#include <exception>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "vantrel/base/logging/logger.h"

namespace vantrel {

namespace {

// Every count of a health record with its name, so that arithmetic on
// records names no field.
struct HealthField {
    // A pointer to one uint64_t member, applied to a record with .* below.
    uint64_t EvCameraHealthInfo::*member;
    const char* name;
};
#define VANTREL_HEALTH_FIELD(name) HealthField{&EvCameraHealthInfo::name, #name}
constexpr HealthField kHealthFields[] = {
    VANTREL_HEALTH_FIELD(bytes),
    VANTREL_HEALTH_FIELD(events),
    VANTREL_HEALTH_FIELD(pipeline_dropped_buffers),
    VANTREL_HEALTH_FIELD(pipeline_dropped_bytes),
    VANTREL_HEALTH_FIELD(recording_dropped_bytes),
    VANTREL_HEALTH_FIELD(usb_transfers),
    VANTREL_HEALTH_FIELD(usb_empty_transfers),
    VANTREL_HEALTH_FIELD(usb_timeouts),
    VANTREL_HEALTH_FIELD(usb_transfer_errors),
    VANTREL_HEALTH_FIELD(control_errors),
    VANTREL_HEALTH_FIELD(control_slow),
    VANTREL_HEALTH_FIELD(time_backwards),
    VANTREL_HEALTH_FIELD(time_jumps),
    VANTREL_HEALTH_FIELD(unusable_words),
    VANTREL_HEALTH_FIELD(usb_stalls_cleared),
    VANTREL_HEALTH_FIELD(missed_batches),
};
#undef VANTREL_HEALTH_FIELD
// Sixteen entries of eight bytes must fill the whole record. A uint64_t field added to the record
// without an entry here therefore fails to compile.
static_assert(std::size(kHealthFields) * sizeof(uint64_t) == sizeof(EvCameraHealthInfo),
              "every field of the health record is listed");

}  // namespace

// For example, now 10 and before 4 give 6. Now 3 and before 8 give 3, because a total that went
// down is taken to have restarted from zero.
EvCameraHealthInfo healthChange(const EvCameraHealthInfo& now, const EvCameraHealthInfo& before) {
    EvCameraHealthInfo change;
    for (const HealthField& field : kHealthFields) {
        const uint64_t a = now.*field.member;
        const uint64_t b = before.*field.member;
        change.*field.member = a >= b ? a - b : a;
    }
    return change;
}

// Each field adds as unsigned 64-bit arithmetic, wrapping on overflow.
EvCameraHealthInfo healthSum(const EvCameraHealthInfo& a, const EvCameraHealthInfo& b) {
    EvCameraHealthInfo sum;
    for (const HealthField& field : kHealthFields) sum.*field.member = a.*field.member + b.*field.member;
    return sum;
}

bool anyHealthCount(const EvCameraHealthInfo& info) {
    for (const HealthField& field : kHealthFields) {
        if (info.*field.member != 0) return true;
    }
    return false;
}

// Fields appear in table order, separated by single spaces.
std::string healthText(const EvCameraHealthInfo& info) {
    std::string text;
    for (const HealthField& field : kHealthFields) {
        // Appended piece by piece: GCC 12 at -O3 takes the chain of temporaries
        // for an overlapping copy.
        if (!text.empty()) text += ' ';
        text += field.name;
        text += '=';
        text += std::to_string(info.*field.member);
    }
    return text;
}

struct HealthMonitor::State {
    std::mutex callbackMutex;
    std::shared_ptr<const Callback> callback;  // guarded by callbackMutex

    // Held for the whole of a record; guards everything below it.
    std::mutex reportMutex;
    TotalsReader totals;
    std::function<void(const char*)> failureHandler;
    EvCameraHealthInfo reported;  // the totals the last record went up to
    // Set only while the callback runs. This lets code called from inside the callback skip
    // locking reportMutex, which report already holds and which is not recursive.
    std::atomic<std::thread::id> reportingThread{};
};

HealthMonitor::HealthMonitor(TotalsReader totals) : state_(std::make_shared<State>()) {
    state_->totals = std::move(totals);
}

// Off the callback's thread, this waits for any record in progress. Clearing totals makes any
// later report through reporter(), or the record still holding the State, return without calling
// back into the owner.
HealthMonitor::~HealthMonitor() {
    // Destroyed from the callback: the record in hand must not reach back into the owner.
    const bool fromCallback = state_->reportingThread.load() == std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(state_->reportMutex, std::defer_lock);
    if (!fromCallback) lock.lock();
    state_->totals = nullptr;
    state_->failureHandler = nullptr;
}

void HealthMonitor::setCallback(Callback callback) {
    {
        std::lock_guard<std::mutex> lock(state_->callbackMutex);
        // An empty function is stored as null, which report treats as off.
        state_->callback = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
    }
    // The empty lock scope waits for any record in progress, so the old callback has finished when
    // this returns. It is skipped on the callback's own thread, which already holds the mutex.
    if (state_->reportingThread.load() != std::this_thread::get_id()) {
        std::lock_guard<std::mutex> wait(state_->reportMutex);
    }
}

void HealthMonitor::setFailureHandler(std::function<void(const char* reason)> handler) {
    std::lock_guard<std::mutex> lock(state_->reportMutex);
    state_->failureHandler = std::move(handler);
}

void HealthMonitor::report(bool skipUnchanged) {
    // The callback may destroy this monitor: the state stays until the record is done.
    const std::shared_ptr<State> state = state_;
    report(*state, skipUnchanged);
}

std::function<void(bool)> HealthMonitor::reporter() const {
    return [weak = std::weak_ptr<State>(state_)](bool skipUnchanged) {
        if (auto state = weak.lock()) report(*state, skipUnchanged);
    };
}

// The callback is copied under callbackMutex and run with only reportMutex held, so setCallback
// can swap it meanwhile.
void HealthMonitor::report(State& state, bool skipUnchanged) {
    std::lock_guard<std::mutex> reporting(state.reportMutex);
    std::shared_ptr<const Callback> callback;
    {
        std::lock_guard<std::mutex> lock(state.callbackMutex);
        callback = state.callback;
    }
    // Returning before reported is updated lets changes pile up for the first record after a
    // callback is set.
    if (!callback || !state.totals) {
        return;
    }
    const EvCameraHealthInfo totals = state.totals();
    const EvCameraHealthInfo change = healthChange(totals, state.reported);
    if (skipUnchanged && !anyHealthCount(change)) {
        return;
    }
    // reported is updated before the callback runs, so a callback that throws does not get the
    // same change again.
    state.reported = totals;
    bool failed = false;
    std::string failure;
    state.reportingThread.store(std::this_thread::get_id());
    try {
        (*callback)(change);
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "unknown exception";
    }
    state.reportingThread.store(std::thread::id());
    if (failed) {
        VLOG_ERROR("Health callback failed: %s", failure.c_str());
        if (state.failureHandler) {
            // The handler runs with reportMutex still held.
            state.failureHandler(failure.c_str());
        }
    }
}

}  // namespace vantrel
