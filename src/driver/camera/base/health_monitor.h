#pragma once

#include <functional>
#include <memory>
#include <string>

#include "vantrel/base/define/types.h"

namespace vantrel {

// Turns a camera's running totals (bytes, drops, transfer and control faults,
// stream anomalies: each only grows) into one health record per period: what
// changed since the last record. While no callback is set nothing is
// reported and the changes keep accumulating for the first record after one
// is set. A total that went down (its counter was made afresh, as by a new
// init) counts from zero.
//
// Threads: report() runs on the camera's statistics thread once a second and
// on the control thread for the final record after that thread has ended;
// setCallback from any thread. The callback may call setCallback (it then
// does not wait for itself) or destroy the monitor's owner: the record in
// hand is finished from the monitor's shared state without touching the
// owner again.
class HealthMonitor {
public:
    using Callback = std::function<void(const EvCameraHealthInfo&)>;
    // The totals as they stand; called by report() before the callback runs.
    using TotalsReader = std::function<EvCameraHealthInfo()>;

    explicit HealthMonitor(TotalsReader totals);
    ~HealthMonitor();
    HealthMonitor(const HealthMonitor&) = delete;
    HealthMonitor& operator=(const HealthMonitor&) = delete;

    // An empty function switches records off. Once it returns (off the
    // callback's own thread), the old callback is not running any more.
    void setCallback(Callback callback);
    // Called with the reason when the callback threw (after it was logged).
    void setFailureHandler(std::function<void(const char* reason)> handler);

    // Hands the changes since the last record to the callback; with
    // `skipUnchanged`, nothing when nothing changed.
    void report(bool skipUnchanged);
    // report() as a function that outlives the monitor (it then does nothing).
    std::function<void(bool skipUnchanged)> reporter() const;

private:
    struct State;
    static void report(State& state, bool skipUnchanged);

    const std::shared_ptr<State> state_;
};

// `now` less `before`, field by field; a field that went down counts from zero.
EvCameraHealthInfo healthChange(const EvCameraHealthInfo& now, const EvCameraHealthInfo& before);
// Every field of `a` plus that of `b`.
EvCameraHealthInfo healthSum(const EvCameraHealthInfo& a, const EvCameraHealthInfo& b);
// Whether any field is non-zero.
bool anyHealthCount(const EvCameraHealthInfo& info);
// "bytes=... events=... usb_timeouts=..." with every field, for logs and messages.
std::string healthText(const EvCameraHealthInfo& info);

}  // namespace vantrel
