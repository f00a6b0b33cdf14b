/*
 * Tracks which USB devices with the watched vendor and product ids sit on the bus, as a queue of
 * arrivals and departures keyed by bus position. The constructor either registers a libusb hotplug
 * callback, which reports the devices already attached into present_, or falls back to a first
 * scan whose arrivals become present_. After that, onHotplug and rescanLocked both feed changes_
 * and known_ under mutex_, and known_ lets each drop what the other already reported.
 * waitForChanges drains changes_, pumping libusb events when the callback is registered, and wake
 * cuts its wait short.
 */
#include "hal/common/usb_hotplug_monitor.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "vantrel/base/logging/logger.h"

namespace vantrel {

UsbHotplugMonitor::UsbHotplugMonitor(std::vector<std::pair<uint16_t, uint16_t>> ids, Mode mode)
    : ids_(std::move(ids)), context_(std::make_shared<LibUsbContext>()) {
    // Polling mode, or a libusb without hotplug support, goes straight to the first scan below.
    if (mode == Mode::Automatic && libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // With LIBUSB_HOTPLUG_ENUMERATE, libusb calls onHotplug for devices already attached
            // while registering; this flag routes those arrivals to present_ instead of changes_.
            // It is set under the lock because onHotplug reads it under the same lock.
            enumerating_ = true;
        }
        // mutex_ is not held across registration: the enumeration callbacks lock it themselves, so
        // holding it here would deadlock.
        const int result = libusb_hotplug_register_callback(
            context_->ctx(),
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_ENUMERATE, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            &UsbHotplugMonitor::onHotplug, this, &hotplugHandle_);
        std::lock_guard<std::mutex> lock(mutex_);
        enumerating_ = false;
        // The first reconcile scan falls due one kReconcileInterval after construction.
        nextScan_ = std::chrono::steady_clock::now() + kReconcileInterval;
        if (result == LIBUSB_SUCCESS) return;
        // A zeroed handle sends usesLibusbHotplug, waitForChanges, wake and the destructor down
        // the polling path. Any devices enumerated before the failure are forgotten so the scan
        // below reports them afresh.
        hotplugHandle_ = 0;
        present_.clear();
        known_.clear();
        VLOG_WARN("USB hotplug events unavailable (%s): polling the bus instead", libusb_error_name(result));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // known_ is empty here, so every watched device found comes out as an arrival; moving changes_
    // into present_ leaves the queue empty for the first waitForChanges.
    rescanLocked();
    present_ = std::exchange(changes_, {});
}

UsbHotplugMonitor::~UsbHotplugMonitor() {
    // Only a registered callback is removed; polling leaves nothing to undo.
    if (hotplugHandle_ != 0) libusb_hotplug_deregister_callback(context_->ctx(), hotplugHandle_);
}

// Fills descriptor for the caller, which reuses it to build the arrival; a device whose descriptor
// cannot be read counts as not watched.
bool UsbHotplugMonitor::watched(libusb_device* device, libusb_device_descriptor& descriptor) const {
    if (libusb_get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return false;
    const std::pair<uint16_t, uint16_t> id{descriptor.idVendor, descriptor.idProduct};
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

// The device is bound to the context passed in: the monitor's own for hotplug arrivals, the scan's
// fresh context for arrivals found by rescanLocked.
UsbPresenceChange UsbHotplugMonitor::arrival(const std::shared_ptr<LibUsbContext>& context, libusb_device* device,
                                             const libusb_device_descriptor& descriptor) {
    UsbPresenceChange change;
    change.arrived = true;
    change.position = {libusb_get_bus_number(device), libusb_get_device_address(device)};
    change.device = std::make_shared<UsbDevice>(context, device, descriptor);
    return change;
}

int LIBUSB_CALL UsbHotplugMonitor::onHotplug(libusb_context*, libusb_device* device, libusb_hotplug_event event,
                                             void* self) {
    auto& monitor = *static_cast<UsbHotplugMonitor*>(self);
    libusb_device_descriptor descriptor{};
    // Filtering and reading the position happen before locking; only the shared sets and queues
    // need mutex_.
    if (!monitor.watched(device, descriptor)) return 0;
    const UsbBusPosition position{libusb_get_bus_number(device), libusb_get_device_address(device)};
    std::lock_guard<std::mutex> lock(monitor.mutex_);
    // A scan may have seen the change first.
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
        // insert fails when a scan already recorded this position, so the arrival is not reported
        // twice; likewise a departure is queued only while the position is still in known_.
        if (!monitor.known_.insert(position).second) return 0;
        (monitor.enumerating_ ? monitor.present_ : monitor.changes_)
            .push_back(arrival(monitor.context_, device, descriptor));
    } else if (monitor.known_.erase(position) != 0) {
        monitor.changes_.push_back({false, position, nullptr});
    }
    return 0;  // stay registered
}

// Example: known_ holds {bus 1, address 4} and the scan finds a watched device at {1, 5}. The
// queue gets a departure of {1, 4}, then an arrival of {1, 5}, and known_ becomes {{1, 5}}. If no
// context or no list can be had, nothing is queued and known_ stays as it was.
void UsbHotplugMonitor::rescanLocked() {
    // A context of its own: libusb keeps the device list of a long-lived
    // context up to date only from hotplug events, which may never come.
    std::shared_ptr<LibUsbContext> context;
    try {
        context = std::make_shared<LibUsbContext>();
    } catch (const std::exception& e) {
        VLOG_ERROR("%s", e.what());
        return;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context->ctx(), &list);
    if (count < 0) {
        VLOG_ERROR("Failed to get USB device list");
        return;
    }
    std::set<UsbBusPosition> now;
    std::vector<UsbPresenceChange> arrivals;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (!watched(list[i], descriptor)) continue;
        const UsbBusPosition position{libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])};
        now.insert(position);
        if (known_.count(position) == 0) arrivals.push_back(arrival(context, list[i], descriptor));
    }
    libusb_free_device_list(list, 1);
    // Departures first: a device that left and came back between two scans left first.
    for (const UsbBusPosition& position : known_) {
        if (now.count(position) == 0) changes_.push_back({false, position, nullptr});
    }
    for (UsbPresenceChange& change : arrivals) changes_.push_back(std::move(change));
    known_ = std::move(now);
}

std::vector<UsbPresenceChange> UsbHotplugMonitor::waitForChanges(std::chrono::milliseconds timeout) {
    // With the callback registered, changes arrive through libusb events; otherwise the wait is on
    // the condition variable and every call ends with a scan.
    if (hotplugHandle_ != 0) {
        bool wait = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Changes queued during the caller's own transfers, or a wake-up: no wait.
            wait = changes_.empty() && !std::exchange(wakeRequested_, false);
        }
        // mutex_ is already released here because onHotplug, run from inside the event handling,
        // locks it.
        if (wait) {
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
            // Example: a 2500 ms timeout is 2500000 microseconds, giving a timeval of 2 s and
            // 500000 µs.
            timeval interval{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
            libusb_handle_events_timeout_completed(context_->ctx(), &interval, nullptr);
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // A wake() that interrupted the event wait is consumed here so it does not cut the next
        // wait short.
        wakeRequested_ = false;
        // The reconcile scan catches changes no event reported; what it finds is queued after the
        // events already in changes_.
        if (std::chrono::steady_clock::now() >= nextScan_) {
            rescanLocked();
            nextScan_ = std::chrono::steady_clock::now() + kReconcileInterval;
        }
        return std::exchange(changes_, {});
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate catches a wake() made before the wait began and ignores spurious wake-ups;
    // otherwise the wait runs to the timeout.
    woken_.wait_for(lock, timeout, [this] { return wakeRequested_; });
    wakeRequested_ = false;
    rescanLocked();
    return std::exchange(changes_, {});
}

void UsbHotplugMonitor::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wakeRequested_ = true;
    }
    woken_.notify_all();
    // Interrupting libusb's event handler ends a waitForChanges blocked in
    // libusb_handle_events_timeout_completed; a wake() that comes before that wait starts is
    // caught by the flag instead.
    if (hotplugHandle_ != 0) libusb_interrupt_event_handler(context_->ctx());
}

}  // namespace vantrel
