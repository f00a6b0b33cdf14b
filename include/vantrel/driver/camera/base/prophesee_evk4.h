#pragma once

#include "vantrel/driver/camera/base/imx636_camera.h"

namespace vantrel {

// The Prophesee EVK4 camera.
class PropheseeEvk4Camera : public Imx636DeviceClass<0> {
public:
    using Imx636DeviceClass::Imx636DeviceClass;
};

}  // namespace vantrel
