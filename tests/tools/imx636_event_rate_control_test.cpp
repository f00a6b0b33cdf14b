// The event rate control tool at register level.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "tools/register_steps.h"
#include "tools/tool_log.h"
#include "vantrel/hal/tools/event_rate_control/imx636_event_rate_control.h"

namespace vantrel {
namespace {

using test::fieldWrite;
using test::LogCapture;
using test::registerRead;
using test::RegisterStep;
using test::operator+;
using test::registerWrite;

// The controller's whole configuration, spelled out from the register naming
// rules: reserved table at 0x6800 + 4i, time drop table fields 2i and 2i + 1.
std::vector<RegisterStep> initialisation() {
    // Configuration fields ahead of the tables, in the order they are written.
    std::vector<RegisterStep> steps = {
        fieldWrite("erc/Reserved_6000", "Reserved_1_0", 0),
        fieldWrite("erc/in_drop_rate_control", "cfg_event_delay_fifo_en", 1),
        fieldWrite("erc/reference_period", "erc_reference_period", 200),
        fieldWrite("erc/td_target_event_rate", "target_event_rate", 10000),
        fieldWrite("erc/erc_enable", "erc_en", 1),
        fieldWrite("erc/erc_enable", "Reserved_1", 1),
        fieldWrite("erc/erc_enable", "Reserved_2", 0),
        fieldWrite("erc/Reserved_602C", "Reserved_0", 1),
    };
    // Large enough for "erc/Reserved_6B94" and "tlut511" with their terminators.
    char reg[40];
    char field[16];
    // 230 reserved registers from 0x6800 in steps of 4, each with four fields set to 8; the last
    // is 0x6800 + 4 * 229 = 0x6B94.
    for (unsigned i = 0; i < 230; ++i) {
        std::snprintf(reg, sizeof reg, "erc/Reserved_%X", 0x6800 + 4 * i);
        for (const char* f : {"Reserved_5_0", "Reserved_13_8", "Reserved_21_16", "Reserved_29_24"}) {
            steps.push_back(fieldWrite(reg, f, 8));
        }
    }
    // Reserved_602C is set to 1 before the reserved table and back to 0 after it.
    steps.push_back(fieldWrite("erc/Reserved_602C", "Reserved_0", 0));
    // 256 time drop registers, named with at least two digits (t_drop_lut_07, t_drop_lut_200).
    // Each holds fields 2i and 2i + 1, named with three digits and set to their own index.
    for (unsigned i = 0; i < 256; ++i) {
        std::snprintf(reg, sizeof reg, "erc/t_drop_lut_%s%u", i < 10 ? "0" : "", i);
        for (unsigned f : {2 * i, 2 * i + 1}) {
            std::snprintf(field, sizeof field, "tlut%s%s%u", f < 100 ? "0" : "", f < 10 ? "0" : "", f);
            steps.push_back(fieldWrite(reg, field, f));
        }
    }
    // All three kinds of dropping are written off. Then Reserved_6000 is set to 1, closing the
    // sequence that opened by writing it 0.
    steps.push_back(fieldWrite("erc/t_dropping_control", "t_dropping_en", 0));
    steps.push_back(fieldWrite("erc/h_dropping_control", "h_dropping_en", 0));
    steps.push_back(fieldWrite("erc/v_dropping_control", "v_dropping_en", 0));
    steps.push_back(fieldWrite("erc/Reserved_6000", "Reserved_1_0", 1));
    return steps;
}

// The tool reads the reference period, then writes the whole target register with rate times
// period.
std::vector<RegisterStep> rateWrite(uint32_t target) {
    return {registerRead("erc/reference_period"), registerWrite("erc/td_target_event_rate", target)};
}

class EventRateControlTest : public ::testing::Test {
protected:
    // Reads the rate through the generic getter; the -1 start shows whether the getter wrote it.
    int rate() {
        int value = -1;
        EXPECT_TRUE(erc->getParam("max_event_rate", value));
        return value;
    }
    bool enabled() {
        bool value = false;
        EXPECT_TRUE(erc->getParam("enable", value));
        return value;
    }

    test::RegisterModelCamera camera;
    std::shared_ptr<Imx636EventRateControl> erc = std::make_shared<Imx636EventRateControl>(camera.controller);
};

// Checks the helper's own layout. There are 8 leading writes, 230 * 4 = 920 reserved writes, the
// reset at index 928, 256 * 2 = 512 time drop writes from index 929, and 4 closing writes: 1445 in
// all.
TEST_F(EventRateControlTest, TheExpectedInitialisationIsTheDocumentedOne) {
    std::vector<RegisterStep> steps = initialisation();
    ASSERT_EQ(steps.size(), 1445u);
    EXPECT_EQ(steps[8 + 3 * 4].reg, "erc/Reserved_680C");
    EXPECT_EQ(steps[8 + 229 * 4].reg, "erc/Reserved_6B94");
    EXPECT_EQ(steps[929 + 14].reg, "erc/t_drop_lut_07");
    EXPECT_EQ(steps[929 + 14].field, "tlut014");
    EXPECT_EQ(steps[929 + 15].field, "tlut015");
    EXPECT_EQ(steps[929 + 400].reg, "erc/t_drop_lut_200");
    EXPECT_EQ(steps[929 + 401].field, "tlut401");
}

TEST_F(EventRateControlTest, ConstructionWritesNothing) { EXPECT_TRUE(camera.performed({})); }

TEST_F(EventRateControlTest, SwitchingProgramsTheControllerEveryTime) {
    LogCapture log;
    EXPECT_TRUE(erc->setParam("enable", true));
    // Switching on reruns the whole initialisation, enables time dropping and writes the stored
    // rate, by default 3200 * 200 = 640000.
    EXPECT_TRUE(camera.performed(initialisation() + std::vector{fieldWrite("erc/t_dropping_control", "t_dropping_en", 1)} +
                                 rateWrite(640000)));
    EXPECT_TRUE(log.contains("Imx636 ERC Init")) << log.text();
    EXPECT_TRUE(enabled());
    EXPECT_EQ(rate(), 3200);

    EXPECT_TRUE(erc->setParam("max_event_rate", 100));
    camera.clear();
    EXPECT_TRUE(erc->setParam("enable", false));
    // Switching off also reruns the initialisation but writes no rate, so the target stays 10000
    // and reads back as 10000 / 200 = 50.
    EXPECT_TRUE(camera.performed(initialisation() +
                                 std::vector{fieldWrite("erc/t_dropping_control", "t_dropping_en", 0)}));
    EXPECT_FALSE(enabled());
    EXPECT_EQ(rate(), 50);  // the initialisation target

    camera.clear();
    EXPECT_TRUE(erc->setParam("enable", true));
    // The rate 100, accepted while on, is remembered and rewritten as 100 * 200 = 20000.
    EXPECT_TRUE(camera.performed(initialisation() + std::vector{fieldWrite("erc/t_dropping_control", "t_dropping_en", 1)} +
                                 rateWrite(20000)));
    EXPECT_EQ(rate(), 100);
}

TEST_F(EventRateControlTest, RateBecomesATargetPerReferencePeriod) {
    // Each case pokes a reference period and a target of 10000. An accepted rate writes rate *
    // period, as 7 * 333 = 2331. A refused one leaves the target, which reads back as 10000 / 200
    // = 50.
    const struct {
        int rate;
        uint32_t period;
        bool accepted;
        std::vector<RegisterStep> steps;
        int readBack;
    } cases[] = {
        {100, 200, true, rateWrite(20000), 100},
        {3200, 200, true, rateWrite(640000), 3200},
        {0, 200, true, rateWrite(0), 0},
        {7, 333, true, rateWrite(2331), 7},
        {3201, 200, false, {}, 50},
        {-1, 200, false, {}, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        test::RegisterModelCamera cam;
        Imx636EventRateControl tool(cam.controller);
        cam.pokeField("erc/reference_period", "erc_reference_period", c.period);
        cam.pokeField("erc/td_target_event_rate", "target_event_rate", 10000);
        cam.clear();
        LogCapture log;
        EXPECT_EQ(tool.setParam("max_event_rate", c.rate), c.accepted);
        EXPECT_TRUE(cam.performed(c.steps));
        // Refused rates, the negative one included, log the same "exceed the limit" message, and
        // no register is touched.
        if (!c.accepted) {
            char expected[96];
            std::snprintf(expected, sizeof expected, "Current event rate %d MEv/s exceed the limit 3200 MEv/s", c.rate);
            EXPECT_TRUE(log.contains(expected)) << log.text();
        }
        int value = -1;
        EXPECT_TRUE(tool.getParam("max_event_rate", value));
        EXPECT_EQ(value, c.readBack);
    }
}

// With the period unreadable or 0, the rate cannot be converted in either direction.
TEST_F(EventRateControlTest, AZeroPeriodIsNeverDividedBy) {
    for (bool readFails : {false, true}) {
        SCOPED_TRACE(readFails ? "period read fails" : "period reads 0");
        test::RegisterModelCamera cam;
        Imx636EventRateControl tool(cam.controller);
        // The period starts non-zero here, so 500 is accepted and stored.
        ASSERT_TRUE(tool.setParam("max_event_rate", 500));
        if (readFails) {
            cam.transport->failReadsAt(cam.address("erc/reference_period"));
        } else {
            cam.pokeField("erc/reference_period", "erc_reference_period", 0);
        }
        // The raw target as it stands before the failing calls.
        const uint32_t target = cam.transport->value(cam.address("erc/td_target_event_rate"));
        int value = -1;
        LogCapture log;
        EXPECT_FALSE(tool.getParam("max_event_rate", value));
        EXPECT_EQ(value, -1);  // the caller's variable stays
        // getMaxEventRate also fails but, unlike the generic getter, sets its argument to 0.
        EXPECT_FALSE(tool.getMaxEventRate(value));
        EXPECT_EQ(value, 0);
        EXPECT_FALSE(tool.setParam("max_event_rate", 100));
        // The refused set leaves the target register as it was.
        EXPECT_EQ(cam.transport->value(cam.address("erc/td_target_event_rate")), target);
        EXPECT_FALSE(log.text().empty());
        // Switching on reprograms the period; when even that cannot be read
        // back, the rate cannot be restored and switching on says so.
        EXPECT_EQ(tool.setParam("enable", true), !readFails);
        cam.transport->clearFailures();
        cam.pokeField("erc/reference_period", "erc_reference_period", 200);
        // With reads restored and the period back at 200, switching on writes the stored rate
        // again.
        EXPECT_TRUE(tool.setParam("enable", true));
        EXPECT_TRUE(tool.getParam("max_event_rate", value));
        EXPECT_EQ(value, 500);  // the refused rate was not remembered
    }
}

TEST_F(EventRateControlTest, DescribesItself) {
    ToolInfo info = erc->getToolInfo();
    EXPECT_EQ(info.type, EVENT_RATE_CONTROL);
    EXPECT_EQ(info.name, "EventRateControl");
    EXPECT_THAT(info.parameters, ::testing::ElementsAre("enable", "max_event_rate"));
    EXPECT_EQ(info.description, "ERC of IMX636/646 sensor");
    IntParameterInfo rateInfo;
    ASSERT_TRUE(erc->getParamInfo("max_event_rate", rateInfo));
    EXPECT_EQ(rateInfo.min, 0);
    EXPECT_EQ(rateInfo.max, 3200);
    // The default rate is the limit, which is why a first switch-on writes 640000.
    EXPECT_EQ(rateInfo.defaultValue, 3200);
    EXPECT_EQ(rateInfo.unit, "MEv/s");
    auto all = erc->getAllParamInfo();
    EXPECT_EQ(all["enable"].description, "Set whether the Event Rate Control function is enabled");
    EXPECT_EQ(all["max_event_rate"].description, "Set threshold");
}

}  // namespace
}  // namespace vantrel
