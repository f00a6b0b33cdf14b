#pragma once

#include "vantrel/driver/camera/base/imx636_camera.h"

namespace vantrel {

// The Prophesee RDK3 camera.
class PropheseeRdk3Camera : public Imx636DeviceClass<3> {
public:
    using Imx636DeviceClass::Imx636DeviceClass;
};

}  // namespace vantrel
