#pragma once

#include "vantrel/driver/camera/base/imx636_camera.h"

namespace vantrel {

// The Prophesee EVK5 camera.
class PropheseeEvk5Camera : public Imx636DeviceClass<1> {
public:
    using Imx636DeviceClass::Imx636DeviceClass;
};

}  // namespace vantrel
