/*
 * A camera type built exactly as an Imx636Camera from its description.
 */
#include "vantrel/driver/camera/base/dvs_lume.h"

#include <utility>

namespace vantrel {

DvsenseLumeCamera::DvsenseLumeCamera(CameraDescription description) : Imx636Camera(std::move(description)) {}

}  // namespace vantrel
