#include "driver/camera/base/camera_hotplug_watcher.h"

#include <exception>

#include "hal/common/usb_camera_probe.h"
#include "vantrel/base/logging/logger.h"

namespace vantrel {

struct CameraHotplugWatcher::Worker {
    Worker(std::vector<std::pair<uint16_t, uint16_t>> ids, CameraRoster cameras, Callback function,
           UsbHotplugMonitor::Mode mode)
        : monitor(std::move(ids), mode), roster(std::move(cameras)), callback(std::move(function)) {}

    // A device not described yet.
    struct Pending {
        std::shared_ptr<UsbDevice> device;
        unsigned attempts = 0;
        bool arrival = false;  // false: it was there at the start, nothing to report
    };

    void learnPresent();
    void run();
    void probePending();
    void departed(const UsbBusPosition& position);
    void report(const CameraDescription& description, bool arrived);
    bool stopped() {
        std::lock_guard<std::mutex> lock(mutex);
        return stopping;
    }
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        monitor.wake();
    }
    void waitUntilIdle() {
        std::unique_lock<std::mutex> lock(mutex);
        idle.wait(lock, [this] { return !calling; });
    }

    UsbHotplugMonitor monitor;
    CameraRoster roster;
    // Watcher thread only.
    std::map<UsbBusPosition, Pending> pending;
    std::map<UsbBusPosition, CameraDescription> described;

    std::mutex mutex;
    std::condition_variable idle;
    Callback callback;     // guarded by mutex
    bool calling = false;  // guarded by mutex: the callback runs
    bool stopping = false;  // guarded by mutex
};

namespace {

void closeAll(const std::vector<std::shared_ptr<ICamera>>& cameras) {
    for (const auto& camera : cameras) camera->close();
}

}  // namespace

void CameraHotplugWatcher::Worker::learnPresent() {
    for (const UsbPresenceChange& change : monitor.present()) pending[change.position] = {change.device, 0, false};
    probePending();
}

void CameraHotplugWatcher::Worker::run() {
    setThreadName("hotplug");
    while (!stopped()) {
        probePending();
        // Pending devices are tried again at the next tick.
        for (UsbPresenceChange& change : monitor.waitForChanges(kTick)) {
            if (stopped()) return;
            if (change.arrived) {
                pending[change.position] = {std::move(change.device), 0, true};
            } else {
                departed(change.position);
            }
        }
    }
}

void CameraHotplugWatcher::Worker::probePending() {
    for (auto it = pending.begin(); it != pending.end() && !stopped();) {
        Pending& device = it->second;
        CameraDescription description;
        UsbProbeResult result;
        {
            std::lock_guard<std::mutex> lock(roster.busMutex);
            result = probeUsbCamera(device.device, description);
            if (result == UsbProbeResult::Described && device.arrival) roster.add(description);
        }
        // A device that was already there and is busy is most likely held by
        // this program: it will be known when it leaves.
        if (result == UsbProbeResult::Unopened && device.arrival && ++device.attempts < kProbeAttempts) {
            ++it;
            continue;
        }
        const bool arrival = device.arrival;
        const UsbBusPosition position = it->first;
        it = pending.erase(it);
        if (result != UsbProbeResult::Described) {
            VLOG_DEBUG("Hotplug: device at bus %u address %u not described", position.bus, position.address);
            continue;
        }
        described[position] = description;
        if (arrival) report(description, true);
    }
}

void CameraHotplugWatcher::Worker::departed(const UsbBusPosition& position) {
    std::vector<CameraDescription> left;
    std::vector<std::shared_ptr<ICamera>> forgotten;
    const auto known = described.find(position);
    {
        std::lock_guard<std::mutex> lock(roster.busMutex);
        if (known != described.end()) {
            left.push_back(known->second);
            forgotten = roster.forget(known->second.serial_number);
        } else {
            // Never described (one this program had open, say): the cameras
            // whose device is gone are the ones that left.
            forgotten = roster.forget("");
            for (const auto& camera : forgotten) left.push_back(camera->getDescription());
        }
    }
    if (known != described.end()) described.erase(known);
    pending.erase(position);
    // Outside busMutex: closing joins the camera's threads, whose callbacks may use the list.
    closeAll(forgotten);
    for (const CameraDescription& description : left) report(description, false);
}

void CameraHotplugWatcher::Worker::report(const CameraDescription& description, bool arrived) {
    Callback current;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping || !callback) return;
        current = callback;
        calling = true;
    }
    try {
        current(description, arrived);
    } catch (const std::exception& e) {
        VLOG_ERROR("Hotplug callback threw: %s", e.what());
    } catch (...) {
        VLOG_ERROR("Hotplug callback threw");
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        calling = false;
    }
    idle.notify_all();
}

CameraHotplugWatcher::CameraHotplugWatcher(std::vector<std::pair<uint16_t, uint16_t>> ids, CameraRoster roster,
                                           Callback callback, UsbHotplugMonitor::Mode mode)
    : worker_(std::make_shared<Worker>(std::move(ids), std::move(roster), std::move(callback), mode)) {
    // Before the thread starts, so that a camera that leaves at once is known.
    worker_->learnPresent();
    // The thread keeps the worker alive: a callback may destroy this object.
    thread_ = std::thread([worker = worker_] { worker->run(); });
}

CameraHotplugWatcher::~CameraHotplugWatcher() {
    worker_->stop();
    if (std::this_thread::get_id() == thread_.get_id()) {
        // Destroyed from inside the callback: the thread ends when the callback returns.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void CameraHotplugWatcher::replaceCallback(Callback callback) {
    {
        std::lock_guard<std::mutex> lock(worker_->mutex);
        worker_->callback = std::move(callback);
    }
    if (std::this_thread::get_id() != thread_.get_id()) worker_->waitUntilIdle();
}

bool CameraHotplugWatcher::usesLibusbHotplug() const { return worker_->monitor.usesLibusbHotplug(); }

}  // namespace vantrel
