#pragma once

#include <memory>

#include "vantrel/base/define/types.h"
#include "vantrel/hal/common/usb_device.h"

namespace vantrel {

// Result of probing one device for its camera description.
enum class UsbProbeResult {
    Described,  // the description is filled in
    Unopened,   // the device could not be opened now (busy, no access, gone): a later try may work
    Refused,    // the device opened but is not a camera that tells its serial number
};

// Opens a supported camera briefly, reads its serial number, product and
// manufacturer strings and, for models that report it, its firmware version,
// and closes it again. The device is closed on return whatever the result.
UsbProbeResult probeUsbCamera(const std::shared_ptr<UsbDevice>& device, CameraDescription& description);

}  // namespace vantrel
