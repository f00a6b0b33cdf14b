/*
 * A camera model that is brought up exactly as Imx636Camera does, adding nothing.
 */
#include "vantrel/driver/camera/base/prophesee_evk4.h"

#include <utility>

namespace vantrel {

PropheseeEvk4Camera::PropheseeEvk4Camera(CameraDescription description) : Imx636Camera(std::move(description)) {}

}  // namespace vantrel
