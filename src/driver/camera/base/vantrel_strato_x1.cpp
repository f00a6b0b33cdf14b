#include "vantrel/driver/camera/base/vantrel_strato_x1.h"

#include <utility>

namespace vantrel {

VantrelStratoX1Camera::VantrelStratoX1Camera(CameraDescription description) : Imx636Camera(std::move(description)) {}

}  // namespace vantrel
