// The anti-flicker tool at register level.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tools/register_steps.h"
#include "tools/tool_log.h"
#include "vantrel/hal/tools/anti_flicker/imx636_anti_flicker.h"

namespace vantrel {
namespace {

using test::fieldWrite;
using test::LogCapture;
using test::registerRead;
using test::RegisterStep;
using test::registerWrite;
using ::testing::ElementsAre;

// Register values a switch-on writes. The defaults are those of a freshly made tool, and a setter
// case overrides only the leading members it lists, as in {15, 78}.
struct Block {
    // 520 Hz gives 1e6 / (520 * 128) = 15.02, kept as 15.
    uint32_t minPeriod = 15;   // from the high frequency
    // 50 Hz gives 1e6 / (50 * 128) = 156.25, kept as 156.
    uint32_t maxPeriod = 156;  // from the low frequency
    // Inverted duty code for 50 %: 16 * (100 - 50) / 100 = 8.
    uint32_t dutyCode = 8;
    // 0 for "Band cut"; setting any other mode text writes 1.
    uint32_t invert = 0;
    // Written to counter_high; start values outside 0..7 are refused below.
    uint32_t start = 6;
    uint32_t stop = 4;
};

// The complete switch-on. It bypasses the pipeline with 5, reads the initialisation flag, writes
// the FIFO wait time and every filter field of the block, then releases the pipeline with 1. The
// flag read only chooses the log line; the writes after it happen either way.
std::vector<RegisterStep> switchOn(const Block& b) {
    return {registerWrite("afk/pipeline_control", 5),
            registerRead("afk/initialization"),
            fieldWrite("afk/invalidation", "dt_fifo_wait_time", 1630),
            fieldWrite("afk/filter_period", "min_cutoff_period", b.minPeriod),
            fieldWrite("afk/filter_period", "max_cutoff_period", b.maxPeriod),
            fieldWrite("afk/filter_period", "inverted_duty_cycle", b.dutyCode),
            fieldWrite("afk/param", "invert", b.invert),
            fieldWrite("afk/param", "counter_high", b.start),
            fieldWrite("afk/param", "counter_low", b.stop),
            registerWrite("afk/pipeline_control", 1)};
}

// What an accepted setter does on a running filter: check, off, on.
std::vector<RegisterStep> reapplied(const Block& b) {
    // The setter reads pipeline_control to learn whether the filter runs, then writes 5 to stop
    // it. It then repeats the full switch-on, whose own leading write of 5 follows right after.
    std::vector<RegisterStep> steps = {registerRead("afk/pipeline_control"), registerWrite("afk/pipeline_control", 5)};
    for (const RegisterStep& step : switchOn(b)) steps.push_back(step);
    return steps;
}

// Each test gets a fresh register file and a tool built on its controller.
class AntiFlickerTest : public ::testing::Test {
protected:
    test::RegisterModelCamera camera;
    std::shared_ptr<Imx636AntiFlicker> afk = std::make_shared<Imx636AntiFlicker>(camera.controller);
};

// Building the tool touches no register; the block is written only on switch-on.
TEST_F(AntiFlickerTest, ConstructionWritesNothing) { EXPECT_TRUE(camera.performed({})); }

TEST_F(AntiFlickerTest, SwitchingOnWritesTheBlockAndOffOnlyBypasses) {
    LogCapture log;
    EXPECT_TRUE(afk->setParam("enable", true));
    EXPECT_TRUE(camera.performed(switchOn(Block{})));
    // The flag read reported the block initialised, so the success line is logged.
    EXPECT_TRUE(log.contains("afk init success!")) << log.text();
    EXPECT_EQ(camera.field("afk/filter_period", "min_cutoff_period"), 15u);
    EXPECT_EQ(camera.field("afk/param", "counter_high"), 6u);
    bool on = false;
    EXPECT_TRUE(afk->getParam("enable", on));
    EXPECT_TRUE(on);

    EXPECT_TRUE(afk->setParam("enable", false));
    // Switching off reads pipeline_control and bypasses it with 5; the filter fields keep their
    // values.
    EXPECT_TRUE(camera.performed({registerRead("afk/pipeline_control"), registerWrite("afk/pipeline_control", 5)}));
    EXPECT_TRUE(afk->getParam("enable", on));
    EXPECT_FALSE(on);
}

TEST_F(AntiFlickerTest, UninitialisedBlockIsReportedAndSwitchedOnAllTheSame) {
    // From here the initialisation flag never reports done.
    camera.transport->registers().setInitFlagBehaviour(false);
    LogCapture log;
    EXPECT_TRUE(afk->setParam("enable", true));
    EXPECT_TRUE(log.contains("afk init failed!")) << log.text();
    // The failure is only logged: every write of the switch-on still happens, release included.
    EXPECT_TRUE(camera.performed(switchOn(Block{})));
}

// One setter call with its expected verdict, its log message and the register values that result.
struct SetterCase {
    const char* what;
    std::function<bool(Imx636AntiFlicker&)> set;
    bool accepted;
    const char* error;  // null: no message
    Block block;        // the block after the change
};

TEST_F(AntiFlickerTest, SettersValidateStoreAndReapplyOnlyWhileRunning) {
    using A = Imx636AntiFlicker;
    // Each case runs on a fresh tool, so only the defaults precede it. A low of 100 Hz becomes
    // maxPeriod 1e6 / 12800 = 78, and a high of 400 Hz becomes minPeriod 19. The low limit is the
    // current high frequency, so 520 is accepted and gives equal periods of 15. Mode text other
    // than exactly "Band cut" sets invert to 1.
    const SetterCase cases[] = {
        // Refusals say why: a value never fails in silence.
        {"low 49", [](A& a) { return a.setLowFrequency(49); }, false,
         "Low frequency 49 Hz refused: it must lie in 50..520 Hz (the high frequency)", {}},
        {"low above high", [](A& a) { return a.setLowFrequency(600); }, false,
         "Low frequency 600 Hz refused: it must lie in 50..520 Hz", {}},
        {"low 100", [](A& a) { return a.setLowFrequency(100); }, true, nullptr, {15, 78}},
        {"low = high", [](A& a) { return a.setLowFrequency(520); }, true, nullptr, {15, 15}},
        {"high below low", [](A& a) { return a.setHighFrequency(40); }, false, "Set high freq value error.", {}},
        {"high 521", [](A& a) { return a.setHighFrequency(521); }, false, "Set high freq value error.", {}},
        {"high 400", [](A& a) { return a.setHighFrequency(400); }, true, nullptr, {19}},
        {"band pass", [](A& a) { return a.setParam("fliter_mode", "Band pass"); }, true, nullptr,
         {15, 156, 8, 1}},
        {"any other text inverts", [](A& a) { return a.setFilteringMode("band cut"); }, true, nullptr,
         {15, 156, 8, 1}},
        {"band cut", [](A& a) { return a.setFilteringMode("Band cut"); }, true, nullptr, {}},
        {"duty 0", [](A& a) { return a.setDutyCycle(0.0f); }, false, "The duty cycle value is incorrect", {}},
        {"duty 100.5", [](A& a) { return a.setParam("duty_cycle", 100.5); }, false,
         "The duty cycle value is incorrect", {}},
        {"duty 33", [](A& a) { return a.setParam("duty_cycle", 33.0); }, true, nullptr, {15, 156, 11}},
        {"start 8", [](A& a) { return a.setStartThreshold(8); }, false, "The start threshold  is incorrect.", {}},
        {"start -1", [](A& a) { return a.setStartThreshold(-1); }, false, "The start threshold  is incorrect.", {}},
        {"start 3", [](A& a) { return a.setParam("start_threshold", 3); }, true, nullptr, {15, 156, 8, 0, 3}},
        {"stop 8", [](A& a) { return a.setStopThreshold(8); }, false, "Stop threshold 8 refused: it must lie in 0..7",
         {}},
        {"stop 0", [](A& a) { return a.setStopThreshold(0); }, true, nullptr, {15, 156, 8, 0, 6, 0}},
    };
    // Every case runs once with the filter off and once while it runs.
    for (bool running : {false, true}) {
        for (const SetterCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (running ? " while running" : " while off"));
            test::RegisterModelCamera cam;
            Imx636AntiFlicker tool(cam.controller);
            // Switching on and then clearing the record leaves only the setter's own accesses to
            // check.
            if (running) tool.setEnableStatus(true);
            cam.clear();
            LogCapture log;
            EXPECT_EQ(c.set(tool), c.accepted);
            // A refused value is caught before any register access, even the running check.
            if (!c.accepted) {
                EXPECT_TRUE(cam.performed({}));
            } else if (running) {
                EXPECT_TRUE(cam.performed(reapplied(c.block)));
            } else {
                // While off, an accepted value is only stored after the running check.
                EXPECT_TRUE(cam.performed({registerRead("afk/pipeline_control")}));
            }
            if (c.error) {
                EXPECT_TRUE(log.contains(c.error)) << log.text();
            } else if (!running || !c.accepted) {
                EXPECT_EQ(log.text(), "");
            }
            // An accepted value is what a later switch-on writes; a refused one changes nothing.
            cam.clear();
            tool.setEnableStatus(true);
            // Switching on after the setter shows what was stored, whether or not the filter was
            // running.
            EXPECT_TRUE(cam.performed(switchOn(c.accepted ? c.block : Block{})));
        }
    }
}

// The expected values follow an inverted code of 16 steps, round(16 * (100 - duty) / 100) capped
// at 15, read back as (16 - code) * 6.25. For 33 %, 10.72 rounds to code 11 and reads back as
// 31.25. For 1 %, 15.84 is capped to 15 and reads back as 6.25.
TEST_F(AntiFlickerTest, DutyCycleIsKeptAsAFourBitCode) {
    const std::pair<float, float> cases[] = {
        {50.0f, 50.0f}, {33.0f, 31.25f}, {100.0f, 100.0f}, {1.0f, 6.25f}, {3.125f, 6.25f}, {3.2f, 6.25f},
        {96.875f, 93.75f},  // 16 * 3.125 / 100 = 0.5 rounds away from zero: code 1
    };
    for (const auto& [set, readBack] : cases) {
        SCOPED_TRACE(set);
        // One tool takes every case in turn; each set replaces the previous code.
        ASSERT_TRUE(afk->setDutyCycle(set));
        float value = -1.0f;
        EXPECT_TRUE(afk->getParam("duty_cycle", value));
        EXPECT_EQ(value, readBack);
    }
}

TEST_F(AntiFlickerTest, FrequencyBecomesAPeriodIn128MicrosecondSteps) {
    // The period is 1e6 / (frequency * 128), truncated: 100 Hz gives 78.125, so 78. A million Hz
    // truncates to 0, and 0 Hz also yields 0 rather than dividing by zero.
    const std::pair<uint32_t, uint32_t> cases[] = {{50, 156}, {520, 15}, {100, 78}, {1000000, 0}, {0, 0}};
    for (const auto& [frequency, period] : cases) EXPECT_EQ(afk->freqToPeriod(frequency), period) << frequency;
}

TEST_F(AntiFlickerTest, DescribesItself) {
    ToolInfo info = afk->getToolInfo();
    EXPECT_EQ(info.type, ANTI_FLICKER);
    EXPECT_EQ(info.name, "AntiFlicker");
    EXPECT_EQ(info.description, "Anti flicker of IMX636/646 sensor.");
    // ElementsAre also checks order: the names come back sorted, with "fliter_mode" spelled as the
    // tool spells it.
    EXPECT_THAT(info.parameters, ElementsAre("duty_cycle", "enable", "fliter_mode", "high_frequency",
                                             "low_frequency", "start_threshold", "stop_threshold"));
    FloatParameterInfo duty;
    ASSERT_TRUE(afk->getParamInfo("duty_cycle", duty));
    EXPECT_EQ(duty.min, 0.0f);
    EXPECT_EQ(duty.max, 100.0f);
    EXPECT_EQ(duty.defaultValue, 50.0f);
    EXPECT_EQ(duty.unit, "%");
    IntParameterInfo start;
    ASSERT_TRUE(afk->getParamInfo("start_threshold", start));
    EXPECT_EQ(start.max, 7);
    EXPECT_EQ(start.defaultValue, 6);
    // The unit is a single space, not an empty string.
    EXPECT_EQ(start.unit, " ");
    IntParameterInfo low;
    ASSERT_TRUE(afk->getParamInfo("low_frequency", low));
    EXPECT_EQ(low.min, 50);
    EXPECT_EQ(low.max, 520);
    EXPECT_EQ(low.unit, "Hz");
    EnumParameterInfo mode;
    ASSERT_TRUE(afk->getParamInfo("fliter_mode", mode));
    EXPECT_THAT(mode.options, ElementsAre("Band cut", "Band pass"));
    EXPECT_EQ(afk->getAllParamInfo()["enable"].description, "Set whether the anti fliker function is enabled");
}

}  // namespace
}  // namespace vantrel
