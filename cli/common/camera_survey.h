#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"
#include "vantrel/driver/camera/base/ev_camera_service.h"
#include "vantrel/driver/camera/base/i_camera.h"

namespace vantrel::cli {

// What a user without hardware needs to know when no camera is found.
inline constexpr const char* kVirtualCameraHint =
    "without hardware, vantrel_virtual_camera provides virtual cameras: "
    "vantrel_virtual_camera --camera evk4:VTL-CAM-0001 -- vantrel ...";

// One supported camera on the bus. Only a free camera tells its serial
// number and firmware version: the others cannot be opened from here.
struct SurveyedCamera {
    enum class State { Free, Busy, NoAccess, Unavailable };

    std::string model;  // the short model name of the USB id table ("evk4", ...)
    State state = State::Free;
    CameraDescription description;  // filled for free cameras
};

// "free", "busy" (another program holds it), "no access" (the device node is
// not ours to open: see the udev rule), "unavailable".
const char* stateText(SurveyedCamera::State state);

// Every supported camera on the bus, free ones first in discovery order.
std::vector<SurveyedCamera> surveyCameras();

// Opens the camera with exactly this serial number through `service`.
// Throws CommandFailure saying why not: no camera on the bus (with the
// virtual-camera hint), the serial numbers that are there, cameras that are
// busy, or a camera that did not come up.
std::shared_ptr<ICamera> openCamera(EvCameraService& service, const std::string& serial);

// The description of the free camera with this serial number; throws
// CommandFailure as openCamera does.
CameraDescription findCamera(const std::string& serial);

}  // namespace vantrel::cli
