#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera_fixture.h"
#include "support/fx3_image_builder.h"
#include "support/log_capture.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::CameraFixture;
using test::LogCapture;

// The cable is pulled at one stage of an upgrade: when the camera receives
// the `occurrence`-th endpoint-0 request with this code.
struct UnplugStage {
    const char* stage;
    uint8_t request;
    unsigned occurrence;
    bool upgraded;        // what the interrupted upgrade reports
    const char* message;  // the error it logs (or, when it succeeds, its last line)
};

const UnplugStage kStages[] = {
    {"identify", 0xB0, 1, false, "fwCheckIdentity: ID check control transfer failed"},
    // The second 0xC4 request is the first status poll after erasing sector 0.
    {"erase", 0xC4, 2, false, "fwEraseSectors: WIP poll transfer failed (sector 0)"},
    {"program", 0xC2, 2, false, "fwWriteFlash: Write failed at offset 0x1000"},
    {"verify", 0xC3, 2, false, "fwVerifyFlash: Verify read failed at offset 0x1000"},
    // The image is written and verified: the reset that never got an answer changes nothing.
    {"reset", 0xE0, 1, true, "fwUpgrade: complete"},
};

class FirmwareUnplugTest : public CameraFixture, public ::testing::WithParamInterface<UnplugStage> {
protected:
    void SetUp() override {
        path_ = fs::temp_directory_path() / ("vantrel_firmware_unplug_" + std::to_string(::getpid()) + ".img");
        // Two program and two verify requests of 4096 and 904 bytes.
        image_ = test::fx3Image(5000);
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(image_.data()), image_.size());
    }
    void TearDown() override {
        CameraFixture::TearDown();
        fs::remove(path_);
    }

    fs::path path_;
    std::vector<uint8_t> image_;
};

TEST_P(FirmwareUnplugTest, EndsWithAClearResultAndASecondUpgradeSucceedsOnceTheCameraIsBack) {
    const UnplugStage& stage = GetParam();
    openCamera("stratox1", "VTL-FWUNPLUG-01");
    device_->leaveBusAtRequest(stage.request, stage.occurrence);
    bool upgraded = !stage.upgraded;
    {
        LogCapture log;
        upgraded = eventCamera_->firmwareUpgrade(path_.string());
        EXPECT_TRUE(log.contains(stage.message)) << log.text();
    }
    EXPECT_EQ(upgraded, stage.upgraded);
    ASSERT_TRUE(testbed_.waitForAbsence(device_));
    EXPECT_FALSE(camera_->isConnected());
    EXPECT_EQ(device_->resets(), 0u) << "the reset request never arrived";

    testbed_.plug(device_);
    ASSERT_TRUE(testbed_.waitForAppearances(device_, 2));
    auto again = service_.open("VTL-FWUNPLUG-01");
    ASSERT_TRUE(again);
    EXPECT_NE(again, camera_);
    EXPECT_TRUE(again->firmwareUpgrade(path_.string()));
    EXPECT_EQ(device_->flashContents(0, image_.size()), image_);
    EXPECT_EQ(device_->resets(), 1u);
    // The camera resets into the new firmware and comes back by itself.
    EXPECT_TRUE(testbed_.waitForAppearances(device_, 3));
}

INSTANTIATE_TEST_SUITE_P(EachStage, FirmwareUnplugTest, ::testing::ValuesIn(kStages),
                         [](const auto& info) { return std::string(info.param.stage); });

}  // namespace
}  // namespace vantrel
