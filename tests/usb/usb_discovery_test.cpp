// Discovery and identification of cameras on a bus of virtual cameras.

#include <gmock/gmock.h>
#include <algorithm>
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/virtual_camera_testbed.h"
#include "vantrel/hal/common/usb_camera_ids.h"

namespace vantrel {
namespace {

using emulator::modelConfig;
using emulator::serialNumber;
using emulator::serialText;
using test::FrameFault;
using test::LogCapture;
using test::VirtualCameraTestbed;

// Gathers the vendor and product ids of every entry in kUsbCameraModels, so a search with this
// list covers each known model.
std::vector<std::pair<uint16_t, uint16_t>> allModels() {
    std::vector<std::pair<uint16_t, uint16_t>> ids;
    for (const UsbCameraModel& model : kUsbCameraModels) ids.emplace_back(model.vendorId, model.productId);
    return ids;
}

// Serial numbers of the cameras found, sorted: discovery lists them in libusb's order, not the bus's.
std::vector<std::string> serials(const std::vector<CameraDescription>& cameras) {
    std::vector<std::string> result;
    for (const CameraDescription& camera : cameras) result.push_back(camera.serial_number);
    std::sort(result.begin(), result.end());
    return result;
}

// Returns a pointer into the given vector, valid only while that vector lives, or null when no
// camera has the serial.
const CameraDescription* findSerial(const std::vector<CameraDescription>& cameras, const std::string& serial) {
    for (const CameraDescription& camera : cameras)
        if (camera.serial_number == serial) return &camera;
    return nullptr;
}

// Counts only control frames, leaving endpoint-0 and other requests out, so register traffic sent
// through frames can be traced to one camera; each request adds its bool, 0 or 1.
uint64_t frameRequests(const test::VirtualCamera& camera) {
    uint64_t count = 0;
    for (const auto& request : camera.requests()) count += request.kind == emulator::DeviceRequest::ControlFrame;
    return count;
}

TEST(UsbDiscovery, NoIdsMeansNoBusAccess) {
    VirtualCameraTestbed testbed;
    auto camera = testbed.addCamera("evk4", "VTL-EVK4-00001");
    // An empty id list returns no camera and sends the bus nothing, as the zero request count
    // shows.
    EXPECT_TRUE(UsbInterface::findUsbCameras({}).empty());
    EXPECT_EQ(camera->requestCount(), 0u);
}

TEST(UsbDiscovery, ListsEveryModelWithItsIdentity) {
    struct Expected {
        const char* model;
        const char* serial;
        const char* product;
        const char* manufacturer;
        uint16_t vendorId;
        uint16_t productId;
        const char* firmware;
    };
    // Only rdk3 and stratox1 report a firmware version in their descriptions, though every camera
    // below is given one.
    const Expected expected[] = {
        {"evk4", "VTL-EVK4-00001", "EVK4", "Prophesee", 0x04B4, 0x00F5, ""},
        {"evk5", "VTL-EVK5-00002", "EVK5", "Prophesee", 0x04B4, 0x00C4, ""},
        {"lume", "VTL-LUME-00003", "Lume", "DVSense", 0x04B5, 0x0001, ""},
        {"rdk3", "VTL-RDK3-00004", "RDK3", "Prophesee", 0x04B4, 0x00F4, "2.10.5"},
        {"stratox1", "VTL-STRX-00005", "StratoX1", "Vantrel", 0x04B4, 0x0101, "3.0.17"},
    };
    VirtualCameraTestbed testbed;
    for (const Expected& e : expected) {
        auto camera = testbed.addCamera(e.model, e.serial);
        // The expected strings read the low three bytes as decimal parts: 0x00020A05 gives 2.10.5
        // and 0xFF030011 gives 3.0.17, with the top byte in neither.
        camera->setFirmwareVersion(e.model == std::string("stratox1") ? 0xFF030011 : 0x00020A05);
    }

    const std::vector<CameraDescription> cameras = UsbInterface::findUsbCameras(allModels());
    // Each camera on the bus appears exactly once.
    ASSERT_EQ(cameras.size(), std::size(expected));
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.model);
        const CameraDescription* camera = findSerial(cameras, e.serial);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->product_name, e.product);
        EXPECT_EQ(camera->manufacturer, e.manufacturer);
        EXPECT_EQ(camera->vendor_id, e.vendorId);
        EXPECT_EQ(camera->product_id, e.productId);
        EXPECT_EQ(camera->interface_type, USB);
        EXPECT_EQ(camera->firmware_version, e.firmware);
    }
    // One model asked alone.
    const auto rdk3 = UsbInterface::findUsbCamera(0x04B4, 0x00F4);
    EXPECT_EQ(serials(rdk3), std::vector<std::string>{"VTL-RDK3-00004"});
}

TEST(UsbDiscovery, SerialAnswersAsTextOrNumber) {
    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        const char* serial;
    };
    std::vector<uint8_t> nineWithNul = {'A', 'B', 'C', 0, 'E', 'F', 'G', 'H', 'I'};
    // A serial of exactly eight bytes, or nine with a NUL among them, is read as a little-endian
    // number from its first eight bytes. It is printed in lowercase hex of at least eight digits:
    // "ABCDEFGH" is bytes 0x41 to 0x48, so it prints 4847464544434241. The number 0x1A2B pads to
    // 00001a2b, and longer printable text is kept as text.
    const Case cases[] = {
        {"text", serialText("VTL0000000042"), "VTL0000000042"},
        {"sixteen printable bytes", serialText("0123456789ABCDEF"), "0123456789ABCDEF"},
        {"small number", serialNumber(0x1A2B), "00001a2b"},
        {"wide number", serialNumber(0x123456789AULL), "123456789a"},
        {"largest number", serialNumber(~0ULL), "ffffffffffffffff"},
        {"eight printable bytes are a number", serialText("ABCDEFGH"), "4847464544434241"},
        {"nine bytes with a NUL", nineWithNul, "4847464500434241"},
        {"long text", serialText(std::string(1000, 'S')), nullptr},
    };
    VirtualCameraTestbed testbed;
    // All cases sit on one bus as evk5 cameras, so one search must list each of them.
    for (const Case& c : cases) testbed.addCamera(modelConfig("evk5", c.payload));

    const std::vector<CameraDescription> cameras = UsbInterface::findUsbCamera(0x04B4, 0x00C4);
    ASSERT_EQ(cameras.size(), std::size(cases));
    for (const Case& c : cases) {
        // A null serial means the expected serial is the 1000-character text itself.
        const std::string expected = c.serial ? c.serial : std::string(1000, 'S');
        EXPECT_NE(findSerial(cameras, expected), nullptr) << c.name;
    }
}

TEST(UsbDiscovery, OtherProductsAreNotListed) {
    VirtualCameraTestbed testbed;
    auto other = modelConfig("evk4", serialText("NOT-A-CAMERA-1"));
    other.productId = 0x1234;
    testbed.addCamera(other);
    auto foreignVendor = modelConfig("evk4", serialText("NOT-A-CAMERA-2"));
    foreignVendor.vendorId = 0x04B5;  // the Lume's vendor with an EVK4 product id
    testbed.addCamera(foreignVendor);
    testbed.addCamera("lume", "VTL-LUME-00001");

    // Matching takes the vendor and product id together: both the unknown product id and the EVK4
    // product id under the Lume's vendor are left out.
    EXPECT_EQ(serials(UsbInterface::findUsbCameras(allModels())), std::vector<std::string>{"VTL-LUME-00001"});
}

// One camera that does not tell its serial number must not hide the others.
TEST(UsbDiscovery, CameraWithoutSerialIsSkipped) {
    struct Case {
        const char* name;
        FrameFault fault;
        std::vector<uint8_t> payload;
    };
    // The first four faults spoil the frame itself, so the payload is never used. The last two
    // send a valid frame whose serial payload is five bytes or nothing.
    const Case cases[] = {
        {"empty answer", FrameFault::Empty, serialText("IGNORED-SERIAL")},
        {"failed command", FrameFault::Failed, serialText("IGNORED-SERIAL")},
        {"not implemented", FrameFault::NotImplemented, serialText("IGNORED-SERIAL")},
        {"cut header", FrameFault::ShortHeader, serialText("IGNORED-SERIAL")},
        {"too short for a number", FrameFault::None, serialText("SN123")},
        {"nothing in the payload", FrameFault::None, {}},
    };
    // Each case gets a fresh bus with the faulty camera between two good ones, and both good ones
    // must still be listed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualCameraTestbed testbed;
        testbed.addCamera("evk4", "VTL-EVK4-00001");
        auto faulty = testbed.addCamera(modelConfig("evk4", c.payload));
        faulty->setFrameFault(CTRL_PROP_SERIAL, c.fault);
        testbed.addCamera("evk4", "VTL-EVK4-00003");

        LogCapture log;
        const auto cameras = UsbInterface::findUsbCamera(0x04B4, 0x00F5);
        EXPECT_EQ(serials(cameras), (std::vector<std::string>{"VTL-EVK4-00001", "VTL-EVK4-00003"}));
        EXPECT_TRUE(log.contains("reports no serial number; skipped")) << log.text();
        // The skip is logged at error level, which the " ERR|" marker shows.
        EXPECT_THAT(log.text(), testing::HasSubstr(" ERR|"));
    }
}

// The camera answers nothing at all: discovery waits out the answer time-out once.
TEST(UsbDiscovery, SilentCameraIsSkippedAfterTheTimeout) {
    VirtualCameraTestbed testbed;
    auto silent = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    // Silent means no answer at all, so the serial read waits for the libusb time-out before
    // discovery moves on.
    silent->setFrameFault(CTRL_PROP_SERIAL, FrameFault::Silent);
    testbed.addCamera("rdk3", "VTL-RDK3-00002");

    LogCapture log;
    EXPECT_EQ(serials(UsbInterface::findUsbCamera(0x04B4, 0x00F4)), std::vector<std::string>{"VTL-RDK3-00002"});
    EXPECT_TRUE(log.contains("getSerial: bulk recv failed: LIBUSB_ERROR_TIMEOUT")) << log.text();
}

TEST(UsbDiscovery, CameraHeldByAnotherProgramIsSkipped) {
    VirtualCameraTestbed testbed;
    auto held = testbed.addCamera("evk4", "VTL-EVK4-00001");
    auto free = testbed.addCamera("evk4", "VTL-EVK4-00002");
    auto elsewhere = testbed.addCamera("evk4", "VTL-EVK4-00003");
    // The third camera's interface 0 is held by another process, so it is left out of every search
    // below.
    elsewhere->setHeldByOtherProcess(0, true);

    // This process holds the first camera through its own open file.
    auto usb = testbed.openInterface(held);
    ASSERT_TRUE(usb);
    EXPECT_EQ(serials(UsbInterface::findUsbCamera(0x04B4, 0x00F5)), std::vector<std::string>{"VTL-EVK4-00002"});

    // Released, it is listed again.
    usb->close();
    EXPECT_EQ(serials(UsbInterface::findUsbCamera(0x04B4, 0x00F5)),
              (std::vector<std::string>{"VTL-EVK4-00001", "VTL-EVK4-00002"}));
    (void)free;
}

TEST(UsbDiscovery, IsBusy) {
    VirtualCameraTestbed testbed;
    auto camera = testbed.addCamera("evk4", "VTL-EVK4-00001");
    auto elsewhere = testbed.addCamera("evk4", "VTL-EVK4-00002");
    elsewhere->setHeldByOtherProcess(0, true);

    {
        LogCapture log;
        // A null device counts as busy and is logged as such.
        EXPECT_TRUE(UsbInterface::isBusy(nullptr));
        EXPECT_TRUE(log.contains("Camera interface is busy"));
    }
    auto device = testbed.findDevice(camera);
    ASSERT_TRUE(device);
    {
        LogCapture log;
        EXPECT_TRUE(UsbInterface::isBusy(device)) << "a closed device counts as busy";
        EXPECT_TRUE(log.contains("Camera interface is busy"));
    }
    ASSERT_EQ(device->open(), 0);
    // Once this process has opened the device, its own check does not find it busy.
    EXPECT_FALSE(UsbInterface::isBusy(device));
    // The check must leave this process's claim in place: another program still cannot take the camera.
    auto competitor = testbed.findDevice(camera);
    {
        LogCapture log;
        EXPECT_EQ(competitor->open(), LIBUSB_ERROR_BUSY);
        // The failure is logged from the interface claim, the step at which an open by another
        // program fails.
        EXPECT_TRUE(log.contains("libusb_claim_interface failed: LIBUSB_ERROR_BUSY")) << log.text();
    }

    auto heldDevice = testbed.findDevice(elsewhere);
    LogCapture log;
    // A device another process holds cannot open, and isBusy reports it as busy.
    EXPECT_NE(heldDevice->open(), 0);
    EXPECT_TRUE(UsbInterface::isBusy(heldDevice));
    EXPECT_TRUE(log.contains("Camera interface is busy"));
}

TEST(UsbDiscovery, CreateUsbInterfacePicksTheCameraBySerial) {
    VirtualCameraTestbed testbed;
    auto first = testbed.addCamera("stratox1", "VTL-STRX-00001");
    auto second = testbed.addCamera("stratox1", "VTL-STRX-00002");

    CameraDescription wanted = VirtualCameraTestbed::describe(*second);
    wanted.firmware_version = "9.9.9";  // not part of the match
    // createUsbInterface finds the camera by serial and, as the otherModel case below shows, also
    // needs a matching product id.
    std::shared_ptr<UsbInterface> usb = UsbInterface::createUsbInterface(wanted);
    ASSERT_TRUE(usb);
    EXPECT_FALSE(usb->isOpen()) << "the camera opens its transport itself";
    const CameraDescription& description = usb->getDescription();
    EXPECT_EQ(description.serial_number, "VTL-STRX-00002");
    EXPECT_EQ(description.product_name, "StratoX1");
    EXPECT_EQ(description.manufacturer, "Vantrel");
    EXPECT_EQ(description.vendor_id, 0x04B4);
    EXPECT_EQ(description.product_id, 0x0101);
    // The description is not copied from the request: its firmware version comes back empty
    // instead of 9.9.9.
    EXPECT_EQ(description.firmware_version, "");

    // Register traffic goes to the camera chosen, not to the other one.
    ASSERT_TRUE(usb->open());
    const uint64_t firstBefore = frameRequests(*first);
    ASSERT_TRUE(usb->writeRegister(0x9000, 0x200));
    EXPECT_EQ(second->registers().peek(0x9000), 0x200u);
    // The first camera's control-frame count stays the same, so the write went only to the second.
    EXPECT_EQ(frameRequests(*first), firstBefore);

    CameraDescription unknown = wanted;
    unknown.serial_number = "VTL-STRX-99999";
    // An unknown serial gives null from both creators, and a known serial under another product id
    // gives null too.
    EXPECT_EQ(UsbInterface::createUsbInterface(unknown), nullptr);
    EXPECT_EQ(UsbInterface::createUsbFusionInterface(unknown), nullptr);
    CameraDescription otherModel = wanted;
    otherModel.product_id = 0x00F5;
    EXPECT_EQ(UsbInterface::createUsbInterface(otherModel), nullptr);
    // The fusion creator accepts the first camera's own description.
    EXPECT_TRUE(UsbInterface::createUsbFusionInterface(VirtualCameraTestbed::describe(*first)));
}

TEST(UsbDiscovery, InterfaceFromADescriptionAloneCannotOpen) {
    CameraDescription description;
    description.serial_number = "VTL-EVK4-00001";
    // Built from a description alone, the interface has no device handle, so open fails and names
    // the null handle in the log.
    UsbInterface usb(description);
    EXPECT_EQ(usb.getDescription().serial_number, "VTL-EVK4-00001");
    LogCapture log;
    EXPECT_FALSE(usb.open());
    EXPECT_TRUE(log.contains("UsbInterface: usb_handle_ is null"));
}

TEST(UsbDiscovery, UnpluggedCameraDisappearsAndReturns) {
    VirtualCameraTestbed testbed;
    auto first = testbed.addCamera("evk4", "VTL-EVK4-00001");
    testbed.addCamera("lume", "VTL-LUME-00002");
    // An unplugged camera drops out of discovery; plugged back in, it is listed again with the
    // same serial.
    testbed.unplug(first);
    EXPECT_EQ(serials(UsbInterface::findUsbCameras(allModels())), std::vector<std::string>{"VTL-LUME-00002"});
    testbed.plug(first);
    EXPECT_EQ(serials(UsbInterface::findUsbCameras(allModels())),
              (std::vector<std::string>{"VTL-EVK4-00001", "VTL-LUME-00002"}));
}

}  // namespace
}  // namespace vantrel
