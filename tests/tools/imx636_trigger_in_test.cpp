// The trigger-input tool at register level.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/register_steps.h"
#include "tools/tool_log.h"
#include "vantrel/hal/tools/trigger/imx636_trigger_in.h"

namespace vantrel {
namespace {

using test::fieldWrite;
using test::LogCapture;
using test::registerRead;

// The default is sampled by one read at construction.
TEST(Imx636TriggerIn, DefaultIsTheSensorStateAtConstruction) {
    for (uint32_t state : {0u, 1u}) {
        SCOPED_TRACE(state);
        test::RegisterModelCamera camera;
        // The field is set before the tool exists, so the construction read sees it.
        camera.pokeField("edf/trigger_in", "enable", state);
        auto tool = std::make_shared<Imx636TriggerIn>(camera.controller);
        EXPECT_TRUE(camera.performed({registerRead("edf/trigger_in")}));
        BoolParameterInfo info;
        ASSERT_TRUE(tool->getParamInfo("enable", info));
        EXPECT_EQ(info.defaultValue, state == 1);
        // The default stays what it was, whatever the sensor does later.
        camera.pokeField("edf/trigger_in", "enable", 1 - state);
        ASSERT_TRUE(tool->getParamInfo("enable", info));
        EXPECT_EQ(info.defaultValue, state == 1);
    }
}

// The enable flag is bit 10 of the trigger register at 0x7004.
TEST(Imx636TriggerIn, SwitchWritesBitTenAndReadsGoToTheSensor) {
    const struct {
        bool enable;
        uint32_t expectedWord;
        const char* log;
    } cases[] = {
        {true, 1u << 10, "Trigger in set enable: 1"},
        {false, 0, "Trigger in set enable: 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.enable);
        test::RegisterModelCamera camera;
        // The register starts with the opposite state, so the bit-10 check proves the write
        // changed it.
        camera.transport->registers().poke(0x7004, c.enable ? 0 : 0xFFFFFFFF);
        Imx636TriggerIn tool(camera.controller);
        // This drops the construction read, leaving only the setParam write to compare.
        camera.clear();
        LogCapture log;
        EXPECT_TRUE(tool.setParam("enable", c.enable));
        EXPECT_TRUE(camera.performed({fieldWrite("edf/trigger_in", "enable", c.enable ? 1 : 0)}));
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_EQ(camera.transport->value(0x7004) & (1u << 10), c.expectedWord);
        // The initial value is the opposite of the expected one, so getParam must actually write
        // it.
        bool value = !c.enable;
        EXPECT_TRUE(tool.getParam("enable", value));
        EXPECT_EQ(value, c.enable);
        // getParam reads the sensor on each call rather than returning a cached value.
        EXPECT_TRUE(camera.performed({registerRead("edf/trigger_in")}));
    }
}

// With every read and write failing, setParam and getParam still return true. The failed read
// yields false, even though `value` started as true.
TEST(Imx636TriggerIn, FailedAccessesAreNotReported) {
    test::RegisterModelCamera camera;
    Imx636TriggerIn tool(camera.controller);
    camera.transport->failReads();
    camera.transport->failWrites();
    EXPECT_TRUE(tool.setParam("enable", true));
    bool value = true;
    EXPECT_TRUE(tool.getParam("enable", value));
    EXPECT_FALSE(value);
}

TEST(Imx636TriggerIn, DescribesItself) {
    test::RegisterModelCamera camera;
    Imx636TriggerIn tool(camera.controller);
    ToolInfo info = tool.getToolInfo();
    EXPECT_EQ(info.type, TRIGGER_IN);
    EXPECT_EQ(info.name, "TriggerIn");
    EXPECT_THAT(info.parameters, ::testing::ElementsAre("enable"));
    EXPECT_EQ(info.description, "Trigger in of IMX636/646 sensors");
    auto all = tool.getAllParamInfo();
    // The only described parameter is `enable`.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all["enable"].type, BOOL);
    EXPECT_EQ(all["enable"].description, "Trigger in enable");
}

}  // namespace
}  // namespace vantrel
