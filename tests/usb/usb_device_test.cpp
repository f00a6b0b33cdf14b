// UsbDevice: finding the vendor interface in any endpoint layout, kernel
// drivers, and the endpoint-0 register helpers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/virtual_camera_testbed.h"

namespace vantrel {
namespace {

using emulator::EndpointLayout;
using emulator::InterfaceLayout;
using emulator::kEndpointBulk;
using emulator::kEndpointInterrupt;
using test::LogCapture;
using test::VirtualCameraTestbed;

// Defaults to class 0xFF and subclass 0x19, the pair the detection accepts; the cases that change
// either one expect no interface to be found.
InterfaceLayout interface(uint8_t number, uint8_t alternate, std::vector<EndpointLayout> endpoints,
                          uint8_t subclass = 0x19, uint8_t interfaceClass = 0xFF) {
    InterfaceLayout layout;
    layout.number = number;
    layout.alternate = alternate;
    layout.interfaceClass = interfaceClass;
    layout.subclass = subclass;
    layout.endpoints = std::move(endpoints);
    return layout;
}

// in() sets the direction bit 0x80 that USB uses for IN endpoints and is bulk unless told
// otherwise; out() keeps the address as given and is always bulk.
EndpointLayout in(uint8_t address, uint8_t type = kEndpointBulk) { return {static_cast<uint8_t>(0x80 | address), type}; }
EndpointLayout out(uint8_t address) { return {address, kEndpointBulk}; }

// Zero endpoints and an empty stream list mean that no vendor interface was found.
struct LayoutCase {
    const char* name;
    std::vector<InterfaceLayout> interfaces;
    uint8_t interfaceNumber;
    uint8_t ctrlIn;
    uint8_t ctrlOut;
    std::vector<uint8_t> streams;
};

TEST(UsbDeviceInterface, FindsTheVendorInterfaceInOddLayouts) {
    // The layout must begin bulk IN, bulk OUT, bulk IN. A fourth bulk IN endpoint becomes a second
    // stream only when the first alternate setting of that interface lists exactly four endpoints,
    // so five endpoints keep one stream. With two matching interfaces, the last supplies the
    // number and control endpoints, while the stream list gathers the data endpoints of both.
    const LayoutCase cases[] = {
        {"three endpoints", {interface(0, 0, {in(1), out(1), in(2)})}, 0, 0x81, 0x01, {0x82}},
        {"four endpoints", {interface(0, 0, {in(1), out(1), in(2), in(3)})}, 0, 0x81, 0x01, {0x82, 0x83}},
        {"fourth endpoint is not bulk IN", {interface(0, 0, {in(1), out(1), in(2), out(3)})}, 0, 0x81, 0x01, {0x82}},
        {"five endpoints", {interface(0, 0, {in(1), out(1), in(2), in(3), in(4)})}, 0, 0x81, 0x01, {0x82}},
        {"two endpoints", {interface(0, 0, {in(1), out(1)})}, 0, 0, 0, {}},
        {"no endpoints", {interface(0, 0, {})}, 0, 0, 0, {}},
        {"wrong order", {interface(0, 0, {out(1), in(1), in(2)})}, 0, 0, 0, {}},
        {"data endpoint is interrupt", {interface(0, 0, {in(1), out(1), in(2, kEndpointInterrupt)})}, 0, 0, 0, {}},
        {"other subclass", {interface(0, 0, {in(1), out(1), in(2)}, 0x18)}, 0, 0, 0, {}},
        {"other class", {interface(0, 0, {in(1), out(1), in(2)}, 0x19, 0x0E)}, 0, 0, 0, {}},
        {"second alternate setting",
         {interface(0, 0, {in(5)}, 0x19, 0x0E), interface(0, 1, {in(1), out(1), in(2), in(3)})},
         0, 0x81, 0x01, {0x82}},
        {"first alternate declares four",
         {interface(0, 0, {in(5), in(6), in(7), in(8)}, 0x00), interface(0, 1, {in(1), out(1), in(2), in(3)})},
         0, 0x81, 0x01, {0x82, 0x83}},
        {"vendor interface is number 1",
         {interface(0, 0, {}, 0x00, 0x0E), interface(1, 0, {in(1), out(1), in(2)})},
         1, 0x81, 0x01, {0x82}},
        {"two vendor interfaces",
         {interface(0, 0, {in(1), out(1), in(2)}), interface(1, 0, {in(3), out(3), in(4)})},
         1, 0x83, 0x03, {0x82, 0x84}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCameraTestbed testbed;
        auto config = emulator::modelConfig("evk4", emulator::serialText("VTL-EVK4-00001"));
        // Replaces the model's own interface list with the layout under test.
        config.interfaces = c.interfaces;
        auto camera = testbed.addCamera(config);
        auto device = testbed.findDevice(camera);
        ASSERT_TRUE(device);
        ASSERT_EQ(device->open(), 0);
        // initInterface returns a non-negative result even when no layout matches; only the info
        // fields tell the cases apart.
        EXPECT_GE(device->initInterface(), 0);
        const UsbDeviceInfo* info = device->getInfo();
        EXPECT_EQ(info->interfaceNumber, c.interfaceNumber);
        EXPECT_EQ(info->ctrlInEndpoint, c.ctrlIn);
        EXPECT_EQ(info->ctrlOutEndpoint, c.ctrlOut);
        EXPECT_EQ(info->streamEndpoints, c.streams);

        // Without control endpoints no frame goes out, and nothing breaks.
        auto usb = std::make_shared<UsbInterface>(device);
        uint32_t value = 0;
        LogCapture log;
        // Only layouts without a control IN endpoint run these checks: the register read fails and
        // getSerial returns an empty string.
        if (c.ctrlIn == 0) {
            EXPECT_FALSE(usb->readRegister(0x14, value));
            EXPECT_EQ(UsbInterface::getSerial(device, 0, 0), "");
        }
        // close clears what initInterface found, so a later open starts from zero.
        device->close();
        EXPECT_EQ(info->interfaceNumber, 0);
        EXPECT_EQ(info->ctrlInEndpoint, 0);
        EXPECT_TRUE(info->streamEndpoints.empty());
    }
}

// The log shows the driver detached from interface 0 by the end of open, and from interface 2, the
// vendor one, by the end of initInterface. The 245 in the log lines is product id 0x00F5 in
// decimal.
TEST(UsbDeviceInterface, KernelDriversAreDetached) {
    VirtualCameraTestbed testbed;
    auto config = emulator::modelConfig("evk4", emulator::serialText("VTL-EVK4-00001"));
    config.interfaces = {interface(0, 0, {}, 0x00, 0x0E), interface(2, 0, {in(1), out(1), in(2)})};
    auto camera = testbed.addCamera(config);
    camera->setKernelDriverBound(0, true);
    camera->setKernelDriverBound(2, true);

    auto device = testbed.findDevice(camera);
    LogCapture log;
    ASSERT_EQ(device->open(), 0) << log.text();
    EXPECT_TRUE(log.contains("Kernel Driver Active on interface 0 of 245"));
    EXPECT_TRUE(log.contains("Kernel Driver Detached from interface 0 of 245"));
    EXPECT_EQ(device->initInterface(), 0);
    EXPECT_TRUE(log.contains("Kernel Driver Active on interface 2 of 245"));
    EXPECT_TRUE(log.contains("Kernel Driver Detached from interface 2 of 245"));
    EXPECT_FALSE(camera->kernelDriverBound(0));
    EXPECT_FALSE(camera->kernelDriverBound(2));
    EXPECT_EQ(device->getInfo()->interfaceNumber, 2);
    // This file now holds both interfaces: a second opener cannot have them.
    camera->setKernelDriverBound(0, false);
    auto other = testbed.findDevice(camera);
    // Unbinding interface 0's driver removes the only other obstacle, so BUSY here comes from the
    // first device's claims.
    EXPECT_EQ(other->open(), LIBUSB_ERROR_BUSY);
}

TEST(UsbDeviceInterface, OpenTwiceDoesNothing) {
    VirtualCameraTestbed testbed;
    auto camera = testbed.addCamera("evk4", "VTL-EVK4-00001");
    auto device = testbed.findDevice(camera);
    ASSERT_EQ(device->open(), 0);
    libusb_device_handle* handle = device->handle();
    const uint64_t requests = camera->requestCount();
    // A second open returns 0 at once: the handle stays the same and the camera sees no new
    // request.
    EXPECT_EQ(device->open(), 0);
    EXPECT_EQ(device->handle(), handle);
    EXPECT_EQ(camera->requestCount(), requests);
    EXPECT_GE(device->checkConnectionStatus(), 0);
}

TEST(UsbDeviceInterface, ClosedDeviceRefusesWithoutReachingLibusb) {
    VirtualCameraTestbed testbed;
    auto camera = testbed.addCamera("evk4", "VTL-EVK4-00001");
    auto device = testbed.findDevice(camera);
    LogCapture log;
    // Each call on a device never opened fails with its own failure value: -1, a negative code, an
    // empty string or 0xFFFFFFFF. The request count of zero at the end shows that none of them
    // reached the camera.
    EXPECT_EQ(device->claimInterface(0), -1);
    EXPECT_EQ(device->releaseInterface(0), -1);
    EXPECT_EQ(device->kernelDriverActive(0), -1);
    EXPECT_EQ(device->detachKernelDriver(0), -1);
    EXPECT_LT(device->setInterfaceAlt(0, 0), 0);
    EXPECT_LT(device->clearHalt(0x82), 0);
    EXPECT_LT(device->controlTransfer(0xC0, 0xA0, 0, 0, nullptr, 0, 100), 0);
    int transferred = 0;
    EXPECT_LT(device->bulkTransfer(0x81, nullptr, 0, &transferred, 100), 0);
    EXPECT_EQ(device->getStringDescriptor(1), "");
    EXPECT_EQ(device->controlReadRegister16bits(0xA0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(device->controlReadRegister32bits(0xA0, 0, false), 0xFFFFFFFFu);
    EXPECT_LT(device->submitTransfer(nullptr), 0);
    EXPECT_LT(device->initInterface(), 0);
    EXPECT_TRUE(log.contains("USB not open."));
    EXPECT_EQ(camera->requestCount(), 0u);
}

TEST(UsbDeviceRegisters, EndpointZeroReadHelpers) {
    VirtualCameraTestbed testbed;
    auto camera = testbed.addCamera("evk4", "VTL-EVK4-00001");
    auto device = testbed.findDevice(camera);
    ASSERT_EQ(device->open(), 0);
    camera->registers().poke(0x1234, 0x04030201);
    camera->registers().poke(0x1238, 0x08070605);
    // 0x1234 holds 0x04030201, so the 16-bit read gives 0x0403. The 32-bit read with false gives
    // the stored word; with true it gives the word poked at 0x1238 with its bytes reversed,
    // 0x05060708.
    EXPECT_EQ(device->controlReadRegister16bits(0xA0, 0x1234), 0x0403u);
    // Only the low 16 address bits are sent, so 0xFFFF1234 reads the same as 0x1234.
    EXPECT_EQ(device->controlReadRegister16bits(0xA0, 0xFFFF1234), 0x0403u) << "16 address bits travel";
    EXPECT_EQ(device->controlReadRegister32bits(0xA0, 0x1234, false), 0x04030201u);
    EXPECT_EQ(device->controlReadRegister32bits(0xA0, 0x1234, true), 0x05060708u);

    const auto reads = camera->requests();
    EXPECT_EQ(reads.back().setup.index, 0) << "the high half of the address goes in the index";
    // 0x00071234 has 7 as its high half, so the index field becomes 7.
    device->controlReadRegister32bits(0xA0, 0x00071234, false);
    EXPECT_EQ(camera->requests().back().setup.index, 7);

    LogCapture log;
    // The camera stalls request code 0x55, and the read returns the failure value after logging
    // the libusb error.
    EXPECT_EQ(device->controlReadRegister16bits(0x55, 0), 0xFFFFFFFFu);
    EXPECT_TRUE(log.contains("Error in control transfer: LIBUSB_ERROR_PIPE"));
    // A reply shorter than the bytes read is a failure, not a value made of zeros.
    camera->setCalibration({1, 2});
    EXPECT_EQ(device->controlReadRegister16bits(0xA2, 0), 0xFFFFFFFFu);
    camera->setCalibration({1, 2, 3, 4, 5});
    // Five calibration bytes cover a four-byte read, where 01 02 03 04 gives 0x04030201 lowest
    // byte first. They do not cover the read with true, which needs more than five bytes and
    // fails.
    EXPECT_EQ(device->controlReadRegister32bits(0xA2, 0, false), 0x04030201u);
    EXPECT_EQ(device->controlReadRegister32bits(0xA2, 0, true), 0xFFFFFFFFu);
}

TEST(UsbDeviceStrings, DescriptorsOfAnyLength) {
    VirtualCameraTestbed testbed;
    auto config = emulator::modelConfig("lume", emulator::serialText("VTL-LUME-00001"));
    config.product = std::string(126, 'p');
    config.manufacturer = "";
    auto camera = testbed.addCamera(config);
    auto device = testbed.findDevice(camera);
    ASSERT_EQ(device->open(), 0);
    // A 126-character product string comes back whole, and an empty manufacturer comes back as an
    // empty string.
    EXPECT_EQ(device->getStringDescriptor(2), std::string(126, 'p'));
    EXPECT_EQ(device->getStringDescriptor(1), "");
    LogCapture log;
    // Index 7 has no string, so the camera stalls and the error is logged.
    EXPECT_EQ(device->getStringDescriptor(7), "") << "no such string";
    EXPECT_TRUE(log.contains("Error in getStringDescriptor; LIBUSB_ERROR_PIPE"));
    // Index 0 is the language table in USB, not a string, and gives an empty result.
    EXPECT_EQ(device->getStringDescriptor(0), "");
}

TEST(UsbDeviceStrings, AskedInTheFirstLanguageWithNonAsciiCharactersReplaced) {
    VirtualCameraTestbed testbed;
    auto config = emulator::modelConfig("lume", emulator::serialText("VTL-LUME-00002"));
    config.manufacturer = "Cam\xC3\xA9ra";  // UTF-8 bytes go out as two code units above 0x7F
    auto camera = testbed.addCamera(config);
    auto device = testbed.findDevice(camera);
    ASSERT_EQ(device->open(), 0);
    // Each of the two bytes of the é is above 0x7F and becomes one '?'.
    EXPECT_EQ(device->getStringDescriptor(1), "Cam??ra");
    const auto requests = camera->requests();
    ASSERT_FALSE(requests.empty());
    // In the standard setup value, the high byte 3 is the string descriptor type and the low byte
    // is the index.
    EXPECT_EQ(requests.back().setup.value, 0x0301) << "string descriptor 1";
    EXPECT_EQ(requests.back().setup.index, 0x0409) << "the language the device listed first";
}

}  // namespace
}  // namespace vantrel
