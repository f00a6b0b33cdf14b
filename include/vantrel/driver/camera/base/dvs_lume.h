#pragma once

#include "vantrel/driver/camera/base/imx636_camera.h"

namespace vantrel {

// The DVSense Lume camera.
class DvsenseLumeCamera : public Imx636DeviceClass<2> {
public:
    using Imx636DeviceClass::Imx636DeviceClass;
};

}  // namespace vantrel
