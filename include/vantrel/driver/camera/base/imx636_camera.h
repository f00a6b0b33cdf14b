#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "vantrel/driver/camera/base/event_camera.h"
#include "vantrel/hal/common/usb_camera_ids.h"

namespace vantrel {

// The camera for USB devices built on the Sony IMX636/IMX646 sensor: init()
// assembles transport, register controller, sensor, data pipeline (USB source
// and EVT 3.0 decoder) and, last, the tool set.
class Imx636Camera : public EventCamera {
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 720;
    // Buffers of the USB source: bytes per transfer and transfers in flight.
    static constexpr unsigned int kTransferBytes = 1048576;
    static constexpr unsigned char kTransfersInFlight = 10;

    Imx636Camera(CameraDescription description);

    // Opens the camera described and brings the sensor up (at least 2.5 s).
    // True at once when inited. False, with the reason logged, when the device
    // is not found, cannot be opened, is not connected after opening, has no
    // event data endpoint, or the description is not a USB one.
    bool init() override;
    // False without a transport (before init, after close) or once the device
    // no longer answers.
    bool isConnected() const override;
    int getWidth() override { return kWidth; }
    int getHeight() override { return kHeight; }
    RawEventStreamFormat getRawEventStreamFormat() override;

    // Whether the sensor identifies as an IMX636 (register 0x14) that is not
    // in an error state (register 0xF128 bits 1..0 clear). False without a
    // transport that can read registers.
    bool checkSensor();
};

// A device class: an IMX636 camera known by the USB identifiers of one row of
// the camera table (kUsbCameraModels). Device classes add no behaviour; the
// camera service picks one by these constants.
template <std::size_t Row>
class Imx636DeviceClass : public Imx636Camera {
public:
    static constexpr uint16_t product_id = kUsbCameraModels[Row].productId;
    static constexpr uint16_t vendor_id = kUsbCameraModels[Row].vendorId;
    static constexpr InterfaceType interface_type = USB;

    Imx636DeviceClass(CameraDescription description) : Imx636Camera(std::move(description)) {}
};

}  // namespace vantrel
