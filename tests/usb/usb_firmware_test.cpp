// Firmware upgrade through the camera's flash updater.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <tuple>

#include "support/log_capture.h"
#include "support/virtual_camera_testbed.h"
#include "virtual_camera/flash_memory.h"

namespace vantrel {
namespace {

using emulator::DeviceRequest;
using emulator::FlashMemory;
using test::FrameFault;
using test::LogCapture;
using test::VirtualCamera;
using test::VirtualCameraTestbed;

using Report = std::tuple<std::string, unsigned int, unsigned int>;

// A valid FX3 boot image header followed by pseudo-random bytes.
std::vector<uint8_t> firmwareImage(size_t size, uint32_t seed = 7) {
    std::vector<uint8_t> image(size);
    std::mt19937 random(seed);
    for (uint8_t& byte : image) byte = static_cast<uint8_t>(random());
    if (size >= 4) {
        image[0] = 'C';
        image[1] = 'Y';
        image[3] = 0xB0;
    }
    return image;
}

bool isVendor(const DeviceRequest& request, uint8_t type, uint8_t code) {
    return request.kind == DeviceRequest::Endpoint0 && request.setup.requestType == type &&
           request.setup.request == code;
}

std::vector<DeviceRequest> requestsOf(const VirtualCamera& camera, uint8_t type, uint8_t code) {
    std::vector<DeviceRequest> found;
    for (const DeviceRequest& request : camera.requests())
        if (isVendor(request, type, code)) found.push_back(request);
    return found;
}

size_t firmwareRequests(const VirtualCamera& camera) {
    size_t count = 0;
    for (const DeviceRequest& request : camera.requests())
        count += request.kind == DeviceRequest::Endpoint0 && (request.setup.requestType & 0x60) == 0x40 &&
                 request.setup.request >= 0xB0;
    return count;
}

class FirmwareTest : public ::testing::Test {
protected:
    std::shared_ptr<UsbInterface> open(const std::shared_ptr<VirtualCamera>& camera) {
        auto usb = testbed.openInterface(camera);
        EXPECT_TRUE(usb);
        if (usb) camera->takeRequests();
        return usb;
    }

    VirtualCameraTestbed testbed;
};

TEST_F(FirmwareTest, FullUpgradeWithVerifyAndReset) {
    auto camera = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    const std::vector<uint8_t> image = firmwareImage(300 * 1024);
    const unsigned size = static_cast<unsigned>(image.size());

    std::vector<Report> reports;
    LogCapture log;
    ASSERT_TRUE(usb->fwUpgrade(image, true, true, [&](const std::string& stage, unsigned done, unsigned total) {
        reports.emplace_back(stage, done, total);
    })) << log.text();

    std::vector<Report> expected;
    for (unsigned sector = 0; sector <= 5; ++sector) expected.emplace_back("erase", sector, 5);
    for (const char* stage : {"write", "verify"})
        for (unsigned done = 4096; done < size + 4096; done += 4096) expected.emplace_back(stage, std::min(done, size), size);
    EXPECT_EQ(reports, expected);
    EXPECT_TRUE(log.contains("fwUpgrade: 307200 bytes, 5 sectors"));
    EXPECT_TRUE(log.contains("fwUpgrade: resetting device..."));
    EXPECT_TRUE(log.contains("fwUpgrade: complete"));

    EXPECT_EQ(camera->flashContents(0, image.size()), image);
    EXPECT_EQ(camera->flashErasedSectors(), 5u);
    EXPECT_EQ(camera->resets(), 1u);
    EXPECT_FALSE(usb->isOpen()) << "the device left the bus";

    // The camera comes back at a new address and answers as before.
    ASSERT_TRUE(testbed.waitForAppearances(camera, 2));
    auto again = testbed.openInterface(camera);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fwGetVersion(), "2.10.5");
    uint32_t value = 0;
    EXPECT_TRUE(again->readRegister(0x14, value));
}

TEST_F(FirmwareTest, FailuresSetTheErrorText) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        void (*setup)(VirtualCamera&, UsbInterface&);
        const char* error;
        bool sendsNothing;
    };
    std::vector<uint8_t> badMagic = firmwareImage(4096);
    badMagic[1] = 'Z';
    std::vector<uint8_t> badType = firmwareImage(4096);
    badType[3] = 0xB2;
    const Case cases[] = {
        {"too small", firmwareImage(15), nullptr, "Image too small", true},
        {"bad magic", badMagic, nullptr, "Bad magic (expected 'CY')", true},
        {"bad type", badType, nullptr, "Unexpected image type (expected 0xB0)", true},
        {"too large", firmwareImage(FlashMemory::kSize + 1), nullptr, "Image too large (at most 16 MiB)", true},
        {"identity",
         firmwareImage(70000),
         [](VirtualCamera& c, UsbInterface&) { c.setUpdaterIdentity({'P', 'S', 'E', 'E', 'U', 'P', 0, 'D'}); },
         "Unexpected device identity: PSEEUP", false},
        {"erase refused",
         firmwareImage(140000),
         [](VirtualCamera& c, UsbInterface&) { c.failEraseOfSector(1); },
         "Erase command failed for sector 1", false},
        {"flash stays busy",
         firmwareImage(70000),
         [](VirtualCamera& c, UsbInterface& usb) {
             c.setFlashBusyPolls(FlashMemory::kNeverReady);
             usb.setFwEraseTimeout(200);
         },
         "WIP poll timeout", false},
        {"write refused",
         firmwareImage(70000),
         [](VirtualCamera& c, UsbInterface&) { c.failProgramAt(0x2000); },
         "Write failed at offset 0x2000", false},
        {"verify mismatch",
         firmwareImage(70000),
         [](VirtualCamera& c, UsbInterface&) { c.corruptReadBackAt(4100); },
         "Verify FAILED at byte 0x1004", false},
    };
    unsigned serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = testbed.addCamera("stratox1", "VTL-STRX-0000" + std::to_string(++serial));
        auto usb = open(camera);
        ASSERT_TRUE(usb);
        if (c.setup) c.setup(*camera, *usb);
        LogCapture log;
        EXPECT_FALSE(usb->fwUpgrade(c.image, true, true, nullptr));
        EXPECT_EQ(usb->fwLastError(), c.error);
        EXPECT_TRUE(log.contains(c.error)) << log.text();
        if (c.sendsNothing) {
            EXPECT_TRUE(log.contains(std::string("fwUpgrade: image validation failed: ") + c.error));
            EXPECT_EQ(firmwareRequests(*camera), 0u);
        }
        EXPECT_EQ(camera->resets(), 0u) << "a failed upgrade does not reset";
        EXPECT_TRUE(usb->isOpen());
    }
}

TEST_F(FirmwareTest, ImageIsProgrammedInPaddedChunks) {
    auto camera = testbed.addCamera("evk4", "VTL-EVK4-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    const std::vector<uint8_t> image = firmwareImage(5000);
    std::vector<Report> reports;
    ASSERT_TRUE(usb->fwWriteFlash(image, [&](const std::string& stage, unsigned done, unsigned total) {
        reports.emplace_back(stage, done, total);
    }));
    EXPECT_EQ(reports, (std::vector<Report>{{"write", 4096, 5000}, {"write", 5000, 5000}}));

    const std::vector<DeviceRequest> programs = requestsOf(*camera, 0x40, 0xC2);
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].setup.index, 0);
    EXPECT_EQ(programs[0].data, std::vector<uint8_t>(image.begin(), image.begin() + 4096));
    EXPECT_EQ(programs[1].setup.index, 16);
    std::vector<uint8_t> last(image.begin() + 4096, image.end());
    last.resize(1024, 0xFF);
    EXPECT_EQ(programs[1].data, last);

    EXPECT_TRUE(usb->fwVerifyFlash(image, nullptr));
    EXPECT_TRUE(usb->fwVerifyFlash({}, nullptr)) << "nothing to verify";
}

TEST_F(FirmwareTest, SectorCountFollowsTheImageSize) {
    for (const auto& [size, sectors] : {std::pair<size_t, size_t>{65536, 1}, {65537, 2}, {16, 1}}) {
        auto camera = testbed.addCamera("rdk3", "VTL-RDK3-" + std::to_string(size));
        auto usb = open(camera);
        ASSERT_TRUE(usb);
        ASSERT_TRUE(usb->fwUpgrade(firmwareImage(size), false, false, nullptr));
        const std::vector<DeviceRequest> erases = requestsOf(*camera, 0x40, 0xC4);
        ASSERT_EQ(erases.size(), sectors) << size;
        for (size_t i = 0; i < sectors; ++i) {
            EXPECT_EQ(erases[i].setup.value, 1);
            EXPECT_EQ(erases[i].setup.index, i);
        }
    }
}

TEST_F(FirmwareTest, EraseReportsAndWaitsForTheFlash) {
    auto camera = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    camera->setFlashBusyPolls(3);
    std::vector<Report> reports;
    ASSERT_TRUE(usb->fwEraseSectors(2, [&](const std::string& stage, unsigned done, unsigned total) {
        reports.emplace_back(stage, done, total);
    }));
    EXPECT_EQ(reports, (std::vector<Report>{{"erase", 0, 2}, {"erase", 1, 2}, {"erase", 2, 2}}));
    // Three busy answers, then ready, for each sector.
    EXPECT_EQ(requestsOf(*camera, 0xC0, 0xC4).size(), 8u);
    EXPECT_TRUE(usb->fwPollWipDone(100)) << "ready now";
}

TEST_F(FirmwareTest, IdentityAndVersion) {
    auto camera = testbed.addCamera("stratox1", "VTL-STRX-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    EXPECT_TRUE(usb->fwCheckIdentity());
    camera->setFirmwareVersion(0xAB020A05);
    EXPECT_EQ(usb->fwGetVersion(), "2.10.5") << "the top byte is not part of the version";
    camera->setFirmwareVersion(0x00FF00FF);
    EXPECT_EQ(usb->fwGetVersionLocked(), "255.0.255");

    for (FrameFault fault : {FrameFault::Failed, FrameFault::OtherProperty, FrameFault::Empty}) {
        camera->setFrameFault(CTRL_PROP_FW_VERSION, fault, 1);
        LogCapture log;
        EXPECT_EQ(usb->fwGetVersion(), "unknown");
        EXPECT_EQ(usb->fwLastError(), "Get app version transfer failed");
    }
    // An answer without the version word.
    camera->queueRawAnswer({0x79, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(usb->fwGetVersion(), "unknown");
    camera->setUpdaterIdentity({'X', 0, 0, 0, 0, 0, 0, 0});
    LogCapture log;
    EXPECT_FALSE(usb->fwCheckIdentity());
    EXPECT_EQ(usb->fwLastError(), "Unexpected device identity: X");
    EXPECT_TRUE(log.contains("fwCheckIdentity: Unexpected device identity: X"));
}

TEST_F(FirmwareTest, ResetMakesTheCameraReturn) {
    auto camera = testbed.addCamera("evk5", "VTL-EVK5-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    const uint8_t before = testbed.bus().deviceAddress(camera);
    usb->fwReset();
    ASSERT_TRUE(testbed.waitForAppearances(camera, 2));
    EXPECT_NE(testbed.bus().deviceAddress(camera), before);
    LogCapture log;
    uint32_t value = 0;
    EXPECT_FALSE(usb->readRegister(0x14, value)) << "the old handle belongs to the device that left";
    EXPECT_TRUE(testbed.openInterface(camera));
}

TEST_F(FirmwareTest, UpgradeFromAFile) {
    auto camera = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    const std::string path = testing::TempDir() + "/firmware.img";
    LogCapture log;
    EXPECT_FALSE(usb->fwUpgrade(path + ".missing", true, false, nullptr));
    EXPECT_EQ(usb->fwLastError(), "Cannot open file: " + path + ".missing");
    EXPECT_TRUE(log.contains("fwUpgrade: Cannot open file: "));

    {
        std::ofstream file(path, std::ios::binary);
        file.seekp(FlashMemory::kSize);
        file.put('x');  // a sparse file one byte larger than the flash
    }
    EXPECT_FALSE(usb->fwUpgrade(path, true, false, nullptr));
    EXPECT_EQ(usb->fwLastError(), "Image too large (at most 16 MiB)");
    EXPECT_EQ(firmwareRequests(*camera), 0u);

    const std::vector<uint8_t> image = firmwareImage(10000);
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(image.data()),
                                                                  static_cast<std::streamsize>(image.size()));
    EXPECT_TRUE(usb->fwUpgrade(path, true, false, nullptr));
    EXPECT_EQ(camera->flashContents(0, image.size()), image);
    std::remove(path.c_str());
}

// Register traffic from another thread waits until the upgrade is over.
TEST_F(FirmwareTest, UpgradeKeepsRegisterTrafficOut) {
    auto camera = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    std::atomic<bool> writerStarted{false};
    std::atomic<bool> attempting{false};
    std::future<bool> write;
    auto progress = [&](const std::string& stage, unsigned, unsigned) {
        if (stage != "erase" || writerStarted.exchange(true)) return;
        write = std::async(std::launch::async, [&] {
            attempting = true;
            return usb->writeRegister(0x9000, 0x77);
        });
        while (!attempting) std::this_thread::yield();
        // Give the writer every chance to slip in if nothing kept it out.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    ASSERT_TRUE(usb->fwUpgrade(firmwareImage(140000), true, false, progress));
    ASSERT_TRUE(write.valid());
    EXPECT_TRUE(write.get());

    uint64_t lastFirmware = 0;
    uint64_t registerWrite = 0;
    for (const DeviceRequest& request : camera->requests()) {
        if (request.kind == DeviceRequest::ControlFrame && request.property() == CTRL_PROP_REG_WRITE)
            registerWrite = request.sequence;
        else if (request.kind == DeviceRequest::Endpoint0 && request.setup.request >= 0xB0)
            lastFirmware = request.sequence;
    }
    EXPECT_GT(registerWrite, lastFirmware) << "the register write came after the whole upgrade";
}

TEST_F(FirmwareTest, UnplugDuringErase) {
    auto camera = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    camera->setFlashBusyPolls(FlashMemory::kNeverReady);
    std::thread unplugger;
    auto progress = [&](const std::string& stage, unsigned done, unsigned) {
        if (stage == "erase" && done == 0)
            unplugger = std::thread([&] {
                // Unplug once the updater is being polled.
                while (requestsOf(*camera, 0xC0, 0xC4).size() < 2) std::this_thread::yield();
                testbed.unplug(camera);
            });
    };
    LogCapture log;
    EXPECT_FALSE(usb->fwUpgrade(firmwareImage(70000), true, true, progress));
    unplugger.join();
    EXPECT_EQ(usb->fwLastError(), "WIP poll transfer failed");
    EXPECT_TRUE(log.contains("fwEraseSectors: WIP poll transfer failed (sector 0)"));
}

}  // namespace
}  // namespace vantrel
