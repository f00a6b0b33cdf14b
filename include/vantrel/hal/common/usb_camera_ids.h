#pragma once

#include <cstdint>

namespace vantrel {

// The supported cameras on the USB bus. Discovery, the camera classes and the
// virtual camera all read their identifiers from this one table.
struct UsbCameraModel {
    const char* name;  // short model name, as the virtual camera's command line spells it
    uint16_t vendorId;
    uint16_t productId;
    bool reportsFirmwareVersion;  // discovery asks these models for their firmware version
};

inline constexpr UsbCameraModel kUsbCameraModels[] = {
    {"evk4", 0x04B4, 0x00F5, false},
    {"evk5", 0x04B4, 0x00C4, false},
    {"lume", 0x04B5, 0x0001, false},
    {"rdk3", 0x04B4, 0x00F4, true},
    {"stratox1", 0x04B4, 0x0101, true},
};

// The table row for a vendor/product pair, or null.
inline const UsbCameraModel* findUsbCameraModel(uint16_t vendorId, uint16_t productId) {
    for (const UsbCameraModel& model : kUsbCameraModels)
        if (model.vendorId == vendorId && model.productId == productId) return &model;
    return nullptr;
}

}  // namespace vantrel
