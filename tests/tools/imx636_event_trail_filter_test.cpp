// The event trail filter tool at register level.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "tools/register_steps.h"
#include "tools/tool_log.h"
#include "vantrel/hal/tools/event_trail_filter/imx636_event_trail_filter.h"

namespace vantrel {
namespace {

using test::fieldWrite;
using test::LogCapture;
using test::registerRead;
using test::RegisterStep;
using test::operator+;
using test::registerWrite;

// The whole of a switch-off: the pipeline is bypassed with 5, with no read before it.
const std::vector<RegisterStep> kSwitchOff = {registerWrite("stc/pipeline_control", 5)};

// The block-type fields for one filter type, with the threshold in microseconds. TRAIL enables
// only the trail stage. Any other type enables STC and disables the trail stage, and it sets
// disable_stc_cut_trail to 1 only for STC_KEEP_TRAIL.
std::vector<RegisterStep> typeWrites(const std::string& type, uint32_t thresholdUs) {
    if (type == "TRAIL") {
        return {fieldWrite("stc/stc_param", "stc_enable", 0), fieldWrite("stc/trail_param", "trail_enable", 1),
                fieldWrite("stc/trail_param", "trail_threshold", thresholdUs)};
    }
    return {fieldWrite("stc/stc_param", "stc_enable", 1), fieldWrite("stc/stc_param", "stc_threshold", thresholdUs),
            fieldWrite("stc/stc_param", "disable_stc_cut_trail", type == "STC_KEEP_TRAIL" ? 1 : 0),
            fieldWrite("stc/trail_param", "trail_enable", 0)};
}

// Switching on up to the flag poll; `flagReads` reads of the flag; then, when
// the flag was seen, the pipeline out of bypass.
std::vector<RegisterStep> switchOn(const std::string& type, uint32_t thresholdMs, uint32_t prescaler,
                                   uint32_t multiplier, uint32_t timeout, int flagReads = 1, bool done = true) {
    // Each switch-on opens with the bypass write, then the initialisation request, then the type
    // and timing fields. The threshold, given in milliseconds, is written times 1000, so 10 ms
    // becomes 10000.
    std::vector<RegisterStep> steps = kSwitchOff + std::vector{fieldWrite("stc/initialization", "stc_flag_init_done", 1),
                                                               fieldWrite("stc/initialization", "stc_req_init", 1)} +
                                      typeWrites(type, thresholdMs * 1000) +
                                      std::vector{fieldWrite("stc/timestamping", "prescaler", prescaler),
                                                  fieldWrite("stc/timestamping", "multiplier", multiplier),
                                                  fieldWrite("stc/timestamping", "enable_last_ts_update_at_every_event", 1),
                                                  fieldWrite("stc/invalidation", "dt_fifo_timeout", timeout)};
    // Each poll of the initialisation flag is one read.
    for (int i = 0; i < flagReads; ++i) steps.push_back(registerRead("stc/initialization"));
    // Without the flag the pipeline is left in bypass.
    if (done) steps.push_back(registerWrite("stc/pipeline_control", 1));
    return steps;
}

bool enabled(Imx636EventTrailFilter& filter) {
    bool value = false;
    EXPECT_TRUE(filter.getParam("enable", value));
    return value;
}

// The preset table maps each threshold in milliseconds to the prescaler, multiplier and FIFO
// timeout written on switch-on.
TEST(Imx636EventTrailFilter, PresetTableCoversExactlyOneToHundred) {
    ASSERT_EQ(stc_threshold_params.size(), 100u);
    EXPECT_EQ(stc_threshold_params.begin()->first, 1);
    EXPECT_EQ(stc_threshold_params.rbegin()->first, 100);
    // Samples from both ends and between. Other tests also rely on 10 ms giving 13, 9, 90 and on
    // 42 ms giving 14, 5, 109.
    const std::pair<int, TrailTimingPreset> samples[] = {
        {1, {12, 15, 90}}, {4, {9, 1, 102}}, {50, {12, 1, 280}}, {74, {16, 11, 409}}, {81, {15, 5, 451}},
        {100, {13, 1, 564}},
    };
    for (const auto& [threshold, preset] : samples) {
        const TrailTimingPreset& actual = stc_threshold_params.at(threshold);
        EXPECT_EQ(actual.prescaler, preset.prescaler) << threshold;
        EXPECT_EQ(actual.multiplier, preset.multiplier) << threshold;
        EXPECT_EQ(actual.dtFifoTimeout, preset.dtFifoTimeout) << threshold;
    }
}

// One switch-on: the settings made before it, how the flag behaves, and the expected result.
struct SwitchCase {
    const char* what;
    std::function<void(Imx636EventTrailFilter&)> before;
    unsigned flagDoneAfterReads;  // model: reads before the flag shows
    // False: the flag never shows, however often it is read.
    bool flagCompletes;
    bool accepted;
    std::vector<RegisterStep> steps;
    const char* error;
};

TEST(Imx636EventTrailFilter, SwitchingOnProgramsTheBlockFromTypeAndThreshold) {
    using F = Imx636EventTrailFilter;
    const SwitchCase cases[] = {
        {"defaults", nullptr, 0, true, true, switchOn("TRAIL", 10, 13, 9, 90), nullptr},
        {"keep trail at 1 ms",
         [](F& f) {
             // The filter is off, so these setters only store.
             f.setType("STC_KEEP_TRAIL");
             f.setThreshold(1);
         },
         0, true, true, switchOn("STC_KEEP_TRAIL", 1, 12, 15, 90), nullptr},
        {"cut trail at 100 ms",
         [](F& f) {
             f.setType("STC_CUT_TRAIL");
             f.setThreshold(100);
         },
         0, true, true, switchOn("STC_CUT_TRAIL", 100, 13, 1, 564), nullptr},
        {"flag after three reads", nullptr, 2, true, true, switchOn("TRAIL", 10, 13, 9, 90, 3), nullptr},
        {"flag never set", nullptr, 0, false, false, switchOn("TRAIL", 10, 13, 9, 90, 3, false),
         "Set enable failed."},
    };
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::RegisterModelCamera camera;
        Imx636EventTrailFilter filter(camera.controller);
        if (c.before) c.before(filter);
        // Set after construction and before the record is cleared, so it governs this switch-on
        // only.
        camera.transport->registers().setInitFlagBehaviour(c.flagCompletes, c.flagDoneAfterReads);
        camera.clear();
        LogCapture log;
        EXPECT_EQ(filter.setParam("enable", true), c.accepted);
        EXPECT_TRUE(camera.performed(c.steps));
        EXPECT_EQ(enabled(filter), c.accepted);
        // A failed switch-on leaves the pipeline bypassed at 5.
        EXPECT_EQ(camera.transport->value(camera.address("stc/pipeline_control")), c.accepted ? 1u : 5u);
        if (c.error) {
            EXPECT_TRUE(log.contains(c.error)) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

// Switching off writes the bypass and succeeds whether or not the filter ran.
TEST(Imx636EventTrailFilter, SwitchingOffAlwaysBypasses) {
    for (bool wasOn : {false, true}) {
        test::RegisterModelCamera camera;
        Imx636EventTrailFilter filter(camera.controller);
        if (wasOn) {
            ASSERT_TRUE(filter.setEnable(true));
        }
        camera.clear();
        EXPECT_TRUE(filter.setParam("enable", false));
        EXPECT_TRUE(camera.performed(kSwitchOff));
        EXPECT_FALSE(enabled(filter));
    }
}

// One setter call with its verdict, its log text, and the threshold and type stored afterwards.
struct SetterCase {
    const char* what;
    std::function<bool(Imx636EventTrailFilter&)> set;
    bool accepted;
    const char* error;
    int threshold;      // stored afterwards
    const char* type;   // stored afterwards
    std::vector<RegisterStep> whileRunning;  // accesses when the filter runs
};

TEST(Imx636EventTrailFilter, SettersValidateAndReapplyWhileRunning) {
    using F = Imx636EventTrailFilter;
    // A refused value keeps the defaults 10 and "TRAIL". An accepted one on a running filter stops
    // it and runs the whole switch-on again with the new preset, so the bypass write appears
    // twice. Type names match only in exact case.
    const SetterCase cases[] = {
        {"threshold 42", [](F& f) { return f.setParam("threshold", 42); }, true, nullptr, 42, "TRAIL",
         kSwitchOff + switchOn("TRAIL", 42, 14, 5, 109)},
        {"threshold 150", [](F& f) { return f.setParam("threshold", 150); }, false, "outside", 10, "TRAIL", {}},
        {"threshold 0", [](F& f) { return f.setThreshold(0); }, false, "outside", 10, "TRAIL", {}},
        {"type keep", [](F& f) { return f.setParam("type", "STC_KEEP_TRAIL"); }, true, nullptr, 10,
         "STC_KEEP_TRAIL", kSwitchOff + switchOn("STC_KEEP_TRAIL", 10, 13, 9, 90)},
        {"type lower case", [](F& f) { return f.setParam("type", "stc_cut_trail"); }, false,
         "The input type is incorrect.", 10, "TRAIL", {}},
    };
    for (bool running : {false, true}) {
        for (const SetterCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (running ? " while running" : " while off"));
            test::RegisterModelCamera camera;
            Imx636EventTrailFilter filter(camera.controller);
            if (running) {
                ASSERT_TRUE(filter.setEnable(true));
            }
            camera.clear();
            LogCapture log;
            EXPECT_EQ(c.set(filter), c.accepted);
            // While off, even an accepted setter touches no register; while running, a refused one
            // touches none either.
            EXPECT_TRUE(camera.performed(running ? c.whileRunning : std::vector<RegisterStep>{}));
            if (c.error) {
                EXPECT_TRUE(log.contains(c.error)) << log.text();
            } else {
                // A successful reapply logs nothing.
                EXPECT_EQ(log.text(), "");
            }
            int threshold = 0;
            std::string type;
            EXPECT_TRUE(filter.getParam("threshold", threshold));
            EXPECT_TRUE(filter.getParam("type", type));
            EXPECT_EQ(threshold, c.threshold);
            EXPECT_EQ(type, c.type);
            // None of these setters changes whether the filter runs.
            EXPECT_EQ(enabled(filter), running);
        }
    }
}

// A setter that reapplies and finds the flag never set returns false and leaves the filter off,
// with the pipeline bypassed.
TEST(Imx636EventTrailFilter, SettersReportAFailedReapply) {
    const std::function<bool(Imx636EventTrailFilter&)> setters[] = {
        [](Imx636EventTrailFilter& f) { return f.setParam("threshold", 20); },
        [](Imx636EventTrailFilter& f) { return f.setParam("type", "STC_CUT_TRAIL"); },
    };
    for (const auto& set : setters) {
        test::RegisterModelCamera camera;
        Imx636EventTrailFilter filter(camera.controller);
        ASSERT_TRUE(filter.setEnable(true));
        // Only the reapply meets the never-set flag; the first switch-on has already succeeded.
        camera.transport->registers().setInitFlagBehaviour(false);
        LogCapture log;
        EXPECT_FALSE(set(filter));
        EXPECT_TRUE(log.contains("Set enable failed.")) << log.text();
        EXPECT_FALSE(enabled(filter));
        EXPECT_EQ(camera.transport->value(camera.address("stc/pipeline_control")), 5u);
        // Now off: the same setter only stores.
        EXPECT_TRUE(set(filter));
    }
}

TEST(Imx636EventTrailFilter, DescribesItself) {
    test::RegisterModelCamera camera;
    auto filter = std::make_shared<Imx636EventTrailFilter>(camera.controller);
    // Building the filter touches no register.
    EXPECT_TRUE(camera.performed({}));
    ToolInfo info = filter->getToolInfo();
    EXPECT_EQ(info.type, EVENT_TRAIL_FILTER);
    EXPECT_EQ(info.name, "EventTrailFilter");
    EXPECT_THAT(info.parameters, ::testing::ElementsAre("enable", "threshold", "type"));
    EXPECT_EQ(info.description, "Event Trail Filter of IMX636/646 sensor");
    IntParameterInfo threshold;
    ASSERT_TRUE(filter->getParamInfo("threshold", threshold));
    EXPECT_EQ(threshold.min, 1);
    EXPECT_EQ(threshold.max, 100);
    EXPECT_EQ(threshold.defaultValue, 10);
    EXPECT_EQ(threshold.unit, "ms");
    EnumParameterInfo type;
    ASSERT_TRUE(filter->getParamInfo("type", type));
    // The options come in this order, not sorted.
    EXPECT_THAT(type.options, ::testing::ElementsAre("TRAIL", "STC_CUT_TRAIL", "STC_KEEP_TRAIL"));
    EXPECT_EQ(type.defaultValue, "TRAIL");
    EXPECT_EQ(filter->getAllParamInfo()["enable"].description,
              "Set whether the Event Trail Filter function is enabled");
}

}  // namespace
}  // namespace vantrel
