#pragma once

#include "vantrel/driver/camera/base/imx636_camera.h"

namespace vantrel {

// The Vantrel StratoX1 camera.
class VantrelStratoX1Camera : public Imx636DeviceClass<4> {
public:
    using Imx636DeviceClass::Imx636DeviceClass;
};

}  // namespace vantrel
