// The synchronisation tool at register level.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/register_steps.h"
#include "tools/tool_log.h"
#include "vantrel/hal/tools/sync/imx636_sync.h"

namespace vantrel {
namespace {

using test::fieldWrite;
using test::LogCapture;
using test::RegisterStep;

// Every mode writes the same four fields of the time-base register in this order. `Reserved_10_4`
// is always written as 100.
std::vector<RegisterStep> timeBase(uint32_t mode, uint32_t external, uint32_t externalEnable) {
    return {fieldWrite("ro/time_base_ctrl", "time_base_mode", mode),
            fieldWrite("ro/time_base_ctrl", "external_mode", external),
            fieldWrite("ro/time_base_ctrl", "external_mode_enable", externalEnable),
            fieldWrite("ro/time_base_ctrl", "Reserved_10_4", 100)};
}

// Appends the pad write that follows the time base: 12 for MASTER and 15 for SLAVE. STANDALONE
// writes no pad field.
std::vector<RegisterStep> withPadSync(std::vector<RegisterStep> steps, uint32_t padSync) {
    steps.push_back(fieldWrite("dig_pad2_ctrl", "pad_sync", padSync));
    return steps;
}

// The default mode comes from the tool's own state; construction performs no register access.
TEST(Imx636Sync, StartsStandaloneWithoutTouchingTheSensor) {
    test::RegisterModelCamera camera;
    Imx636Sync sync(camera.controller);
    std::string mode;
    EXPECT_TRUE(sync.getParam("mode", mode));
    EXPECT_EQ(mode, "STANDALONE");
    EXPECT_TRUE(camera.performed({}));
}

TEST(Imx636Sync, ModesWriteTheTimeBase) {
    const struct {
        const char* mode;
        bool accepted;
        std::vector<RegisterStep> steps;
        const char* modeAfter;
        const char* error;
    } cases[] = {
        {"MASTER", true, withPadSync(timeBase(1, 1, 1), 12), "MASTER", nullptr},
        {"SLAVE", true, withPadSync(timeBase(1, 0, 1), 15), "SLAVE", nullptr},
        {"STANDALONE", true, timeBase(0, 1, 0), "STANDALONE", nullptr},
        {"master", false, {}, "SLAVE", "unknown mode: master"},
        {"MASTER ", false, {}, "SLAVE", "unknown mode: MASTER "},
        {"", false, {}, "SLAVE", "unknown mode: "},
    };
    // Each case starts from SLAVE, so a refused mode shows up as the mode staying SLAVE.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        test::RegisterModelCamera camera;
        Imx636Sync sync(camera.controller);
        // SLAVE is set before the clear, so its writes are not part of the compared traffic.
        ASSERT_TRUE(sync.setParam("mode", "SLAVE"));
        camera.clear();
        LogCapture log;
        // Mode names must match exactly: lower case, a trailing space and the empty string are all
        // refused, with no register writes.
        EXPECT_EQ(sync.setParam("mode", c.mode), c.accepted);
        EXPECT_TRUE(camera.performed(c.steps));
        // "Set mode: " is logged for every attempt, whether it is accepted or refused.
        EXPECT_TRUE(log.contains(std::string("Set mode: ") + c.mode)) << log.text();
        if (c.error) {
            EXPECT_TRUE(log.contains(c.error)) << log.text();
        }
        std::string mode;
        EXPECT_TRUE(sync.getParam("mode", mode));
        EXPECT_EQ(mode, c.modeAfter);
        // This empty check confirms that the getParam read above caused no register access.
        EXPECT_TRUE(camera.performed({}));
    }
}

// Checks the register contents, not the traffic: after MASTER, the model holds the same values the
// steps above write.
TEST(Imx636Sync, MasterLeavesTheFieldsInTheRegisters) {
    test::RegisterModelCamera camera;
    Imx636Sync sync(camera.controller);
    ASSERT_TRUE(sync.setParam("mode", "MASTER"));
    EXPECT_EQ(camera.field("ro/time_base_ctrl", "time_base_mode"), 1u);
    EXPECT_EQ(camera.field("ro/time_base_ctrl", "external_mode"), 1u);
    EXPECT_EQ(camera.field("ro/time_base_ctrl", "external_mode_enable"), 1u);
    EXPECT_EQ(camera.field("ro/time_base_ctrl", "Reserved_10_4"), 100u);
    EXPECT_EQ(camera.field("dig_pad2_ctrl", "pad_sync"), 12u);
}

TEST(Imx636Sync, DescribesItself) {
    test::RegisterModelCamera camera;
    auto sync = std::make_shared<Imx636Sync>(camera.controller);
    ToolInfo info = sync->getToolInfo();
    EXPECT_EQ(info.type, SYNC);
    EXPECT_EQ(info.name, "Sync");
    EXPECT_THAT(info.parameters, ::testing::ElementsAre("mode"));
    EXPECT_EQ(info.description, "Sync of IMX636/646 sensors");
    EnumParameterInfo mode;
    ASSERT_TRUE(sync->getParamInfo("mode", mode));
    EXPECT_THAT(mode.options, ::testing::ElementsAre("STANDALONE", "MASTER", "SLAVE"));
    EXPECT_EQ(mode.defaultValue, "STANDALONE");
    EXPECT_EQ(sync->getAllParamInfo()["mode"].description, "Set sync mode.");
    // The record's setter drives the live tool.
    EXPECT_TRUE(mode.setter("SLAVE"));
    // The getter reports the value the record's setter just stored.
    std::string current;
    EXPECT_TRUE(mode.getter(current));
    EXPECT_EQ(current, "SLAVE");
}

}  // namespace
}  // namespace vantrel
