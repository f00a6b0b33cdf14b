#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "vantrel/hal/common/usb_device.h"

namespace vantrel {

// Where a device sits on the bus for as long as it stays: a device that
// leaves and comes back (or resets) gets a new address.
struct UsbBusPosition {
    uint8_t bus = 0;
    uint8_t address = 0;
    auto operator<=>(const UsbBusPosition&) const = default;
};

// A device of the watched kinds came or went.
struct UsbPresenceChange {
    bool arrived = false;
    UsbBusPosition position;
    // The device, closed, on the monitor's context; arrivals only.
    std::shared_ptr<UsbDevice> device;
};

// Watches the USB bus for devices with the given (vendor id, product id)
// pairs. Uses libusb's hotplug events where libusb has them, and otherwise
// compares the device list each time it is asked. With hotplug events it
// also compares the list every kReconcileInterval: libusb may claim hotplug
// support and yet receive no events (udev not running, as in containers or
// under umockdev in a child process), and its device list then goes stale.
// Each comparison reads the bus through a fresh libusb context for that reason.
//
// Threads: one thread (the owner's watcher) calls waitForChanges; wake() may
// be called from any thread. mutex_ guards the members below it. libusb's
// hotplug callback runs inside waitForChanges, on the caller's thread, or
// inside a synchronous transfer that the caller makes on a device of this
// monitor; it only queues.
class UsbHotplugMonitor {
public:
    static constexpr std::chrono::seconds kReconcileInterval{2};

    enum class Mode {
        Automatic,  // libusb's hotplug events where it has them, else polling
        Polling,
    };

    // Throws std::runtime_error when libusb cannot be initialised.
    UsbHotplugMonitor(std::vector<std::pair<uint16_t, uint16_t>> ids, Mode mode = Mode::Automatic);
    ~UsbHotplugMonitor();
    UsbHotplugMonitor(const UsbHotplugMonitor&) = delete;
    UsbHotplugMonitor& operator=(const UsbHotplugMonitor&) = delete;

    bool usesLibusbHotplug() const { return hotplugHandle_ != 0; }
    // The devices that were there when the monitor started, as arrivals.
    std::vector<UsbPresenceChange> present() const { return present_; }
    // Waits up to `timeout` (less when woken or when libusb reports a change)
    // and returns what changed since the last call, in the order it happened.
    // Polling compares the device list once, at the end of the wait.
    std::vector<UsbPresenceChange> waitForChanges(std::chrono::milliseconds timeout);
    // Makes a waiting waitForChanges return early.
    void wake();

private:
    static int LIBUSB_CALL onHotplug(libusb_context* context, libusb_device* device, libusb_hotplug_event event,
                                     void* self);
    bool watched(libusb_device* device, libusb_device_descriptor& descriptor) const;
    static UsbPresenceChange arrival(const std::shared_ptr<LibUsbContext>& context, libusb_device* device,
                                     const libusb_device_descriptor& descriptor);
    // Compares the device list with the devices known, queueing the differences.
    void rescanLocked();

    const std::vector<std::pair<uint16_t, uint16_t>> ids_;
    std::shared_ptr<LibUsbContext> context_;
    libusb_hotplug_callback_handle hotplugHandle_ = 0;
    std::vector<UsbPresenceChange> present_;

    mutable std::mutex mutex_;
    std::condition_variable woken_;
    bool wakeRequested_ = false;
    bool enumerating_ = false;  // libusb reports the devices already there while the callback is registered
    std::vector<UsbPresenceChange> changes_;
    std::set<UsbBusPosition> known_;  // the watched devices on the bus, from events and scans
    std::chrono::steady_clock::time_point nextScan_;
};

}  // namespace vantrel
