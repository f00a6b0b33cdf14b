// Discovery and identification of cameras on the USB bus.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "hal/common/usb_camera_probe.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/common/usb_camera_ids.h"
#include "vantrel/hal/common/usb_interface.h"

namespace vantrel {

namespace {

// The same timeouts as transferFrame's send and receive.
constexpr uint32_t kSerialSendTimeoutMs = 1000;
constexpr uint32_t kSerialReceiveTimeoutMs = 10000;

// Printable ASCII, space through tilde.
bool isPrintable(uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// The device list of a fresh context; released on destruction.
class DeviceList {
public:
    // libusb fills list_ and returns the count; a negative count is an error and leaves nothing to
    // free.
    explicit DeviceList(libusb_context* context) : count_(libusb_get_device_list(context, &list_)) {}
    ~DeviceList() {
        if (count_ >= 0) libusb_free_device_list(list_, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    bool ok() const { return count_ >= 0; }
    ssize_t size() const { return count_; }
    libusb_device* operator[](ssize_t i) const { return list_[i]; }

private:
    libusb_device** list_ = nullptr;
    ssize_t count_;
};

// Turns the exception from LibUsbContext into a logged error and a null result.
std::shared_ptr<LibUsbContext> newContext() {
    try {
        return std::make_shared<LibUsbContext>();
    } catch (const std::exception& e) {
        VLOG_ERROR("%s", e.what());
        return nullptr;
    }
}

}  // namespace

// Every path that opened the device closes it again before returning. Only Described yields a full
// description; Refused leaves it reset with an empty serial.
UsbProbeResult probeUsbCamera(const std::shared_ptr<UsbDevice>& device, CameraDescription& description) {
    if (device->open() != 0) return UsbProbeResult::Unopened;
    try {
        device->initInterface();
    } catch (const std::exception& e) {
        VLOG_WARN("findUsbCamera: initInterface failed: %s", e.what());
        device->close();
        return UsbProbeResult::Unopened;
    }
    const libusb_device_descriptor descriptor = device->getDescription();
    // Reset so no field from an earlier camera survives into this one.
    description = CameraDescription();
    description.serial_number = UsbInterface::getSerial(device, descriptor.idVendor, descriptor.idProduct);
    // One faulty camera must not hide the others.
    if (description.serial_number.empty()) {
        VLOG_ERROR("findUsbCameras: camera %04x:%04x at bus %u address %u reports no serial number; skipped",
                   descriptor.idVendor, descriptor.idProduct, device->busNumber(), device->deviceAddress());
        device->close();
        return UsbProbeResult::Refused;
    }
    description.product_name = device->getStringDescriptor(descriptor.iProduct);
    description.manufacturer = device->getStringDescriptor(descriptor.iManufacturer);
    description.vendor_id = descriptor.idVendor;
    description.product_id = descriptor.idProduct;
    description.interface_type = USB;
    const UsbCameraModel* model = findUsbCameraModel(descriptor.idVendor, descriptor.idProduct);
    // Only known models that report firmware are asked for a version; others keep the default.
    if (model != nullptr && model->reportsFirmwareVersion) {
        // The temporary interface closes the device when it goes.
        UsbInterface probe(device);
        description.firmware_version = probe.fwGetVersion();
    }
    device->close();
    return UsbProbeResult::Described;
}

// Sends one serial request straight over the bulk control endpoints, outside transferFrame: no
// frameMutex_ is taken and no failure is counted. The vendor and product ids are ignored.
std::string UsbInterface::getSerial(std::shared_ptr<UsbDevice> device, uint16_t /*vendorId*/,
                                    uint16_t /*productId*/) {
    if (!device || !device->isOpen()) return "";
    const UsbDeviceInfo* info = device->getInfo();
    if (info->ctrlOutEndpoint == 0 || info->ctrlInEndpoint == 0) {
        VLOG_ERROR("getSerial: the camera has no control endpoints");
        return "";
    }
    CtrlFrame frame(CTRL_PROP_SERIAL);
    uint8_t* request = frame.frame();
    int sent = 0;
    int result = device->bulkTransfer(info->ctrlOutEndpoint, request, static_cast<int>(frame.frameSize()), &sent,
                                      kSerialSendTimeoutMs);
    if (result < 0) {
        VLOG_ERROR("getSerial: bulk send failed: %s", libusb_error_name(result));
        return "";
    }
    std::vector<uint8_t> answer(CTRL_FRAME_MAX_ANSWER_SIZE, 0);
    int received = 0;
    result = device->bulkTransfer(info->ctrlInEndpoint, answer.data(), static_cast<int>(answer.size()), &received,
                                  kSerialReceiveTimeoutMs);
    if (result < 0 || received < 1) {
        VLOG_ERROR("getSerial: bulk recv failed: %s (sent=%d)", libusb_error_name(result), received);
        return "";
    }
    answer.resize(static_cast<size_t>(received));
    if (!frame.swapReqAndAnswer(answer)) {
        VLOG_ERROR("Get serial number failed.");
        return "";
    }

    const size_t size = frame.payloadSize();
    const auto* payload = reinterpret_cast<const uint8_t*>(frame.payload());
    // More than 8 bytes, all printable, is taken as text; fewer than 8 is a failure; anything
    // else, 8 bytes or a longer payload with an unprintable byte, becomes the first 64-bit word in
    // hex, at least 8 digits. Example: a 12-byte printable payload "VT0012345678" returns as is.
    if (size > 8 && std::all_of(payload, payload + size, isPrintable))
        return std::string(reinterpret_cast<const char*>(payload), size);
    if (size < 8) {
        VLOG_ERROR("Get serial number failed.");
        return "";
    }
    // 24 chars hold the at most 16 hex digits of a 64-bit value plus the terminator.
    char text[24];
    std::snprintf(text, sizeof text, "%08" PRIx64, frame.get64(0));
    return text;
}

bool UsbInterface::isBusy(std::shared_ptr<UsbDevice> device) {
    // An open UsbDevice already holds interface 0 (open() claimed it): the claim
    // below then only confirms it and must not be released again.
    if (device && device->isOpen() && device->claimInterface(0) == LIBUSB_SUCCESS) return false;
    // A null or closed device counts as busy too.
    VLOG_INFO("Camera interface is busy");
    return true;
}

std::vector<CameraDescription> UsbInterface::findUsbCameras(const std::vector<std::pair<uint16_t, uint16_t>>& ids) {
    std::vector<CameraDescription> cameras;
    // An empty id list returns before any libusb context is made.
    if (ids.empty()) return cameras;
    std::shared_ptr<LibUsbContext> context = newContext();
    if (!context) return cameras;
    DeviceList list(context->ctx());
    if (!list.ok()) {
        VLOG_ERROR("Failed to get USB device list");
        return cameras;
    }

    for (ssize_t i = 0; i < list.size(); ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) {
            VLOG_ERROR("Failed to get USB device descriptor");
            continue;
        }
        const std::pair<uint16_t, uint16_t> id{descriptor.idVendor, descriptor.idProduct};
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) continue;

        // Every matching device shares this scan's context; a device that fails to open, to
        // initialize or to give a serial is left out without stopping the search.
        auto device = std::make_shared<UsbDevice>(context, list[i], descriptor);
        CameraDescription description;
        if (probeUsbCamera(device, description) == UsbProbeResult::Described) {
            cameras.push_back(std::move(description));
        }
    }
    return cameras;
}

std::vector<CameraDescription> UsbInterface::findUsbCamera(uint16_t vendorId, uint16_t productId) {
    return findUsbCameras({{vendorId, productId}});
}

// Returns the first device whose vendor id, product id and serial number all match the
// description. Each candidate is opened only to read its serial; the match is closed again before
// wrapping, so the caller opens it through UsbInterface::open. The attached description is rebuilt
// from the device, not taken from the input; null when none matches or libusb fails.
std::shared_ptr<UsbInterface> UsbInterface::createInterface(const CameraDescription& description,
                                                            const char* caller) {
    std::shared_ptr<LibUsbContext> context = newContext();
    if (!context) return nullptr;
    DeviceList list(context->ctx());
    if (!list.ok()) {
        VLOG_ERROR("Failed to get USB device list");
        return nullptr;
    }

    for (ssize_t i = 0; i < list.size(); ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
        if (descriptor.idVendor != description.vendor_id || descriptor.idProduct != description.product_id) continue;

        auto device = std::make_shared<UsbDevice>(context, list[i], descriptor);
        if (device->open() != 0) continue;
        try {
            device->initInterface();
        } catch (const std::exception& e) {
            VLOG_WARN("%s: initInterface failed: %s", caller, e.what());
            device->close();
            continue;
        }
        const std::string serial = getSerial(device, descriptor.idVendor, descriptor.idProduct);
        if (serial != description.serial_number) {
            device->close();
            continue;
        }
        CameraDescription found;
        found.serial_number = serial;
        found.product_name = device->getStringDescriptor(descriptor.iProduct);
        found.manufacturer = device->getStringDescriptor(descriptor.iManufacturer);
        found.vendor_id = description.vendor_id;
        found.product_id = description.product_id;
        found.interface_type = USB;
        device->close();
        auto usb = std::make_shared<UsbInterface>(device);
        usb->setDescription(found);
        return usb;
    }
    return nullptr;
}

std::shared_ptr<UsbInterface> UsbInterface::createUsbInterface(CameraDescription description) {
    return createInterface(description, "createUsbInterface");
}

// Same search as createUsbInterface; only the name in log messages differs.
std::shared_ptr<UsbInterface> UsbInterface::createUsbFusionInterface(CameraDescription description) {
    return createInterface(description, "createUsbFusionInterface");
}

}  // namespace vantrel
