#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"
#include "vantrel/driver/camera/base/i_camera.h"

namespace vantrel {

// Finds the supported cameras on the USB bus, keeps one camera object per
// serial number, lists them and opens one by serial number. Cameras that are
// not open report "not connected" and are re-created by every refresh; an
// open camera whose device left the bus is closed and forgotten.
//
// Threads: no lock; one thread at a time.
class EvCameraService {
public:
    EvCameraService() = default;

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

private:
    std::map<std::string, std::shared_ptr<ICamera>> cameras_;
};

}  // namespace vantrel
