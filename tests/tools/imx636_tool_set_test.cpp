// The IMX636 camera's tool set and the camera's tool access.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/tool_camera.h"
#include "tools/tool_log.h"
#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/tools/imx636_tool_set.h"
#include "vantrel/hal/tools/roi/imx636_roi.h"
#include "vantrel/hal/tools/trigger/imx636_trigger_in.h"

namespace vantrel {
namespace {

using test::LogCapture;
using test::ToolCamera;
using ::testing::ElementsAre;

// Returns names in the order getToolsInfo lists the tools.
std::vector<std::string> toolNames(const ICamera& camera) {
    std::vector<std::string> names;
    for (const ToolInfo& info : camera.getToolsInfo()) names.push_back(info.name);
    return names;
}

TEST(Imx636ToolSet, CameraHasOneToolOfEachKindListedByKind) {
    ToolCamera camera;
    ASSERT_TRUE(camera.init());
    EXPECT_THAT(toolNames(camera), ElementsAre("Biases", "TriggerIn", "Sync", "AntiFlicker", "EventTrailFilter",
                                               "EventRateControl", "ROI"));
    // The kinds are in the same order as the names listed above.
    for (ToolType type : {BIAS, TRIGGER_IN, SYNC, ANTI_FLICKER, EVENT_TRAIL_FILTER, EVENT_RATE_CONTROL, ROI}) {
        std::shared_ptr<CameraTool> tool = camera.getTool(type);
        ASSERT_TRUE(tool) << to_string(type);
        EXPECT_EQ(tool->getToolInfo().type, type);
        EXPECT_EQ(camera.getToolInfo(type).name, tool->getToolInfo().name);
        // A lookup by name returns the very same shared object as the lookup by kind.
        EXPECT_EQ(camera.getTool(tool->getToolInfo().name), tool);
        // Every listed parameter is described, and nothing else.
        std::vector<std::string> listed = tool->getToolInfo().parameters;
        // Sorted because getAllParamInfo yields names alphabetically, while `parameters` follows
        // the tool's own order.
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> described;
        for (const auto& [name, info] : tool->getAllParamInfo()) described.push_back(name);
        EXPECT_EQ(listed, described) << to_string(type);
    }
    // Calling init a second time leaves exactly seven tools; no kind is duplicated.
    ASSERT_TRUE(camera.init());
    EXPECT_EQ(camera.getToolsInfo().size(), 7u);
}

TEST(Imx636ToolSet, ToolsAreBuiltInOrderOnTheSensorAsItIs) {
    auto transport = test::RegisterModelInterface::create();
    ToolCamera camera(transport);
    const uint32_t biasDiff = 0x1014;
    // The biases read their defaults from the sensor at construction: the bias_diff default
    // checked below comes out of this word as 0x42.
    transport->registers().poke(biasDiff, 0x11A10042);  // a brought-up sensor's bias
    // Clearing here means only the accesses made by init are counted.
    transport->clearAccesses();
    ASSERT_TRUE(camera.init());
    // Biases read their baselines, the trigger input its state, the region of
    // interest clears the masks; the others touch nothing.
    std::vector<uint32_t> touched;
    for (const auto& access : transport->accesses()) {
        // Consecutive accesses to the same address count once, so a read followed by a write of
        // one register appears as a single entry.
        if (touched.empty() || touched.back() != access.address) touched.push_back(access.address);
    }
    // 6 bias registers, then the trigger register, then the 63 mask registers, in construction
    // order.
    ASSERT_EQ(touched.size(), 6u + 1u + 63u);
    EXPECT_THAT(std::vector<uint32_t>(touched.begin(), touched.begin() + 7),
                ElementsAre(0x1004, 0x100C, 0x1010, 0x1014, 0x1018, 0x1020, 0x7004));
    EXPECT_EQ(touched[7], 0x2000u);
    EXPECT_EQ(touched.back(), 0x4058u);
    IntParameterInfo info;
    ASSERT_TRUE(camera.getTool(BIAS)->getParamInfo("bias_diff", info));
    EXPECT_EQ(info.defaultValue, 0x42);
}

// createImx636ToolSet only adds kinds that are missing. The planted ROI tool stays, and the six
// other kinds are added to reach seven.
TEST(Imx636ToolSet, AKindAlreadyPresentKeepsItsTool) {
    auto transport = test::RegisterModelInterface::create();
    auto controller =
        std::make_shared<RegisterController>(transport, Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
    auto planted = std::make_shared<Imx636ROI>(controller);
    std::map<ToolType, std::shared_ptr<CameraTool>> tools{{ROI, planted}};
    createImx636ToolSet(controller, tools);
    EXPECT_EQ(tools.size(), 7u);
    EXPECT_EQ(tools[ROI], planted);
}

TEST(Imx636ToolSet, AThrowingConstructorKeepsTheToolsBeforeIt) {
    // A table with the bias and trigger registers only: the region of
    // interest's mask registers are missing.
    std::vector<RegisterInfo> rows;
    // Rows that are not register rows follow the decision made for the register row before them.
    bool keep = false;  // the rows of the register last started
    for (unsigned i = 0; i < Imx636RegisterInfoNum; ++i) {
        const RegisterInfo& row = Imx636RegisterInfos[i];
        if (row.type == REGISTER_ROW) {
            const std::string name = row.name;
            // rfind with position 0 tests for the "bias/" prefix.
            keep = name.rfind("bias/", 0) == 0 || name == "edf/trigger_in";
        }
        if (keep) rows.push_back(row);
    }
    auto transport = test::RegisterModelInterface::create();
    // The controller is given a pointer into `rows`, which stays alive until the end of the test.
    auto controller = std::make_shared<RegisterController>(transport, rows.data(), rows.size(), "partial");
    std::map<ToolType, std::shared_ptr<CameraTool>> tools;
    // The exception escapes, but the map keeps the tools inserted before it was thrown. Neither
    // SYNC nor ROI appears in it.
    EXPECT_THROW(createImx636ToolSet(controller, tools), std::runtime_error);
    std::vector<ToolType> kinds;
    for (const auto& [type, tool] : tools) kinds.push_back(type);
    EXPECT_THAT(kinds, ElementsAre(BIAS, TRIGGER_IN, ANTI_FLICKER, EVENT_TRAIL_FILTER, EVENT_RATE_CONTROL));
}

TEST(CameraToolAccess, LookupsByKindAndByExactName) {
    ToolCamera camera;
    ASSERT_TRUE(camera.init());
    LogCapture log;
    EXPECT_TRUE(camera.getTool("ROI"));
    // Name lookups are exact: a different case or a trailing space finds nothing. These failures
    // log nothing.
    EXPECT_FALSE(camera.getTool("roi"));
    EXPECT_FALSE(camera.getTool("ROI "));
    EXPECT_EQ(log.text(), "");

    camera.toolMap().erase(SYNC);
    // Both an erased kind and a null entry count as absent, for lookup and for listing.
    camera.toolMap()[ROI] = nullptr;  // an empty entry is as good as none
    EXPECT_FALSE(camera.getTool(SYNC));
    EXPECT_FALSE(camera.getTool(ROI));
    EXPECT_FALSE(camera.getTool("ROI"));
    // The three failed lookups above produce exactly two "Tool not found" messages.
    EXPECT_EQ(test::occurrences(log.text(), "Tool not found"), 2u) << log.text();
    EXPECT_THROW(
        {
            try {
                camera.getToolInfo(SYNC);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Tool not found");
                // The exception is rethrown, so EXPECT_THROW still sees it after its message has
                // been checked.
                throw;
            }
        },
        std::runtime_error);
    EXPECT_THROW(camera.getToolInfo(ROI), std::runtime_error);
    // The listing skips both the erased SYNC entry and the null ROI entry.
    EXPECT_THAT(toolNames(camera),
                ElementsAre("Biases", "TriggerIn", "AntiFlicker", "EventTrailFilter", "EventRateControl"));
}

// Tools and their parameter records hold on to the tool after the camera has closed and been
// destroyed.
TEST(CameraToolAccess, ToolsAndTheirRecordsOutliveTheCamera) {
    auto camera = std::make_unique<ToolCamera>();
    ASSERT_TRUE(camera->init());
    std::shared_ptr<CameraTool> trigger = camera->getTool(TRIGGER_IN);
    BoolParameterInfo erc;
    ASSERT_TRUE(camera->getTool(EVENT_RATE_CONTROL)->getParamInfo("enable", erc));
    EnumParameterInfo sync;
    ASSERT_TRUE(camera->getTool(SYNC)->getParamInfo("mode", sync));
    std::weak_ptr<CameraTool> syncTool = camera->getTool(SYNC);
    // MASTER is set before the close, so the getter below has a stored value to report.
    ASSERT_TRUE(sync.setter("MASTER"));

    camera->close();
    // Closing empties the tool list, but the sync tool is still alive.
    EXPECT_TRUE(camera->getToolsInfo().empty());
    ASSERT_FALSE(syncTool.expired());
    // The sensor is gone; the calls are safe and say what they can.
    std::string mode;
    // After the close, the getter still reports the stored mode. The setter refuses the unknown
    // "NONE", the rate-control getter succeeds but reports false and its setter fails, while the
    // trigger input still accepts its change.
    EXPECT_TRUE(sync.getter(mode));
    EXPECT_EQ(mode, "MASTER");
    EXPECT_FALSE(sync.setter("NONE"));
    bool on = true;
    EXPECT_TRUE(erc.getter(on));
    EXPECT_FALSE(on);
    EXPECT_FALSE(erc.setter(true));
    EXPECT_TRUE(trigger->setParam("enable", true));
    camera.reset();
    // The record still works after the camera object has been destroyed.
    EXPECT_TRUE(sync.setter("SLAVE"));
    // Replacing the record drops the last owner of the sync tool, so the weak pointer expires only
    // now.
    sync = EnumParameterInfo{};
    EXPECT_TRUE(syncTool.expired());
}

// A camera that was never initialised answers with failure values. The callback registrations
// return 0xFFFFFFFF, getNextBatch empties the batch, and stop and stopRecording still return true.
TEST(CameraToolAccess, BaseCameraAnswersNotAvailable) {
    ToolCamera camera;
    std::vector<Event2D> batch(3);
    EXPECT_EQ(camera.registerEventBatchCallback([](Event2D*, Event2D*) {}), 0xFFFFFFFFu);
    EXPECT_EQ(camera.registerTriggerInCallback([](const EventTriggerIn&) {}), 0xFFFFFFFFu);
    EXPECT_FALSE(camera.unregisterEventBatchCallback(0));
    EXPECT_FALSE(camera.unregisterTriggerInCallback(0));
    EXPECT_FALSE(camera.getNextBatch(batch));
    EXPECT_TRUE(batch.empty());
    EXPECT_FALSE(camera.start());
    EXPECT_TRUE(camera.stop());
    EXPECT_FALSE(camera.startRecording("/tmp/never.raw"));
    EXPECT_TRUE(camera.stopRecording());
    EXPECT_FALSE(camera.firmwareUpgrade("/tmp/never.img"));
    EXPECT_TRUE(camera.getToolsInfo().empty());
}

}  // namespace
}  // namespace vantrel
