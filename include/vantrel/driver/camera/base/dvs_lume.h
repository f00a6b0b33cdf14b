#pragma once

#include <cstdint>

#include "vantrel/base/define/types.h"
#include "vantrel/driver/camera/base/imx636_camera.h"
#include "vantrel/hal/common/usb_camera_ids.h"

namespace vantrel {

// The DVSense Lume camera: an IMX636 camera known by its USB identifiers.
class DvsenseLumeCamera : public Imx636Camera {
public:
    static constexpr uint16_t product_id = kUsbCameraModels[2].productId;
    static constexpr uint16_t vendor_id = kUsbCameraModels[2].vendorId;
    static constexpr InterfaceType interface_type = USB;

    explicit DvsenseLumeCamera(CameraDescription description);
};

}  // namespace vantrel
