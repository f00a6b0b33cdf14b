/*
 * A camera model that is brought up exactly as Imx636Camera does, adding nothing.
 */
#include "vantrel/driver/camera/base/prophesee_evk5.h"

#include <utility>

namespace vantrel {

PropheseeEvk5Camera::PropheseeEvk5Camera(CameraDescription description) : Imx636Camera(std::move(description)) {}

}  // namespace vantrel
