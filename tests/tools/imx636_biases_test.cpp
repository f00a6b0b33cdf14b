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

// The fixture pokes known baseline codes into the bias registers before building the tool, so each
// offset is measured from a value the test chose.
class BiasesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Poking must come first: the constructor reads the baselines once, and a later poke would
        // read as a changed offset.
        for (const auto& [name, code] : kBaselines) camera.pokeField(std::string("bias/") + name, "idac_ctl", code);
        biases = std::make_shared<Imx636Biases>(camera.controller);
    }

    test::RegisterModelCamera camera;
    std::shared_ptr<Imx636Biases> biases;
};

// A fresh camera shows the construction accesses alone: one read per bias register, in the order
// the tool lists its parameters.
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
    // The offset reported afterwards: the code read from the register minus the baseline.
    int readBack;
    const char* warning;  // why the offset was not applied as given; nullptr: it was
};

// An offset that cannot be applied as given is still applied as near as it
// can be, and the warning says what was applied instead.
TEST_F(BiasesTest, WritesTheWholeRegisterWithTheClampedCode) {
    // Only the low byte of each word changes, and it holds the baseline plus the applied offset:
    // bias_diff 77 + 10 = 87 = 0x57. Two limits apply in turn. The published range comes first, so
    // 100 on bias_diff becomes 23 and the code 100 = 0x64. The DAC's 0..255 comes second. bias_hpf
    // 250 + 20 = 270 is written as 255, an offset of 5. bias_fo -20 lies in its range, but 10 - 20
    // = -10 is written as 0, an offset of -10.
    const BiasWriteCase cases[] = {
        {"bias_diff", 10, 0x11A10057, 10, nullptr},
        {"bias_diff", 0, 0x11A1004D, 0, nullptr},
        {"bias_diff", 100, 0x11A10064, 23, "Parameter 'bias_diff': 100 is outside its range -25..23; 23 applied"},
        {"bias_diff", -100, 0x11A10034, -25, "Parameter 'bias_diff': -100 is outside its range -25..23; -25 applied"},
        {"bias_hpf", -5, 0x11A100FA, 0, "Parameter 'bias_hpf': -5 is outside its range 0..120; 0 applied"},
        {"bias_hpf", 20, 0x11A100FF, 5,
         "Parameter 'bias_hpf': offset 20 needs DAC code 270 from its baseline 250, outside 0..255; code 255 "
         "written, offset 5 applied"},
        {"bias_fo", -20, 0x11A10000, -10,
         "Parameter 'bias_fo': offset -20 needs DAC code -10 from its baseline 10, outside 0..255; code 0 "
         "written, offset -10 applied"},
        {"bias_refr", 235, 0x11A100FF, 195, "offset 195 applied"},
        {"bias_diff_on", -80, 0x11A10014, -80, nullptr},
        {"bias_diff_off", 200, 0x11A100FA, 200, nullptr},
    };
    // The fixture tool carries over from case to case. Every expected word depends only on the
    // baseline read at construction and the offset, so earlier cases do not shift later ones.
    for (const BiasWriteCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.offset));
        const std::string reg = std::string("bias/") + c.name;
        camera.clear();
        LogCapture log;
        // A clamped offset still counts as success.
        EXPECT_TRUE(biases->setParam(c.name, c.offset));
        // One plain write of the whole word, with no read before it.
        EXPECT_TRUE(camera.performed({registerWrite(reg, c.word)}));
        int value = 12345;
        EXPECT_TRUE(biases->getParam(c.name, value));
        EXPECT_EQ(value, c.readBack);
        // The read-back reads the register afresh instead of returning the stored offset.
        EXPECT_TRUE(camera.performed({registerRead(reg)}));
        if (c.warning) {
            // Exactly one warning line per clamped write, whichever limit applied.
            EXPECT_EQ(test::occurrences(log.text(), "WARN|"), 1u) << log.text();
            EXPECT_TRUE(log.contains(c.warning)) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

// The sensor's own power-on codes leave room for every offset of every
// published range: each reads back exactly as written, without a warning.
TEST(BiasesOnPowerOnCodes, EveryPublishedOffsetReadsBackExactly) {
    // Nothing is poked, so the registers keep the codes the sensor powers up with.
    test::RegisterModelCamera camera;  // the register file as the sensor comes up
    Imx636Biases biases(camera.controller);
    for (const std::string& name : biases.getToolInfo().parameters) {
        IntParameterInfo info;
        ASSERT_TRUE(biases.getParamInfo(name, info));
        // min / 2 truncates toward zero, so -25 gives -12. Offsets outside the range, such as -1
        // when the minimum is 0, are skipped, and the closing 0 returns the register to its
        // baseline code.
        for (int offset : {info.min, info.min / 2, -1, 0, 1, info.max / 2, info.max, 0}) {
            if (offset < info.min || offset > info.max) continue;
            SCOPED_TRACE(name + " " + std::to_string(offset));
            LogCapture log;
            EXPECT_TRUE(biases.setParam(name, offset));
            int value = 12345;
            EXPECT_TRUE(biases.getParam(name, value));
            EXPECT_EQ(value, offset);
            EXPECT_EQ(log.text(), "");
        }
    }
}

TEST_F(BiasesTest, ReadsReportTheHardwareAndFallBackToTheStoredOffset) {
    ASSERT_TRUE(biases->setParam("bias_diff", 5));
    // 77 + 5 wrote 82; the poke leaves 80, so the read reports 80 - 77 = 3.
    camera.pokeField("bias/bias_diff", "idac_ctl", 80);  // changed behind the tool's back
    int value = 0;
    EXPECT_TRUE(biases->getParam("bias_diff", value));
    EXPECT_EQ(value, 3);

    camera.transport->failReadsAt(camera.address("bias/bias_diff"));
    // A failed read is not an error: getParam still returns true, with the last stored offset, 5.
    EXPECT_TRUE(biases->getParam("bias_diff", value));
    EXPECT_EQ(value, 5);
}

TEST_F(BiasesTest, FailedWriteKeepsThePreviousOffset) {
    ASSERT_TRUE(biases->setParam("bias_refr", 7));
    camera.transport->failWritesAt(camera.address("bias/bias_refr"));
    // The refused write leaves 7 stored; making reads fail too forces getParam to report that
    // stored value.
    EXPECT_FALSE(biases->setParam("bias_refr", 9));
    camera.transport->failReadsAt(camera.address("bias/bias_refr"));
    int value = 0;
    EXPECT_TRUE(biases->getParam("bias_refr", value));
    EXPECT_EQ(value, 7);
}

// Only integer offsets are accepted; float and double are refused with no log line and no register
// access.
TEST_F(BiasesTest, FloatWritesAreRefusedSilently) {
    camera.clear();
    LogCapture log;
    EXPECT_FALSE(biases->setParam("bias_diff", 1.5f));
    EXPECT_FALSE(biases->setParam("bias_diff", 1.5));
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(camera.performed({}));
}

// A baseline that cannot be read is logged and taken as 0.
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
    // The published range is not narrowed by the baseline: bias_fo keeps -20..0 although 10 - 20
    // leaves the DAC's range.
    EXPECT_EQ(info.min, -20);
    EXPECT_EQ(info.max, 0);
    // The default value reported is the baseline code read at construction, here 10.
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
    // A mismatched info type or an unknown name returns false without logging.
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
    // The map of all infos yields the names sorted, while the tool info below lists them in
    // register order.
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
