/*
 * A camera model that is brought up exactly as Imx636Camera does, adding nothing.
 */
#include "vantrel/driver/camera/base/prophesee_rdk3.h"

#include <utility>

namespace vantrel {

PropheseeRdk3Camera::PropheseeRdk3Camera(CameraDescription description) : Imx636Camera(std::move(description)) {}

}  // namespace vantrel
