#include "udev_rules.h"

#include <cstdio>

#include "vantrel/hal/common/usb_camera_ids.h"

namespace vantrel::packaging {

std::string cameraUdevRules() {
    std::string rules =
        "# Vantrel event cameras: members of the " + std::string(kCameraGroup) +
        " group may open them without root.\n"
        "# Written from the SDK's table of supported USB identifiers; replug a camera after installing.\n";
    for (const UsbCameraModel& model : kUsbCameraModels) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", MODE=\"0660\", "
                      "GROUP=\"%s\"\n",
                      model.vendorId, model.productId, kCameraGroup);
        rules += line;
    }
    return rules;
}

}  // namespace vantrel::packaging
