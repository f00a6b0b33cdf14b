/*
 * Finds the supported cameras on the USB bus, and turns lookups by serial number into a camera or
 * a CommandFailure that explains what is there. surveyCameras merges two passes. Discovery through
 * UsbInterface gives descriptions. A direct libusb walk tries to open each supported device and
 * keeps only those that fail, labelled by the failure code. findCamera and openCamera match the
 * serial exactly; on a miss, both build their error from a fresh survey.
 */
#include "common/camera_survey.h"

#include <exception>
#include <utility>

#include "app/command_failure.h"
#include "vantrel/hal/common/usb_camera_ids.h"
#include "vantrel/hal/common/usb_device.h"
#include "vantrel/hal/common/usb_interface.h"

namespace vantrel::cli {

namespace {

// The vendor and product id pairs of the model table, in table order, in the form discovery takes
// them.
std::vector<std::pair<uint16_t, uint16_t>> supportedIds() {
    std::vector<std::pair<uint16_t, uint16_t>> ids;
    for (const UsbCameraModel& model : kUsbCameraModels) ids.emplace_back(model.vendorId, model.productId);
    return ids;
}

// Only two libusb codes get a state of their own; every other failure code reads as unavailable.
SurveyedCamera::State stateOfOpenFailure(int code) {
    switch (code) {
    case LIBUSB_ERROR_BUSY:
        return SurveyedCamera::State::Busy;
    case LIBUSB_ERROR_ACCESS:
        return SurveyedCamera::State::NoAccess;
    default:
        return SurveyedCamera::State::Unavailable;
    }
}

// The supported cameras that cannot be opened now, found by trying: a camera
// that opens is closed again at once and left to discovery.
std::vector<SurveyedCamera> camerasThatDoNotOpen() {
    std::vector<SurveyedCamera> found;
    std::shared_ptr<LibUsbContext> context;
    try {
        // A libusb context that cannot be created gives an empty list rather than an error, so
        // listing still shows the discovered cameras.
        context = std::make_shared<LibUsbContext>();
    } catch (const std::exception&) {
        return found;
    }
    libusb_device** list = nullptr;
    // A negative count is an error: the loop then does not run and the list is not freed.
    const ssize_t count = libusb_get_device_list(context->ctx(), &list);
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
        const UsbCameraModel* model = findUsbCameraModel(descriptor.idVendor, descriptor.idProduct);
        if (model == nullptr) continue;
        UsbDevice device(context, list[i], descriptor);
        const int result = device.open();
        // A device that opens is closed at once and skipped: this pass reports only cameras that
        // fail to open.
        if (result == 0) {
            device.close();
            continue;
        }
        SurveyedCamera camera;
        camera.model = model->name;
        camera.state = stateOfOpenFailure(result);
        found.push_back(std::move(camera));
    }
    // The list is freed only when listing succeeded. The 1 asks libusb to unreference the devices
    // too.
    if (count >= 0) libusb_free_device_list(list, 1);
    return found;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    // A separator goes before every item but the first: {"A","B"} gives "A, B".
    for (const std::string& item : texts) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// The failure for a serial number that is not among the free cameras.
CommandFailure notFound(const std::string& serial) {
    // A fresh survey builds the message, so the text reflects the bus at the time of the failure.
    const std::vector<SurveyedCamera> cameras = surveyCameras();
    if (cameras.empty()) return CommandFailure(std::string("no camera found; ") + kVirtualCameraHint);
    std::vector<std::string> serials;
    size_t held = 0;
    for (const SurveyedCamera& camera : cameras) {
        if (camera.state == SurveyedCamera::State::Free) {
            serials.push_back(camera.description.serial_number);
        } else {
            ++held;
        }
    }
    std::string text = "no camera with serial number '" + serial + "'";
    if (!serials.empty()) text += "; free cameras: " + joined(serials);
    // For serial 'X' with free cameras A and B and one busy one: "no camera with serial number
    // 'X'; free cameras: A, B; 1 camera(s) busy or not accessible (see 'vantrel list')".
    if (held > 0) text += "; " + std::to_string(held) + " camera(s) busy or not accessible (see 'vantrel list')";
    return CommandFailure(text);
}

}  // namespace

// Unavailable falls through to the final return, which also covers any value outside the enum.
const char* stateText(SurveyedCamera::State state) {
    switch (state) {
    case SurveyedCamera::State::Free:
        return "free";
    case SurveyedCamera::State::Busy:
        return "busy";
    case SurveyedCamera::State::NoAccess:
        return "no access";
    case SurveyedCamera::State::Unavailable:
        break;
    }
    return "unavailable";
}

std::vector<SurveyedCamera> surveyCameras() {
    std::vector<SurveyedCamera> cameras;
    // Failures are collected first, but discovered cameras are appended ahead of them, which gives
    // the free-first order.
    std::vector<SurveyedCamera> closed = camerasThatDoNotOpen();
    for (CameraDescription& description : UsbInterface::findUsbCameras(supportedIds())) {
        SurveyedCamera camera;
        const UsbCameraModel* model = findUsbCameraModel(description.vendor_id, description.product_id);
        // A model missing from the table shows as "?".
        camera.model = model ? model->name : "?";
        camera.description = std::move(description);
        cameras.push_back(std::move(camera));
    }
    // Cameras that fail to open keep a default description, so they carry no serial number.
    for (SurveyedCamera& camera : closed) cameras.push_back(std::move(camera));
    return cameras;
}

CameraDescription findCamera(const std::string& serial) {
    for (CameraDescription& description : UsbInterface::findUsbCameras(supportedIds())) {
        // The first exact, case-sensitive match is returned.
        if (description.serial_number == serial) return description;
    }
    throw notFound(serial);
}

std::shared_ptr<ICamera> openCamera(EvCameraService& service, const std::string& serial) {
    bool listed = false;
    // The serial must be in the service's own list before open() is tried, so an unknown serial
    // gets the survey message rather than a generic open failure.
    for (const CameraDescription& description : service.listCameras()) listed |= description.serial_number == serial;
    if (!listed) throw notFound(serial);
    std::shared_ptr<ICamera> camera = service.open(serial);
    // A listed camera for which open() returns null is a bring-up failure, not a missing camera.
    if (!camera) throw CommandFailure("camera " + serial + " did not come up (run with -v for the library's log)");
    return camera;
}

}  // namespace vantrel::cli
