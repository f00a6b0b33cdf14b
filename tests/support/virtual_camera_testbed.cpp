/*
 * Implements the testbed. The constructor refuses to run without the umockdev preload, then owns a
 * virtual USB bus to which cameras are added from model configs. The other helpers bridge the
 * emulated camera and the real driver stack. describe rebuilds the description discovery would
 * give, openInterface reaches the camera through it, and findDevice reaches it through libusb by
 * ids and bus address. streamScene and waitForRequests drive the camera and observe it.
 */
#include "support/virtual_camera_testbed.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "virtual_camera/scene_source.h"

namespace vantrel::test {

VirtualCameraTestbed::VirtualCameraTestbed() {
    if (!available())
        throw std::runtime_error("virtual cameras need the umockdev preload: LD_PRELOAD=libumockdev-preload.so.0");
    bus_ = std::make_unique<emulator::VirtualUsbBus>();
}

VirtualCameraTestbed::~VirtualCameraTestbed() = default;

bool VirtualCameraTestbed::available() {
    const char* preload = std::getenv("LD_PRELOAD");
    // Only a substring check: any LD_PRELOAD value containing umockdev-preload counts.
    return preload != nullptr && std::strstr(preload, "umockdev-preload") != nullptr;
}

std::shared_ptr<VirtualCamera> VirtualCameraTestbed::addCamera(const std::string& model, const std::string& serial) {
    return addCamera(emulator::modelConfig(model, emulator::serialText(serial)));
}

std::shared_ptr<VirtualCamera> VirtualCameraTestbed::addCameraWithNumber(const std::string& model, uint64_t serial) {
    return addCamera(emulator::modelConfig(model, emulator::serialNumber(serial)));
}

std::shared_ptr<VirtualCamera> VirtualCameraTestbed::addCamera(VirtualCameraConfig config) {
    return bus_->addCamera(std::move(config));
}

void VirtualCameraTestbed::streamScene(VirtualCamera& camera, emulator::SceneKind kind, double eventRate,
                                       uint64_t seed) {
    // The rate goes both into the scene options and to the camera itself.
    emulator::SceneOptions options;
    options.kind = kind;
    options.eventRate = eventRate;
    options.seed = seed;
    camera.setEventRate(eventRate);
    camera.setStreamSource(std::make_unique<emulator::SceneSource>(options));
}

CameraDescription VirtualCameraTestbed::describe(const VirtualCamera& camera) {
    const VirtualCameraConfig& config = camera.config();
    CameraDescription description;
    const std::vector<uint8_t>& serial = config.serialPayload;
    // A serial is treated as text only when it is longer than eight bytes and all printable ASCII.
    // Otherwise, the first eight bytes are read as a little-endian number and printed in hex,
    // padded to at least eight digits; bytes 01 00 00 00 00 00 00 00 give 00000001. An exactly
    // eight-byte printable serial also takes the number path, and a payload shorter than eight
    // bytes leaves serial_number empty.
    bool printable = serial.size() > 8;
    for (uint8_t byte : serial) printable = printable && byte >= 0x20 && byte <= 0x7E;
    if (printable) {
        description.serial_number.assign(serial.begin(), serial.end());
    } else if (serial.size() >= 8) {
        uint64_t number = 0;
        for (size_t i = 0; i < 8; ++i) number |= static_cast<uint64_t>(serial[i]) << (8 * i);
        char text[24];
        std::snprintf(text, sizeof text, "%08" PRIx64, number);
        description.serial_number = text;
    }
    description.product_name = config.product;
    description.manufacturer = config.manufacturer;
    description.vendor_id = config.vendorId;
    description.product_id = config.productId;
    description.interface_type = USB;
    return description;
}

std::shared_ptr<UsbInterface> VirtualCameraTestbed::openInterface(const std::shared_ptr<VirtualCamera>& camera) {
    std::shared_ptr<UsbInterface> usb = UsbInterface::createUsbInterface(describe(*camera));
    // A transport that is created but fails to open is dropped, and null is returned.
    if (!usb || !usb->open()) return nullptr;
    return usb;
}

std::shared_ptr<UsbDevice> VirtualCameraTestbed::findDevice(const std::shared_ptr<VirtualCamera>& camera) {
    // A fresh context per call; a found UsbDevice is handed this shared context along with the
    // device.
    auto context = std::make_shared<LibUsbContext>();
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context->ctx(), &list);
    std::shared_ptr<UsbDevice> found;
    for (ssize_t i = 0; i < count && !found; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) != LIBUSB_SUCCESS) continue;
        // Vendor and product ids alone could match several cameras of one model, so the bus
        // address the virtual bus gave this camera picks the right one.
        if (descriptor.idVendor == camera->config().vendorId && descriptor.idProduct == camera->config().productId &&
            libusb_get_device_address(list[i]) == bus_->deviceAddress(camera))
            found = std::make_shared<UsbDevice>(context, list[i], descriptor);
    }
    // A negative count means libusb_get_device_list failed and there is no list to free; the 1
    // also unreferences the listed devices.
    if (count >= 0) libusb_free_device_list(list, 1);
    return found;
}

bool VirtualCameraTestbed::waitForRequests(const VirtualCamera& camera, size_t count,
                                           std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls once per millisecond. Returns true at once when the count is already reached, and
    // false only after the deadline has passed with the count still short.
    while (camera.requestCount() < count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace vantrel::test
