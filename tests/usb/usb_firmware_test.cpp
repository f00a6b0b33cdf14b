// Firmware upgrade through the camera's flash updater.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>
#include <tuple>

#include "base/utils/byte_order.h"
#include "support/fx3_image_builder.h"
#include "support/log_capture.h"
#include "support/virtual_camera_testbed.h"
#include "virtual_camera/flash_memory.h"

namespace vantrel {
namespace {

using emulator::DeviceRequest;
using emulator::FlashMemory;
using test::FrameFault;
using test::fx3Image;
using test::Fx3ImageBuilder;
using test::LogCapture;
using test::VirtualCamera;
using test::VirtualCameraTestbed;

using Report = std::tuple<std::string, unsigned int, unsigned int>;

// The first `size` bytes of an image.
std::vector<uint8_t> cut(std::vector<uint8_t> image, size_t size) {
    image.resize(size);
    return image;
}

// Matches one endpoint-0 request by its exact request type and code, so direction bits count: 0x40
// (host to device) and 0xC0 (device to host) select different requests even when the code is the
// same.
bool isVendor(const DeviceRequest& request, uint8_t type, uint8_t code) {
    return request.kind == DeviceRequest::Endpoint0 && request.setup.requestType == type &&
           request.setup.request == code;
}

// Keeps the order in which the camera recorded the requests, so tests can index the result by
// position.
std::vector<DeviceRequest> requestsOf(const VirtualCamera& camera, uint8_t type, uint8_t code) {
    std::vector<DeviceRequest> found;
    for (const DeviceRequest& request : camera.requests())
        if (isVendor(request, type, code)) found.push_back(request);
    return found;
}

// Counts endpoint-0 vendor requests (type bits 0x60 masked to 0x40, in either direction) whose
// code is 0xB0 or above. Each matching request adds the bool as 1. A count of zero proves that a
// refused image never reached the updater.
size_t firmwareRequests(const VirtualCamera& camera) {
    size_t count = 0;
    for (const DeviceRequest& request : camera.requests())
        count += request.kind == DeviceRequest::Endpoint0 && (request.setup.requestType & 0x60) == 0x40 &&
                 request.setup.request >= 0xB0;
    return count;
}

class FirmwareTest : public ::testing::Test {
protected:
    // Drops the traffic made while opening so each test counts only its own requests. It uses
    // EXPECT, not ASSERT, because ASSERT cannot be used in a function that returns a value; the
    // callers ASSERT on the result.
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
    // 307200 bytes is 4.6875 sectors of 65536, which rounds up to 5 sectors and matches the logged
    // line below; it is also exactly 75 chunks of 4096 bytes.
    const std::vector<uint8_t> image = fx3Image(300 * 1024);
    const unsigned size = static_cast<unsigned>(image.size());

    std::vector<Report> reports;
    LogCapture log;
    ASSERT_TRUE(usb->fwUpgrade(image, true, true, [&](const std::string& stage, unsigned done, unsigned total) {
        reports.emplace_back(stage, done, total);
    })) << log.text();

    std::vector<Report> expected;
    // Erase reports run from sector 0 to 5 with a total of 5: one report before the first sector
    // and one after each sector, six in all.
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
    // After the reset the old handle reports closed.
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
    std::vector<uint8_t> badMagic = fx3Image(4096);
    // Changes the second byte of the 'CY' magic.
    badMagic[1] = 'Z';
    std::vector<uint8_t> badType = fx3Image(4096);
    // Keeps the magic but sets the image type byte to 0xB2.
    badType[3] = 0xB2;
    // sendsNothing marks the cases refused by image validation: their error is logged with the
    // validation prefix and no firmware request is sent. The other cases fail after talking to the
    // updater.
    const Case cases[] = {
        {"too small", cut(fx3Image(16), 15), nullptr, "Image too small", true},
        {"bad magic", badMagic, nullptr, "Bad magic (expected 'CY')", true},
        {"bad type", badType, nullptr, "Unexpected image type (expected 0xB0)", true},
        {"too large", fx3Image(FlashMemory::kSize + 4), nullptr, "Image too large (at most 16 MiB)", true},
        {"identity",
         fx3Image(70000),
         [](VirtualCamera& c, UsbInterface&) { c.setUpdaterIdentity({'P', 'S', 'E', 'E', 'U', 'P', 0, 'D'}); },
         "Unexpected device identity: PSEEUP", false},
        {"erase refused",
         fx3Image(140000),
         [](VirtualCamera& c, UsbInterface&) { c.failEraseOfSector(1); },
         "Erase command failed for sector 1", false},
        {"flash stays busy",
         fx3Image(70000),
         [](VirtualCamera& c, UsbInterface& usb) {
             // The flash never leaves busy, and the short erase timeout makes the poll give up
             // within 200 ms.
             c.setFlashBusyPolls(FlashMemory::kNeverReady);
             usb.setFwEraseTimeout(200);
         },
         "WIP poll timeout", false},
        {"write refused",
         fx3Image(70000),
         [](VirtualCamera& c, UsbInterface&) { c.failProgramAt(0x2000); },
         "Write failed at offset 0x2000", false},
        {"verify mismatch",
         fx3Image(70000),
         [](VirtualCamera& c, UsbInterface&) { c.corruptReadBackAt(4100); },
         "Verify FAILED at byte 0x1004", false},
    };
    // Gives each case's camera its own serial.
    unsigned serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto camera = testbed.addCamera("stratox1", "VTL-STRX-0000" + std::to_string(++serial));
        auto usb = open(camera);
        ASSERT_TRUE(usb);
        // Setup runs after open(), so the fault never touches the opening traffic.
        if (c.setup) c.setup(*camera, *usb);
        LogCapture log;
        EXPECT_FALSE(usb->fwUpgrade(c.image, true, true, nullptr));
        EXPECT_EQ(usb->fwLastError(), c.error);
        EXPECT_TRUE(log.contains(c.error)) << log.text();
        if (c.sendsNothing) {
            EXPECT_TRUE(log.contains(std::string("fwUpgrade: image validation failed: ") + c.error));
            EXPECT_EQ(firmwareRequests(*camera), 0u);
        }
        // No case may reset the camera or close the handle, whichever stage failed.
        EXPECT_EQ(camera->resets(), 0u) << "a failed upgrade does not reset";
        EXPECT_TRUE(usb->isOpen());
    }
}

// What the camera's boot loader would not run is refused before the updater
// is even asked who it is, so the flash keeps the firmware that boots.
TEST_F(FirmwareTest, ImagesThatWouldNotBootAreRefusedBeforeAnythingIsErased) {
    // header | 2 words at 0x40000000 | terminating record, entry 0x40000100 | checksum 0x33333333
    const std::vector<uint8_t> small =
        Fx3ImageBuilder().section(Fx3ImageBuilder::kSystemRam, {0x11111111, 0x22222222}).entry(0x40000100).build();
    // 32 bytes: 4 header, 8 section record, 8 data bytes, 8 terminating record and 4 checksum.
    ASSERT_EQ(small.size(), 32u);
    // Copies the image and overwrites one little-endian 32-bit word at the given offset.
    auto patched = [&small](size_t offset, uint32_t word) {
        std::vector<uint8_t> image = small;
        writeLe32(&image[offset], word);
        return image;
    };
    std::vector<uint8_t> dataFile = small;
    // Sets the low bit of the control byte, turning 0x1C into the 0x1d named in the error.
    dataFile[2] |= 0x01;
    std::vector<uint8_t> noTerminator = small;
    // Removes bytes 20 to 27, the terminating record, which leaves 24 bytes, so the image ends at
    // 0x18.
    noTerminator.erase(noTerminator.begin() + 20, noTerminator.begin() + 28);
    std::vector<uint8_t> trailing = small;
    trailing.insert(trailing.end(), 4, 0xFF);
    // The stub's length word is 0xAAAAAAAA. That is 2863311530 words, or 11453246120 bytes at 4
    // bytes each. The data would start at offset 12 of 16, so 4 bytes are left.
    std::vector<uint8_t> stub = {'C', 'Y', 0x00, 0xB0};
    stub.resize(16, 0xAA);
    // Sections of 8192 data bytes, each 8200 bytes with its record.
    const std::vector<uint8_t> whole = fx3Image(70000);

    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        std::string error;
    };
    // Worked sizes: patched(4, 6) claims 6 words, or 24 bytes, after offset 12 of 32, so 20 are
    // left. Section 5 of the 70000-byte image sits at 4 + 4*8200 = 0x8024, and its data starts at
    // 32812, so 35000 leaves 2188. Cutting at 4 + 2*8200 = 0x4014 ends exactly between two
    // sections.
    const Case cases[] = {
        {"empty", {}, "Image too small"},
        {"other signature", patched(0, 0xB0005958), "Bad magic (expected 'CY')"},
        {"reserved image type", patched(0, 0xB1005943), "Unexpected image type (expected 0xB0)"},
        {"data file", dataFile, "Image marked as a data file (control byte 0x1d): the boot loader would not run it"},
        {"16-byte stub", stub, "Section 1 at offset 0x4 runs past the end of the image (11453246120 bytes, 4 left)"},
        {"section past the end", patched(4, 6), "Section 1 at offset 0x4 runs past the end of the image (24 bytes, 20 left)"},
        // Times 4 in 32 bits this length would be 8, the section's true size.
        {"length beyond 32 bits in bytes", patched(4, 0x40000002),
         "Section 1 at offset 0x4 runs past the end of the image (4294967304 bytes, 20 left)"},
        {"no terminating record", noTerminator, "Image ends at offset 0x18 without its terminating record"},
        {"no checksum", cut(small, 28), "Image ends at offset 0x1c without its checksum"},
        {"wrong checksum", patched(28, 0x33333334),
         "Checksum 0x33333334 does not match 0x33333333, the sum of the image's data words"},
        {"trailing bytes", trailing, "Image has 4 bytes after its checksum, from offset 0x20, that the boot loader never reads"},
        {"half an image", cut(whole, 35000),
         "Section 5 at offset 0x8024 runs past the end of the image (8192 bytes, 2188 left)"},
        {"cut between sections", cut(whole, 4 + 2 * 8200), "Image ends at offset 0x4014 without its terminating record"},
    };

    auto camera = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    // Flashes a good image first, with no verify and no reset, so the checks below can prove the
    // flash still holds it after every refusal.
    ASSERT_TRUE(usb->fwUpgrade(whole, false, false, nullptr));
    // Forgets the first upgrade's traffic so that firmwareRequests counts only the refused
    // attempts.
    camera->takeRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // The image is checked on its own, then through fwUpgrade; both must store the same error
        // text.
        EXPECT_FALSE(usb->fwValidateImage(c.image));
        EXPECT_EQ(usb->fwLastError(), c.error);
        EXPECT_FALSE(usb->fwUpgrade(c.image, true, true, nullptr));
        EXPECT_EQ(usb->fwLastError(), c.error);
        EXPECT_TRUE(log.contains("fwUpgrade: image validation failed: " + c.error)) << log.text();
        EXPECT_EQ(firmwareRequests(*camera), 0u) << "not even the identity was asked for";
    }
    // 70000 bytes need 2 sectors of 65536; any later erase would raise this count.
    EXPECT_EQ(camera->flashErasedSectors(), 2u) << "only by the first upgrade";
    EXPECT_EQ(camera->flashContents(0, whole.size()), whole);
    EXPECT_EQ(camera->resets(), 0u);
}

// The layout as the boot loader reads it, written out byte by byte: the
// checksum adds the data words only, modulo 2^32.
TEST_F(FirmwareTest, AWellFormedImageIsAcceptedAndFlashed) {
    const std::vector<uint8_t> image = {
        'C', 'Y', 0x1C, 0xB0,                                                          // header
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x44, 0x33, 0x22, 0x11, 0x04, 0x03, 0x02, 0x01,  // 2 words
        0x01, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,        // 1 word
        0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x40,                                // entry 0x40000100
        0x47, 0x36, 0x24, 0x12,                                                        // 0x11223344 + 0x01020304 + 0xFFFFFFFF
    };
    EXPECT_EQ(Fx3ImageBuilder()
                  .section(0x40000000, {0x11223344, 0x01020304})
                  .section(0x3000, {0xFFFFFFFF})
                  .entry(0x40000100)
                  .build(),
              image);

    auto camera = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    LogCapture log;
    // Verify is on and reset is off; the 44-byte image fits in one sector.
    ASSERT_TRUE(usb->fwUpgrade(image, true, false, nullptr)) << log.text();
    EXPECT_EQ(camera->flashContents(0, image.size()), image);
    EXPECT_EQ(camera->flashErasedSectors(), 1u);

    // The images the other tests flash, at the sizes where their sections split.
    for (size_t size : {16u, 28u, 8216u, 8220u, 8224u, 8228u, 70000u}) {
        const std::vector<uint8_t> built = fx3Image(size);
        EXPECT_EQ(built.size(), size);
        EXPECT_TRUE(usb->fwValidateImage(built)) << size << ": " << usb->fwLastError();
    }
}

TEST_F(FirmwareTest, ImageIsProgrammedInPaddedChunks) {
    auto camera = testbed.addCamera("evk4", "VTL-EVK4-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    const std::vector<uint8_t> image = fx3Image(5000);
    std::vector<Report> reports;
    ASSERT_TRUE(usb->fwWriteFlash(image, [&](const std::string& stage, unsigned done, unsigned total) {
        reports.emplace_back(stage, done, total);
    }));
    // 5000 bytes give two reports: 4096 after the first chunk, then the total, clamped from 8192.
    EXPECT_EQ(reports, (std::vector<Report>{{"write", 4096, 5000}, {"write", 5000, 5000}}));

    const std::vector<DeviceRequest> programs = requestsOf(*camera, 0x40, 0xC2);
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0].setup.index, 0);
    EXPECT_EQ(programs[0].data, std::vector<uint8_t>(image.begin(), image.begin() + 4096));
    // The second chunk starts at byte 4096 yet carries index 16, so the index is not a byte
    // offset.
    EXPECT_EQ(programs[1].setup.index, 16);
    std::vector<uint8_t> last(image.begin() + 4096, image.end());
    // The remaining 904 bytes are padded with 0xFF up to 1024.
    last.resize(1024, 0xFF);
    EXPECT_EQ(programs[1].data, last);

    EXPECT_TRUE(usb->fwVerifyFlash(image, nullptr));
    // Verifying an empty image succeeds with no comparison to make.
    EXPECT_TRUE(usb->fwVerifyFlash({}, nullptr)) << "nothing to verify";
}

TEST_F(FirmwareTest, SectorCountFollowsTheImageSize) {
    // 65536 bytes fill one sector exactly, 65540 spill 4 bytes into a second, and 16 bytes still
    // need one.
    for (const auto& [size, sectors] : {std::pair<size_t, size_t>{65536, 1}, {65540, 2}, {16, 1}}) {
        auto camera = testbed.addCamera("rdk3", "VTL-RDK3-" + std::to_string(size));
        auto usb = open(camera);
        ASSERT_TRUE(usb);
        ASSERT_TRUE(usb->fwUpgrade(fx3Image(size), false, false, nullptr));
        const std::vector<DeviceRequest> erases = requestsOf(*camera, 0x40, 0xC4);
        ASSERT_EQ(erases.size(), sectors) << size;
        for (size_t i = 0; i < sectors; ++i) {
            // Each erase request carries value 1 and the sector number as its index, in ascending
            // order.
            EXPECT_EQ(erases[i].setup.value, 1);
            EXPECT_EQ(erases[i].setup.index, i);
        }
    }
}

TEST_F(FirmwareTest, EraseReportsAndWaitsForTheFlash) {
    auto camera = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    // Each busy poll answers busy three times before answering ready.
    camera->setFlashBusyPolls(3);
    std::vector<Report> reports;
    ASSERT_TRUE(usb->fwEraseSectors(2, [&](const std::string& stage, unsigned done, unsigned total) {
        reports.emplace_back(stage, done, total);
    }));
    // Two sectors give three reports: one before the first sector and one after each sector.
    EXPECT_EQ(reports, (std::vector<Report>{{"erase", 0, 2}, {"erase", 1, 2}, {"erase", 2, 2}}));
    // Three busy answers, then ready, for each sector.
    EXPECT_EQ(requestsOf(*camera, 0xC0, 0xC4).size(), 8u);
    // The busy count was used up by the erase, so a single poll finds the flash ready.
    EXPECT_TRUE(usb->fwPollWipDone(100)) << "ready now";
}

TEST_F(FirmwareTest, IdentityAndVersion) {
    auto camera = testbed.addCamera("stratox1", "VTL-STRX-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    EXPECT_TRUE(usb->fwCheckIdentity());
    camera->setFirmwareVersion(0xAB020A05);
    // 0xAB020A05 keeps its low three bytes, 0x02, 0x0A and 0x05, which read as 2.10.5.
    EXPECT_EQ(usb->fwGetVersion(), "2.10.5") << "the top byte is not part of the version";
    camera->setFirmwareVersion(0x00FF00FF);
    // The locked variant formats the same way: 0x00FF00FF gives 255.0.255.
    EXPECT_EQ(usb->fwGetVersionLocked(), "255.0.255");

    for (FrameFault fault : {FrameFault::Failed, FrameFault::OtherProperty, FrameFault::Empty}) {
        // A fault count of 1 spoils only the next exchange, so each loop round sees one failure.
        camera->setFrameFault(CTRL_PROP_FW_VERSION, fault, 1);
        LogCapture log;
        EXPECT_EQ(usb->fwGetVersion(), "unknown");
        EXPECT_EQ(usb->fwLastError(), "Get app version transfer failed");
    }
    // An answer without the version word.
    camera->queueRawAnswer({0x79, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(usb->fwGetVersion(), "unknown");
    // The identity text stops at the first zero byte, so only "X" is reported.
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
    // The address is taken before the reset so the test can show the camera came back at another
    // one.
    const uint8_t before = testbed.bus().deviceAddress(camera);
    usb->fwReset();
    ASSERT_TRUE(testbed.waitForAppearances(camera, 2));
    EXPECT_NE(testbed.bus().deviceAddress(camera), before);
    LogCapture log;
    uint32_t value = 0;
    // A fresh interface opens on the returned camera, while the old handle keeps failing.
    EXPECT_FALSE(usb->readRegister(0x14, value)) << "the old handle belongs to the device that left";
    EXPECT_TRUE(testbed.openInterface(camera));
}

TEST_F(FirmwareTest, UpgradeFromAFile) {
    auto camera = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    auto usb = open(camera);
    ASSERT_TRUE(usb);
    const std::string path = testing::TempDir() + "/firmware.img";
    LogCapture log;
    // Opening the file fails before any image check.
    EXPECT_FALSE(usb->fwUpgrade(path + ".missing", true, false, nullptr));
    EXPECT_EQ(usb->fwLastError(), "Cannot open file: " + path + ".missing");
    EXPECT_TRUE(log.contains("fwUpgrade: Cannot open file: "));

    {
        std::ofstream file(path, std::ios::binary);
        // Seeking past the end and writing one byte makes a file of kSize + 1 bytes. It is refused
        // by its size, and the following line proves no request reached the camera.
        file.seekp(FlashMemory::kSize);
        file.put('x');  // a sparse file one byte larger than the flash
    }
    EXPECT_FALSE(usb->fwUpgrade(path, true, false, nullptr));
    EXPECT_EQ(usb->fwLastError(), "Image too large (at most 16 MiB)");
    EXPECT_EQ(firmwareRequests(*camera), 0u);

    const std::vector<uint8_t> image = fx3Image(10000);
    // Truncates the oversized file and writes the real image over it.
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
        // exchange lets only the first erase report start the writer; later reports return at
        // once.
        if (stage != "erase" || writerStarted.exchange(true)) return;
        // The writer sets attempting just before its register write, which must then block until
        // the upgrade releases the device.
        write = std::async(std::launch::async, [&] {
            attempting = true;
            return usb->writeRegister(0x9000, 0x77);
        });
        while (!attempting) std::this_thread::yield();
        // Give the writer every chance to slip in if nothing kept it out.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    // Verify is on and reset is off, so the camera stays on the bus for the writer's frame.
    ASSERT_TRUE(usb->fwUpgrade(fx3Image(140000), true, false, progress));
    ASSERT_TRUE(write.valid());
    // The deferred write succeeds once the upgrade is over.
    EXPECT_TRUE(write.get());

    uint64_t lastFirmware = 0;
    uint64_t registerWrite = 0;
    // Keeps the sequence number of the register write and of the last firmware request on endpoint
    // 0.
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
    // The flash stays busy forever, so the upgrade sits in its erase poll until the unplug.
    camera->setFlashBusyPolls(FlashMemory::kNeverReady);
    std::thread unplugger;
    auto progress = [&](const std::string& stage, unsigned done, unsigned) {
        // The report for erase progress 0 comes before the first sector is erased, which is where
        // the unplugging thread starts.
        if (stage == "erase" && done == 0)
            unplugger = std::thread([&] {
                // Unplug once the updater is being polled.
                while (requestsOf(*camera, 0xC0, 0xC4).size() < 2) std::this_thread::yield();
                // The unplug happens only after two status polls have been seen, so the failure
                // lands inside the poll loop.
                testbed.unplug(camera);
            });
    };
    LogCapture log;
    EXPECT_FALSE(usb->fwUpgrade(fx3Image(70000), true, true, progress));
    // Joined after fwUpgrade returns; the thread uses the camera and testbed by reference.
    unplugger.join();
    EXPECT_EQ(usb->fwLastError(), "WIP poll transfer failed");
    // The log names the stage and the sector where the poll transfer failed.
    EXPECT_TRUE(log.contains("fwEraseSectors: WIP poll transfer failed (sector 0)"));
}

}  // namespace
}  // namespace vantrel
