/*
 * Builds the text of a udev rules file granting the camera group access to each supported USB
 * camera, and of a package post-install script that reloads the rules and replays a change event
 * per camera; both loop over one identifier table.
 */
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
        // %04x gives four zero-padded lowercase hex digits, the form of udev's idVendor and
        // idProduct attributes.
        std::snprintf(line, sizeof line,
                      "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", MODE=\"0660\", "
                      "GROUP=\"%s\"\n",
                      model.vendorId, model.productId, kCameraGroup);
        rules += line;
    }
    return rules;
}

std::string packagePostinst() {
    // set -e would stop the script on a failing udevadm call, so each call ends in || true.
    std::string script =
        "#!/bin/sh\n"
        "# Applies the cameras' udev rule to cameras plugged in already, where udev runs.\n"
        "# Written from the SDK's table of supported USB identifiers: only those cameras get an event.\n"
        "set -e\n"
        "if [ \"$1\" = configure ] && [ -d /run/udev ] && command -v udevadm >/dev/null 2>&1; then\n"
        "    udevadm control --reload-rules || true\n";
    for (const UsbCameraModel& model : kUsbCameraModels) {
        char line[200];
        // One trigger per identifier pair, so only supported cameras get the change event.
        std::snprintf(line, sizeof line,
                      "    udevadm trigger --action=change --subsystem-match=usb --attr-match=idVendor=%04x "
                      "--attr-match=idProduct=%04x || true\n",
                      model.vendorId, model.productId);
        script += line;
    }
    script +=
        "fi\n"
        "exit 0\n";
    return script;
}

}  // namespace vantrel::packaging
