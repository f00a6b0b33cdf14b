// A small libusb client for the virtual-camera program's tests: lists the
// cameras it finds, or streams from one and counts the events it decodes.
//
//   virtual_camera_probe list
//   virtual_camera_probe stream SERIAL MIN_EVENTS

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "vantrel/hal/common/usb_camera_ids.h"
#include "vantrel/hal/common/usb_interface.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

using namespace vantrel;

namespace {

// Gathers the vendor and product ids of every known model and asks UsbInterface for the cameras on
// the bus that match any of them.
std::vector<CameraDescription> findAll() {
    std::vector<std::pair<uint16_t, uint16_t>> ids;
    for (const UsbCameraModel& model : kUsbCameraModels) ids.emplace_back(model.vendorId, model.productId);
    return UsbInterface::findUsbCameras(ids);
}

// Exit codes tell the failures apart: 2 means no camera has this serial, 3 that open failed or
// there is no endpoint, 4 that the start write failed, 5 a submit failure, 6 a transfer ending
// other than completed or timed out, and 7 too few events by the 20 s deadline.
int stream(const std::string& serial, uint64_t minEvents) {
    for (const CameraDescription& description : findAll()) {
        if (description.serial_number != serial) continue;
        auto usb = UsbInterface::createUsbInterface(description);
        if (!usb || !usb->open() || usb->getEpCommAddress().empty()) return 3;
        const uint8_t endpoint = usb->getEpCommAddress()[0];
        // The same register write the model test uses to start the stream; the matching stop value
        // is written after the loop.
        if (!usb->writeRegister(0x2C, 0x0022C724)) return 4;

        EVT3Decoder decoder(1280, 720);
        uint64_t events = 0;
        decoder.eventCallback = [&](Event2D* first, Event2D* last) { events += static_cast<uint64_t>(last - first); };
        auto handle = usb->createAsyncBulkHandle();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (events < minEvents && std::chrono::steady_clock::now() < deadline) {
            // Each round submits a fresh 1 MiB buffer with a timeout of 200. A timed-out transfer
            // is accepted, so a slow stream keeps looping until the deadline.
            handle->prepare(usb.get(), std::make_shared<std::vector<uint8_t>>(1 << 20), endpoint, 200);
            if (!handle->submit(usb.get())) return 5;
            handle->waitCompletion(usb.get());
            if (handle->status() != TransferStatus::Completed && handle->status() != TransferStatus::TimedOut) return 6;
            auto data = handle->getBuffer();
            // Each decoded batch of events adds its size to the count through eventCallback.
            decoder.decode(*data);
        }
        usb->writeRegister(0x2C, 0x0022C324);
        std::printf("events %llu\n", static_cast<unsigned long long>(events));
        return events >= minEvents ? 0 : 7;
    }
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "list") {
        // One line per camera, with fields split by '|' and ids as four hex digits; the program
        // test matches these lines exactly.
        for (const CameraDescription& c : findAll())
            std::printf("camera %s|%s|%s|%04x:%04x|%s\n", c.serial_number.c_str(), c.product_name.c_str(),
                        c.manufacturer.c_str(), c.vendor_id, c.product_id, c.firmware_version.c_str());
        return 0;
    }
    if (mode == "stream" && argc == 4) return stream(argv[2], std::strtoull(argv[3], nullptr, 10));
    std::fprintf(stderr, "usage: virtual_camera_probe list | stream SERIAL MIN_EVENTS\n");
    // Status 64 for any other command line.
    return 64;
}
