#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hal/common/usb_hotplug_monitor.h"
#include "vantrel/base/define/types.h"
#include "vantrel/driver/camera/base/i_camera.h"

namespace vantrel {

// The list of cameras a watcher keeps up to date (the camera service's).
// The watcher holds busMutex while it probes a device and while it calls
// `add` and `forget`, so that probing never races with the list's own
// discovery or bring-up for a device.
struct CameraRoster {
    std::mutex& busMutex;
    // A camera arrived.
    std::function<void(const CameraDescription& description)> add;
    // Drops the camera with this serial number if its device is gone, or,
    // for "", every open camera whose device is gone; returns them so that
    // the watcher closes them once busMutex is released.
    std::function<std::vector<std::shared_ptr<ICamera>>(const std::string& serial)> forget;
};

// Reports supported cameras that arrive on the USB bus or leave it, on a
// thread of its own ("hotplug"). Cameras already there when it starts are
// not reported as arrivals; the constructor learns their descriptions so
// that it can report them when they leave. A device is described by opening it
// briefly; an arrival that cannot be opened at once (another program or a
// udev rule still has it) is tried again for a few seconds. A camera that
// leaves without having been described (one that was open when the watcher
// started) is found among the list's cameras whose device is gone.
//
// Threads: the owner constructs, replaces the callback and destroys it from
// any thread; the callback may do the same from inside itself. Once
// replaceCallback or the destructor returns on another thread, the previous
// callback is not running and is not called again. mutex_ of the shared
// state guards the callback and the stop request.
class CameraHotplugWatcher {
public:
    using Callback = std::function<void(const CameraDescription& description, bool arrived)>;

    // How long a device that cannot be opened is tried again, and how often.
    static constexpr std::chrono::milliseconds kTick{250};
    static constexpr unsigned kProbeAttempts = 12;

    // Throws std::runtime_error when libusb cannot be initialised.
    CameraHotplugWatcher(std::vector<std::pair<uint16_t, uint16_t>> ids, CameraRoster roster, Callback callback,
                         UsbHotplugMonitor::Mode mode = UsbHotplugMonitor::Mode::Automatic);
    ~CameraHotplugWatcher();
    CameraHotplugWatcher(const CameraHotplugWatcher&) = delete;
    CameraHotplugWatcher& operator=(const CameraHotplugWatcher&) = delete;

    void replaceCallback(Callback callback);
    bool usesLibusbHotplug() const;

private:
    struct Worker;
    std::shared_ptr<Worker> worker_;
    std::thread thread_;
};

}  // namespace vantrel
