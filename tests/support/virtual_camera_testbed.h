#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"
#include "vantrel/hal/common/usb_interface.h"
#include "evt3_encoder/synthetic_scene.h"
#include "virtual_camera/virtual_camera.h"
#include "virtual_camera/virtual_usb_bus.h"

namespace vantrel::test {

using emulator::FrameFault;
using emulator::VirtualCamera;
using emulator::VirtualCameraConfig;

// Virtual USB cameras for tests that run the real libusb. The test binary
// must run under the umockdev preload (vantrel_add_test(... USB)); the
// testbed then puts the cameras on this process's USB bus:
//
//   VirtualCameraTestbed testbed;
//   auto camera = testbed.addCamera("evk4", "VTL-EVK4-0001");
//   auto usb = testbed.openInterface(camera);         // an open UsbInterface
//   camera->setFrameFault(CTRL_PROP_REG_READ, FrameFault::Failed, 1);
//   EXPECT_FALSE(usb->readRegister(0x14, value));
//   testbed.unplug(camera);
//
// The camera object is the device model: its register file and access log
// (registers()), the requests it received (requests()), the events it sent
// (streamEvents(), dataTransfers(), eventsBetween()) and its faults.
// One testbed per test; cameras go away with it.
class VirtualCameraTestbed {
public:
    // Throws std::runtime_error when the process does not run under the preload.
    VirtualCameraTestbed();
    ~VirtualCameraTestbed();

    static bool available();

    // A camera of a supported model ("evk4", "evk5", "lume", "rdk3",
    // "stratox1") answering its serial number as text or as a 64-bit number.
    std::shared_ptr<VirtualCamera> addCamera(const std::string& model, const std::string& serial);
    std::shared_ptr<VirtualCamera> addCameraWithNumber(const std::string& model, uint64_t serial);
    std::shared_ptr<VirtualCamera> addCamera(VirtualCameraConfig config);

    void unplug(const std::shared_ptr<VirtualCamera>& camera) { bus_->unplug(camera); }
    void plug(const std::shared_ptr<VirtualCamera>& camera) { bus_->plug(camera); }
    // Waits (up to `timeout`) until the camera has appeared `count` times on the bus.
    bool waitForAppearances(const std::shared_ptr<VirtualCamera>& camera, unsigned count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return bus_->waitForAppearances(camera, count, timeout);
    }
    // Waits (up to `timeout`) until the camera is off the bus.
    bool waitForAbsence(const std::shared_ptr<VirtualCamera>& camera,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return bus_->waitForAbsence(camera, timeout);
    }
    emulator::VirtualUsbBus& bus() { return *bus_; }

    // The camera streams this synthetic scene whenever its sensor runs; the
    // events it sends are recorded (streamEvents(), eventsBetween()).
    static void streamScene(VirtualCamera& camera, emulator::SceneKind kind = emulator::SceneKind::MovingEdge,
                            double eventRate = 1e6, uint64_t seed = 1);

    // The description discovery would give for the camera (serial as the library prints it).
    static CameraDescription describe(const VirtualCamera& camera);
    // A transport over the camera from createUsbInterface, opened; null when that fails.
    std::shared_ptr<UsbInterface> openInterface(const std::shared_ptr<VirtualCamera>& camera);
    // The camera as a (closed) UsbDevice on a libusb context of its own; null when not on the bus.
    std::shared_ptr<UsbDevice> findDevice(const std::shared_ptr<VirtualCamera>& camera);
    // Waits until the camera has received `count` requests (any kind).
    static bool waitForRequests(const VirtualCamera& camera, size_t count,
                                std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    std::unique_ptr<emulator::VirtualUsbBus> bus_;
};

}  // namespace vantrel::test
