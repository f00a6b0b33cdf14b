// The bias tool at register level.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tools/register_steps.h"
#include "tools/tool_log.h"
#include "vantrel/hal/tools/biases/imx636_biases.h"

namespace vantrel {
namespace {

using test::LogCapture;
using test::registerRead;
using test::registerWrite;
using ::testing::ElementsAre;

// DAC codes found in the registers when the tool is created. bias_fo and
// bias_hpf lie close enough to 0 and 255 for their ranges to reach past them.
const std::pair<const char*, uint32_t> kBaselines[] = {
    {"bias_fo", 10}, {"bias_hpf", 250}, {"bias_diff_on", 100}, {"bias_diff", 77}, {"bias_diff_off", 50}, {"bias_refr", 60},
};

class BiasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [name, code] : kBaselines) camera.pokeField(std::string("bias/") + name, "idac_ctl", code);
        biases = std::make_shared<Imx636Biases>(camera.controller);
    }

    test::RegisterModelCamera camera;
    std::shared_ptr<Imx636Biases> biases;
};

TEST_F(BiasesTest, ConstructionReadsEveryBaselineOnce) {
    test::RegisterModelCamera fresh;
    Imx636Biases tool(fresh.controller);
    EXPECT_TRUE(fresh.performed({registerRead("bias/bias_fo"), registerRead("bias/bias_hpf"),
                                 registerRead("bias/bias_diff_on"), registerRead("bias/bias_diff"),
                                 registerRead("bias/bias_diff_off"), registerRead("bias/bias_refr")}));
}

struct BiasWriteCase {
    const char* name;
    int offset;
    uint32_t word;  // written to the bias register
    int readBack;
};

TEST_F(BiasesTest, WritesTheWholeRegisterWithTheClampedCode) {
    const BiasWriteCase cases[] = {
        {"bias_diff", 10, 0x11A10057, 10},
        {"bias_diff", 0, 0x11A1004D, 0},
        {"bias_diff", 100, 0x11A10064, 23},       // offset clamped to the range
        {"bias_diff", -100, 0x11A10034, -25},
        {"bias_hpf", -5, 0x11A100FA, 0},          // clamped to 0: the baseline itself
        {"bias_hpf", 20, 0x11A100FF, 5},          // 270 does not fit the DAC: 255
        {"bias_fo", -20, 0x11A10000, -10},        // -10 does not fit the DAC: 0
        {"bias_refr", 235, 0x11A100FF, 195},
        {"bias_diff_on", -80, 0x11A10014, -80},
        {"bias_diff_off", 200, 0x11A100FA, 200},
    };
    for (const BiasWriteCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.offset));
        const std::string reg = std::string("bias/") + c.name;
        camera.clear();
        LogCapture log;
        EXPECT_TRUE(biases->setParam(c.name, c.offset));
        EXPECT_TRUE(camera.performed({registerWrite(reg, c.word)}));
        int value = 12345;
        EXPECT_TRUE(biases->getParam(c.name, value));
        EXPECT_EQ(value, c.readBack);
        EXPECT_TRUE(camera.performed({registerRead(reg)}));
        EXPECT_EQ(log.text(), "");
    }
}

TEST_F(BiasesTest, ReadsReportTheHardwareAndFallBackToTheStoredOffset) {
    ASSERT_TRUE(biases->setParam("bias_diff", 5));
    camera.pokeField("bias/bias_diff", "idac_ctl", 80);  // changed behind the tool's back
    int value = 0;
    EXPECT_TRUE(biases->getParam("bias_diff", value));
    EXPECT_EQ(value, 3);

    camera.transport->failReadsAt(camera.address("bias/bias_diff"));
    EXPECT_TRUE(biases->getParam("bias_diff", value));
    EXPECT_EQ(value, 5);
}

TEST_F(BiasesTest, FailedWriteKeepsThePreviousOffset) {
    ASSERT_TRUE(biases->setParam("bias_refr", 7));
    camera.transport->failWritesAt(camera.address("bias/bias_refr"));
    EXPECT_FALSE(biases->setParam("bias_refr", 9));
    camera.transport->failReadsAt(camera.address("bias/bias_refr"));
    int value = 0;
    EXPECT_TRUE(biases->getParam("bias_refr", value));
    EXPECT_EQ(value, 7);
}

TEST_F(BiasesTest, FloatWritesAreRefusedSilently) {
    camera.clear();
    LogCapture log;
    EXPECT_FALSE(biases->setParam("bias_diff", 1.5f));
    EXPECT_FALSE(biases->setParam("bias_diff", 1.5));
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(camera.performed({}));
}

TEST_F(BiasesTest, FailedBaselineReadLeavesZero) {
    test::RegisterModelCamera other;
    other.pokeField("bias/bias_hpf", "idac_ctl", 40);
    other.transport->failReadsAt(other.address("bias/bias_hpf"));
    LogCapture log;
    Imx636Biases tool(other.controller);
    EXPECT_TRUE(log.contains("Failed to read baseline register: bias/bias_hpf")) << log.text();
    IntParameterInfo info;
    ASSERT_TRUE(tool.getParamInfo("bias_hpf", info));
    EXPECT_EQ(info.defaultValue, 0);
    other.transport->clearFailures();
    int value = 0;
    EXPECT_TRUE(tool.getParam("bias_hpf", value));
    EXPECT_EQ(value, 40);  // measured from a baseline of 0
}

TEST_F(BiasesTest, InformationGivesTheRangeAndTheBaseline) {
    IntParameterInfo info;
    ASSERT_TRUE(biases->getParamInfo("bias_fo", info));
    EXPECT_EQ(info.min, -20);
    EXPECT_EQ(info.max, 0);
    EXPECT_EQ(info.defaultValue, 10);
    EXPECT_EQ(info.unit, "%");
    ASSERT_TRUE(biases->getParamInfo("bias_diff_off", info));
    EXPECT_EQ(info.min, -30);
    EXPECT_EQ(info.max, 200);
    EXPECT_EQ(info.defaultValue, 50);

    LogCapture log;
    FloatParameterInfo asFloat;
    BoolParameterInfo asBool;
    EnumParameterInfo asEnum;
    StringParameterInfo asString;
    EXPECT_FALSE(biases->getParamInfo("bias_fo", asFloat));
    EXPECT_FALSE(biases->getParamInfo("bias_fo", asBool));
    EXPECT_FALSE(biases->getParamInfo("bias_fo", asEnum));
    EXPECT_FALSE(biases->getParamInfo("bias_fo", asString));
    EXPECT_FALSE(biases->getParamInfo("bias_none", info));
    EXPECT_EQ(log.text(), "");

    std::vector<std::string> names;
    for (const auto& [name, basic] : biases->getAllParamInfo()) {
        EXPECT_EQ(basic.type, INT);
        names.push_back(name);
    }
    EXPECT_THAT(names, ElementsAre("bias_diff", "bias_diff_off", "bias_diff_on", "bias_fo", "bias_hpf", "bias_refr"));
    EXPECT_EQ(biases->getAllParamInfo()["bias_hpf"].description, "HPF bias");

    ToolInfo tool = biases->getToolInfo();
    EXPECT_EQ(tool.type, BIAS);
    EXPECT_EQ(tool.name, "Biases");
    EXPECT_EQ(tool.description, "Biases of IMX636/646 sensor");
    EXPECT_THAT(tool.parameters,
                ElementsAre("bias_fo", "bias_hpf", "bias_diff_on", "bias_diff", "bias_diff_off", "bias_refr"));
}

}  // namespace
}  // namespace vantrel
