#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"
#include "vantrel/driver/camera/base/i_camera.h"

namespace vantrel {

class CameraHotplugWatcher;

// Finds the supported cameras on the USB bus, keeps one camera object per
// serial number, lists them and opens one by serial number. Cameras that are
// not open report "not connected" and are re-created by every refresh; an
// open camera whose device left the bus is closed and forgotten.
//
// Threads: any thread may call every operation; mutex_ guards cameras_ and
// is held while the bus is searched or a camera brought up, so one
// operation runs at a time. The hotplug callback runs on the service's
// "hotplug" thread and may call any operation of the service, including
// setHotplugCallback. hotplugMutex_ guards hotplug_.
class EvCameraService {
public:
    EvCameraService() = default;
    // Stops the hotplug thread (waiting for a callback in progress).
    ~EvCameraService();
    // A copy holds the same camera objects; hotplug reports stay with the
    // original. Assigning replaces the list and switches this service's
    // hotplug reports off, as for the new service it stands for.
    EvCameraService(const EvCameraService& other);
    EvCameraService& operator=(const EvCameraService& other);

    // refresh(), then the description of every known camera by serial number.
    std::vector<CameraDescription> listCameras();
    // The camera with exactly this serial number, brought up; the same object
    // for every open while it stays known. Null when it is not found or its
    // bring-up fails (the camera is then closed and stays known).
    std::shared_ptr<ICamera> open(const std::string& serial);
    // Forgets disconnected cameras, then discovers; returns how many cameras are known.
    unsigned long refresh();
    // Adds the cameras found on the bus; returns how many were new.
    unsigned long discoverAll();
    unsigned long registerDiscoveredCameras(const std::vector<CameraDescription>& found);
    void pruneDisconnectedCameras();
    // The camera class for the description's vendor and product ids,
    // constructed but not brought up; null for an unsupported pair.
    std::shared_ptr<ICamera> createCameraDevice(const CameraDescription& description) const;

    // Tells `callback` when a supported camera arrives on the bus (true) or
    // leaves it (false), on a thread of the library's. Cameras already there
    // are not reported as arrivals (they are when they leave: they are opened
    // for a moment before this returns, as listCameras does, to learn their
    // descriptions). The list follows: an arrival is known to open(), a
    // camera that left is closed and forgotten as by refresh(). Uses USB
    // hotplug events where libusb has them (with a check of the bus every 2 s
    // for events that never come), polling four times a second otherwise.
    // A new function replaces the previous one; an empty function switches
    // reports off. Once this returns, the previous function is not running
    // (unless this is called from inside it) and is not called again.
    void setHotplugCallback(std::function<void(const CameraDescription&, bool arrived)> callback);

private:
    unsigned long discoverAllLocked();
    unsigned long registerDiscoveredCamerasLocked(const std::vector<CameraDescription>& found);
    // Drops the cameras that report "not connected" (all of them, or the one
    // with `serial`; with `openOnly` only those that were open: their device
    // is gone), logging each, and returns them for closing outside mutex_.
    std::vector<std::shared_ptr<ICamera>> takeDisconnectedLocked(const std::string* serial, bool openOnly);

    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ICamera>> cameras_;  // guarded by mutex_

    std::mutex hotplugMutex_;
    std::shared_ptr<CameraHotplugWatcher> hotplug_;  // guarded by hotplugMutex_
};

}  // namespace vantrel
