#include "vantrel/driver/camera/base/ev_camera_service.h"

#include <cstdint>
#include <utility>

#include "vantrel/base/logging/logger.h"
#include "vantrel/driver/camera/base/dvs_lume.h"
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

}  // namespace

std::shared_ptr<ICamera> EvCameraService::createCameraDevice(const CameraDescription& description) const {
    for (const DeviceClass& device : kDeviceClasses) {
        if (device.vendorId == description.vendor_id && device.productId == description.product_id) {
            return device.create(description);
        }
    }
    return nullptr;
}

unsigned long EvCameraService::registerDiscoveredCameras(const std::vector<CameraDescription>& found) {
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
    std::vector<std::pair<uint16_t, uint16_t>> ids;
    for (const DeviceClass& device : kDeviceClasses) {
        ids.emplace_back(device.vendorId, device.productId);
    }
    std::vector<CameraDescription> found = UsbInterface::findUsbCameras(ids);
    if (found.empty()) {
        found = UsbInterface::findUsbCameras(ids);
    }
    return registerDiscoveredCameras(found);
}

void EvCameraService::pruneDisconnectedCameras() {
    for (auto it = cameras_.begin(); it != cameras_.end();) {
        if (it->second->isConnected()) {
            ++it;
            continue;
        }
        VLOG_DEBUG("Camera %s disconnected", it->first.c_str());
        it->second->close();
        it = cameras_.erase(it);
    }
}

unsigned long EvCameraService::refresh() {
    pruneDisconnectedCameras();
    discoverAll();
    return cameras_.size();
}

std::vector<CameraDescription> EvCameraService::listCameras() {
    refresh();
    std::vector<CameraDescription> descriptions;
    descriptions.reserve(cameras_.size());
    for (const auto& entry : cameras_) {
        descriptions.push_back(entry.second->getDescription());
    }
    return descriptions;
}

std::shared_ptr<ICamera> EvCameraService::open(const std::string& serial) {
    refresh();
    VLOG_DEBUG("Camera serial: %s", serial.c_str());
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

}  // namespace vantrel
