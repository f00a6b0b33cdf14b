/*
 * Keeps the cameras of supported USB devices in cameras_, keyed by serial number and guarded by
 * mutex_, and creates each one from a constexpr table that maps vendor and product identifiers to
 * a camera type. refresh drops entries whose device is gone and searches the bus for new ones;
 * listCameras and open run it first. An optional hotplug watcher, guarded by hotplugMutex_, uses
 * mutex_ as its bus mutex and reaches the Locked variants through a CameraRoster, so its probing
 * and the bring-up in open exclude each other. Cameras removed from the map are closed or released
 * only after mutex_ is dropped.
 */
#include "vantrel/driver/camera/base/ev_camera_service.h"

#include <cstdint>
#include <exception>
#include <utility>

#include "driver/camera/base/camera_hotplug_watcher.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/driver/camera/base/dvs_lume.h"
#include "vantrel/driver/camera/base/event_camera.h"
#include "vantrel/driver/camera/base/prophesee_evk4.h"
#include "vantrel/driver/camera/base/prophesee_evk5.h"
#include "vantrel/driver/camera/base/prophesee_rdk3.h"
#include "vantrel/driver/camera/base/vantrel_strato_x1.h"
#include "vantrel/hal/common/usb_interface.h"

namespace vantrel {

namespace {

// One supported device class, matched by its USB identifiers.
struct DeviceClass {
    uint16_t vendorId;
    uint16_t productId;
    std::shared_ptr<ICamera> (*create)(const CameraDescription& description);
};

// Builds a table entry from a camera type's static vendor_id and product_id. The captureless
// lambda converts to a plain function pointer, which keeps the entry constexpr.
template <typename Camera>
constexpr DeviceClass deviceClass() {
    return {Camera::vendor_id, Camera::product_id,
            [](const CameraDescription& description) -> std::shared_ptr<ICamera> {
                return std::make_shared<Camera>(description);
            }};
}

// In the order in which devices are searched and matched.
constexpr DeviceClass kDeviceClasses[] = {
    deviceClass<PropheseeEvk4Camera>(), deviceClass<PropheseeEvk5Camera>(), deviceClass<DvsenseLumeCamera>(),
    deviceClass<PropheseeRdk3Camera>(), deviceClass<VantrelStratoX1Camera>(),
};

// Keeps the order of kDeviceClasses; the result is passed both to bus searches and to the hotplug
// watcher.
std::vector<std::pair<uint16_t, uint16_t>> supportedIds() {
    std::vector<std::pair<uint16_t, uint16_t>> ids;
    for (const DeviceClass& device : kDeviceClasses) {
        ids.emplace_back(device.vendorId, device.productId);
    }
    return ids;
}

}  // namespace

// The first matching entry wins. An unknown pair gives nullptr, which registration treats as a
// device to skip.
std::shared_ptr<ICamera> EvCameraService::createCameraDevice(const CameraDescription& description) const {
    for (const DeviceClass& device : kDeviceClasses) {
        if (device.vendorId == description.vendor_id && device.productId == description.product_id) {
            return device.create(description);
        }
    }
    return nullptr;
}

// Moves the watcher out under hotplugMutex_ so that it is destroyed when the local goes out of
// scope, after that lock is released; a watcher's destruction waits for its thread.
EvCameraService::~EvCameraService() {
    std::shared_ptr<CameraHotplugWatcher> hotplug;
    {
        std::lock_guard<std::mutex> lock(hotplugMutex_);
        hotplug = std::move(hotplug_);
    }
}

// Copies only the camera map, sharing the camera objects; the copy starts without a hotplug
// watcher.
EvCameraService::EvCameraService(const EvCameraService& other) {
    std::lock_guard<std::mutex> lock(other.mutex_);
    cameras_ = other.cameras_;
}

EvCameraService& EvCameraService::operator=(const EvCameraService& other) {
    if (this == &other) {
        return *this;
    }
    // Retires this object's watcher first, because its roster lambdas point at this object's
    // mutex_ and map.
    setHotplugCallback(nullptr);
    std::map<std::string, std::shared_ptr<ICamera>> previous;
    {
        // scoped_lock takes both mutexes without a lock-order deadlock, even when two services are
        // assigned to each other at the same time.
        std::scoped_lock lock(mutex_, other.mutex_);
        previous = std::exchange(cameras_, other.cameras_);
    }
    // Released outside the lock: a camera that goes closes, joining its threads.
    previous.clear();
    return *this;
}

unsigned long EvCameraService::registerDiscoveredCameras(const std::vector<CameraDescription>& found) {
    std::lock_guard<std::mutex> lock(mutex_);
    return registerDiscoveredCamerasLocked(found);
}

// The caller must hold mutex_. A serial already in the map keeps its existing camera, and
// descriptions with no matching device class are skipped. For example, 3 found, of which 1 is
// already known and 1 is unsupported, returns 1.
unsigned long EvCameraService::registerDiscoveredCamerasLocked(const std::vector<CameraDescription>& found) {
    unsigned long added = 0;
    for (const CameraDescription& description : found) {
        if (cameras_.count(description.serial_number) != 0) {
            continue;
        }
        if (auto camera = createCameraDevice(description)) {
            cameras_.emplace(description.serial_number, std::move(camera));
            ++added;
        }
    }
    return added;
}

unsigned long EvCameraService::discoverAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    return discoverAllLocked();
}

// Searches the bus a second time when the first search returns no camera, then registers under the
// caller's lock.
unsigned long EvCameraService::discoverAllLocked() {
    const std::vector<std::pair<uint16_t, uint16_t>> ids = supportedIds();
    std::vector<CameraDescription> found = UsbInterface::findUsbCameras(ids);
    if (found.empty()) {
        found = UsbInterface::findUsbCameras(ids);
    }
    return registerDiscoveredCamerasLocked(found);
}

// The caller must hold mutex_. Removes and returns the cameras that report not connected. A
// non-null serial limits this to that serial; openOnly limits it to initialised EventCamera
// instances, and the dynamic_cast leaves every other type in the map. The caller closes what is
// returned, outside mutex_.
std::vector<std::shared_ptr<ICamera>> EvCameraService::takeDisconnectedLocked(const std::string* serial,
                                                                              bool openOnly) {
    std::vector<std::shared_ptr<ICamera>> gone;
    for (auto it = cameras_.begin(); it != cameras_.end();) {
        const auto* camera = dynamic_cast<const EventCamera*>(it->second.get());
        const bool skipped = (serial != nullptr && it->first != *serial) ||
                             (openOnly && (camera == nullptr || !camera->isInited()));
        if (skipped || it->second->isConnected()) {
            ++it;
            continue;
        }
        VLOG_DEBUG("Camera %s disconnected", it->first.c_str());
        gone.push_back(std::move(it->second));
        it = cameras_.erase(it);
    }
    return gone;
}

void EvCameraService::pruneDisconnectedCameras() {
    std::vector<std::shared_ptr<ICamera>> gone;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        gone = takeDisconnectedLocked(nullptr, false);
    }
    // Closing joins the camera's threads, whose callbacks may call this service.
    for (const auto& camera : gone) {
        camera->close();
    }
}

// Pruning and discovery hold the lock separately, so another thread may change the map between
// them. The count returned is the map's size after discovery, not the number of cameras added.
unsigned long EvCameraService::refresh() {
    pruneDisconnectedCameras();
    std::lock_guard<std::mutex> lock(mutex_);
    discoverAllLocked();
    return cameras_.size();
}

std::vector<CameraDescription> EvCameraService::listCameras() {
    refresh();
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<CameraDescription> descriptions;
    descriptions.reserve(cameras_.size());
    for (const auto& entry : cameras_) {
        descriptions.push_back(entry.second->getDescription());
    }
    return descriptions;
}

// An unknown serial gives nullptr. When init fails, the camera is closed but stays in the map, so
// a later open calls init on it again.
std::shared_ptr<ICamera> EvCameraService::open(const std::string& serial) {
    refresh();
    VLOG_DEBUG("Camera serial: %s", serial.c_str());
    // Held through bring-up, so that the hotplug thread does not probe the device meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = cameras_.find(serial);
    if (it == cameras_.end()) {
        return nullptr;
    }
    if (it->second->init()) {
        return it->second;
    }
    it->second->close();
    return nullptr;
}

// A null callback retires the watcher; with a watcher already running, only its callback is
// replaced; otherwise a new watcher is created with the callback.
void EvCameraService::setHotplugCallback(std::function<void(const CameraDescription&, bool arrived)> callback) {
    std::shared_ptr<CameraHotplugWatcher> retired;
    std::shared_ptr<CameraHotplugWatcher> current;
    {
        std::lock_guard<std::mutex> lock(hotplugMutex_);
        if (!callback) {
            retired = std::move(hotplug_);
        } else if (hotplug_) {
            current = hotplug_;
        } else {
            // The roster lambdas call the Locked variants because the watcher calls add and forget
            // while it holds busMutex, which is mutex_ itself.
            CameraRoster roster{mutex_,
                                [this](const CameraDescription& description) {
                                    registerDiscoveredCamerasLocked({description});
                                },
                                [this](const std::string& serial) {
                                    // Cameras not open report "not connected" too: for an
                                    // unknown device only open ones can be the one that left.
                                    return serial.empty() ? takeDisconnectedLocked(nullptr, true)
                                                          : takeDisconnectedLocked(&serial, false);
                                }};
            // When a watcher cannot start, the error is logged and hotplug_ stays empty, so the
            // next non-null callback tries again.
            try {
                hotplug_ = std::make_shared<CameraHotplugWatcher>(supportedIds(), std::move(roster), std::move(callback));
            } catch (const std::exception& e) {
                VLOG_ERROR("Cannot watch the USB bus: %s", e.what());
            }
            // On this path there is nothing left to replace or retire.
            return;
        }
    }
    // Outside hotplugMutex_: these wait for a callback in progress, which may call this function.
    if (current) {
        current->replaceCallback(std::move(callback));
    }
    // Drops this reference to the retired watcher; the watcher is destroyed, stopping its thread,
    // once no other holder keeps it.
    retired.reset();
}

}  // namespace vantrel
