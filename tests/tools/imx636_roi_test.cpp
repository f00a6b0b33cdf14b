// The region-of-interest tool at register level.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "tools/register_steps.h"
#include "tools/tool_log.h"
#include "vantrel/hal/tools/roi/imx636_roi.h"

namespace vantrel {
namespace {

using test::fieldWrite;
using test::LogCapture;
using test::registerRead;
using test::RegisterStep;
using test::operator+;
using ::testing::ElementsAre;

// Builds the register traffic expected from switching the tool on or off, in this order: the
// enable bit, the mode bit (1 in the ROI cases and 0 in the RONI cases below), the reset and
// shadow-trigger bits set to 1, then the master-enable and done bits of `roi_win_ctrl` cleared.
std::vector<RegisterStep> enableSequence(uint32_t enable, uint32_t roiMode) {
    return {fieldWrite("roi_ctrl", "roi_td_en", enable),         fieldWrite("roi_ctrl", "td_roi_roni_n_en", roiMode),
            fieldWrite("roi_ctrl", "px_td_rstn", 1),             fieldWrite("roi_ctrl", "roi_td_shadow_trigger", 1),
            fieldWrite("roi_win_ctrl", "roi_master_en", 0),      fieldWrite("roi_win_ctrl", "roi_win_done", 0)};
}

// The window writes and `doneReads` reads of the done bit.
std::vector<RegisterStep> windowSequence(uint32_t x, uint32_t y, uint32_t endX, uint32_t endY, int doneReads = 1) {
    // The end coordinates are start plus size. For example, x 100 with width 200 gives end x 300,
    // as in the "shrink, then move" case. The master-enable write comes after both corners.
    std::vector<RegisterStep> steps = {
        fieldWrite("roi_win_start_addr", "roi_win_start_x", x), fieldWrite("roi_win_start_addr", "roi_win_start_y", y),
        fieldWrite("roi_win_end_addr", "roi_win_end_x", endX),  fieldWrite("roi_win_end_addr", "roi_win_end_y", endY),
        fieldWrite("roi_win_ctrl", "roi_master_en", 1)};
    // Each read stands for one poll of the done bit in `roi_win_ctrl`. DonePollWaitsForTheSensor
    // expects 4 reads when the model is set up with 3.
    for (int i = 0; i < doneReads; ++i) steps.push_back(registerRead("roi_win_ctrl"));
    return steps;
}

// Construction must clear `effective` in 40 x-mask registers (x00 to x39) and then 23 y-mask
// registers (y00 to y22). That is 63 writes, and no other access.
TEST(Imx636ROI, ConstructionEnablesEveryMaskRegisterAndNothingElse) {
    test::RegisterModelCamera camera;
    Imx636ROI roi(camera.controller);
    std::vector<RegisterStep> steps;
    // 32 bytes is enough for the longest name, "roi/td_roi_x39" (14 characters plus the
    // terminator).
    char name[32];
    for (int i = 0; i < 40; ++i) {
        std::snprintf(name, sizeof name, "roi/td_roi_x%02d", i);
        steps.push_back(fieldWrite(name, "effective", 0));
    }
    for (int i = 0; i < 23; ++i) {
        std::snprintf(name, sizeof name, "roi/td_roi_y%02d", i);
        steps.push_back(fieldWrite(name, "effective", 0));
    }
    // These two checks test the expected list itself. They catch a loop bound off by one: index 39
    // is the last x register, and 62 (40 + 23 - 1) is the last y register.
    EXPECT_EQ(steps[39].reg, "roi/td_roi_x39");
    EXPECT_EQ(steps[62].reg, "roi/td_roi_y22");
    EXPECT_TRUE(camera.performed(steps));
}

// One row of the table. `before` runs before the access log is cleared, so its traffic is not
// compared. `action`'s result must equal `accepted`. `steps` must be exactly the traffic of
// `action`, and `window` is read back from the tool afterwards.
struct RoiCase {
    const char* what;
    std::function<void(Imx636ROI&)> before;  // untracked setup
    std::function<bool(Imx636ROI&)> action;
    bool accepted;
    std::vector<RegisterStep> steps;
    const char* log;  // expected error or warning, or null for none
    // A window that was never changed reads back as the whole 1280 x 720 sensor.
    std::vector<int> window;  // x, y, width, height stored afterwards
};

// Shorthand for integer parameters. It passes setParam's result through unchanged.
bool set(Imx636ROI& roi, const char* name, int value) { return roi.setParam(name, value); }

TEST(Imx636ROI, ParameterChangesWriteTheirSequences) {
    const RoiCase cases[] = {
        {"enable alone writes no window", nullptr, [](Imx636ROI& r) { return r.setParam("enable", true); }, true,
         enableSequence(1, 1), nullptr, {0, 0, 1280, 720}},
        {"disable", [](Imx636ROI& r) { r.setParam("enable", true); },
         [](Imx636ROI& r) { return r.setParam("enable", false); }, true, enableSequence(0, 1), nullptr,
         {0, 0, 1280, 720}},
        {"window outside the sensor", nullptr, [](Imx636ROI& r) { return set(r, "x", 100); }, false, {},
         "Error: ROI window exceeds sensor boundaries. (x 100 + width 1280 = 1380, y 0 + height 720 = 720; the "
         "sensor is 1280 x 720)",
         {0, 0, 1280, 720}},
        {"shrink, then move", [](Imx636ROI& r) { set(r, "width", 200); }, [](Imx636ROI& r) { return set(r, "x", 100); },
         true, windowSequence(100, 0, 300, 720), nullptr, {100, 0, 200, 720}},
        {"zero width", nullptr, [](Imx636ROI& r) { return set(r, "width", 0); }, false, {},
         "Error: width and height must be positive.", {0, 0, 1280, 720}},
        {"zero height", nullptr, [](Imx636ROI& r) { return set(r, "height", -4); }, false, {},
         "Error: width and height must be positive.", {0, 0, 1280, 720}},
        // Clamped to the range, and said so: a setting never changes in silence.
        {"negative x is clamped to 0", nullptr, [](Imx636ROI& r) { return set(r, "x", -5); }, true,
         windowSequence(0, 0, 1280, 720), "Parameter 'x': -5 is outside its range 0..1280; 0 applied",
         {0, 0, 1280, 720}},
        {"oversized height is clamped to the sensor", [](Imx636ROI& r) { set(r, "height", 20); },
         [](Imx636ROI& r) { return set(r, "height", 5000); }, true, windowSequence(0, 0, 1280, 720),
         "Parameter 'height': 5000 is outside its range 0..720; 720 applied", {0, 0, 1280, 720}},
        {"oversized width is clamped to the sensor", [](Imx636ROI& r) { set(r, "width", 640); },
         [](Imx636ROI& r) { return set(r, "width", 5000); }, true, windowSequence(0, 0, 1280, 720),
         "Parameter 'width': 5000 is outside its range 0..1280; 1280 applied", {0, 0, 1280, 720}},
        {"oversized width that no longer fits is refused", [](Imx636ROI& r) {
             set(r, "width", 640);
             set(r, "x", 10);
         },
         [](Imx636ROI& r) { return set(r, "width", 5000); }, false, {}, "x 10 + width 1280 = 1290",
         {10, 0, 640, 720}},
        {"window change while enabled repeats the enable sequence",
         [](Imx636ROI& r) {
             // The height shrinks to 100 first, so moving y to 620 still fits (620 + 100 = 720).
             // Because the tool is enabled, the window writes are followed by the full enable
             // sequence.
             r.setParam("enable", true);
             set(r, "height", 100);
         },
         [](Imx636ROI& r) { return set(r, "y", 620); }, true,
         windowSequence(0, 620, 1280, 720) + enableSequence(1, 1), nullptr, {0, 620, 1280, 100}},
        {"mode change writes nothing", nullptr, [](Imx636ROI& r) { return r.setParam("mode", "RONI"); }, true, {},
         nullptr, {0, 0, 1280, 720}},
        {"RONI enable clears the ROI mode bit", [](Imx636ROI& r) { r.setParam("mode", "RONI"); },
         [](Imx636ROI& r) { return r.setParam("enable", true); }, true, enableSequence(1, 0), nullptr,
         {0, 0, 1280, 720}},
        {"RONI window change writes no window but re-enables",
         [](Imx636ROI& r) {
             // The mode is set before enabling, so the enable sequence writes 0 into the ROI/RONI
             // bit.
             r.setParam("mode", "RONI");
             r.setParam("enable", true);
         },
         [](Imx636ROI& r) { return set(r, "width", 640); }, true, enableSequence(1, 0), nullptr, {0, 0, 640, 720}},
        {"RONI window change while disabled writes nothing", [](Imx636ROI& r) { r.setParam("mode", "RONI"); },
         [](Imx636ROI& r) { return set(r, "width", 640); }, true, {}, nullptr, {0, 0, 640, 720}},
        {"unknown mode", nullptr, [](Imx636ROI& r) { return r.setParam("mode", "roi"); }, false, {}, nullptr,
         {0, 0, 1280, 720}},
    };
    // Each row gets a fresh camera and tool, so no state carries over from an earlier row.
    for (const RoiCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::RegisterModelCamera camera;
        Imx636ROI roi(camera.controller);
        // Most rows have no setup and leave `before` null.
        if (c.before) c.before(roi);
        // Clearing here drops the construction writes and the setup traffic, so only the action's
        // accesses are compared.
        camera.clear();
        // The capture starts after the setup, so only messages from the action are checked.
        LogCapture log;
        EXPECT_EQ(c.action(roi), c.accepted);
        EXPECT_TRUE(camera.performed(c.steps));
        // A null `log` means the action must log nothing at all, not even a warning.
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
        std::vector<int> window;
        // The window is read back for refused actions too. A refusal must leave the earlier window
        // in place; for example, the "no longer fits" row keeps 10, 0, 640, 720.
        for (const char* name : {"x", "y", "width", "height"}) {
            // The -1 shows up in the comparison if getParam reports success without writing a
            // value.
            int value = -1;
            EXPECT_TRUE(roi.getParam(name, value));
            window.push_back(value);
        }
        EXPECT_EQ(window, c.window);
    }
}

// The size is set before the position because x 960 only fits once the width is 320. The end
// registers then reach exactly the sensor edge: 960 + 320 = 1280 and 480 + 240 = 720.
TEST(Imx636ROI, WindowRegistersHoldTheWindowAfterTheSequence) {
    test::RegisterModelCamera camera;
    Imx636ROI roi(camera.controller);
    ASSERT_TRUE(set(roi, "width", 320));
    ASSERT_TRUE(set(roi, "height", 240));
    ASSERT_TRUE(set(roi, "x", 960));
    ASSERT_TRUE(set(roi, "y", 480));
    ASSERT_TRUE(roi.setParam("enable", true));
    EXPECT_EQ(camera.field("roi_win_start_addr", "roi_win_start_x"), 960u);
    EXPECT_EQ(camera.field("roi_win_start_addr", "roi_win_start_y"), 480u);
    EXPECT_EQ(camera.field("roi_win_end_addr", "roi_win_end_x"), 1280u);
    EXPECT_EQ(camera.field("roi_win_end_addr", "roi_win_end_y"), 720u);
    EXPECT_EQ(camera.field("roi_ctrl", "roi_td_en"), 1u);
    EXPECT_EQ(camera.field("roi_ctrl", "td_roi_roni_n_en"), 1u);
}

TEST(Imx636ROI, DonePollWaitsForTheSensor) {
    test::RegisterModelCamera camera;
    Imx636ROI roi(camera.controller);
    // The model is configured before the clear, so that configuration is not counted as tool
    // traffic.
    camera.transport->registers().setRoiWindowBehaviour(true, 3);
    camera.clear();
    EXPECT_TRUE(set(roi, "width", 100));
    // The window writes are followed by four reads of the done register before the tool gives up
    // waiting.
    EXPECT_TRUE(camera.performed(windowSequence(0, 0, 100, 720, 4)));
}

TEST(Imx636ROI, DonePollGivesUpOnASensorThatNeverCompletes) {
    test::RegisterModelCamera camera;
    Imx636ROI roi(camera.controller);
    // This first change succeeds while the model still completes windows. It sets the width that
    // must survive the failure below.
    ASSERT_TRUE(set(roi, "width", 100));
    camera.transport->registers().setRoiWindowBehaviour(false);
    camera.clear();
    LogCapture log;
    EXPECT_FALSE(set(roi, "width", 50));
    EXPECT_TRUE(log.contains("roi_win_done")) << log.text();
    // Only reads of the window-control register are counted, because they are the done polls.
    size_t doneReads = 0;
    for (const auto& access : camera.transport->takeAccesses()) {
        if (access.kind == test::AccessKind::READ && access.address == camera.address("roi_win_ctrl")) ++doneReads;
    }
    EXPECT_GT(doneReads, 0u);
    EXPECT_LE(doneReads, Imx636ROI::kWindowPollAttempts + 1);  // + the read of the master-enable write
    // A timed-out change leaves the stored width at 100, not the requested 50.
    int width = 0;
    EXPECT_TRUE(roi.getParam("width", width));
    EXPECT_EQ(width, 100);
}

TEST(Imx636ROI, GivesUpAlsoOnAnUnpluggedCamera) {
    test::RegisterModelCamera camera;
    Imx636ROI roi(camera.controller);
    camera.transport->setConnected(false);
    // With the transport disconnected, setParam fails.
    EXPECT_FALSE(set(roi, "width", 100));
}

// getParamInfo succeeds only when the record type matches the parameter's kind: `mode` is an enum,
// `x` an int and `enable` a bool.
TEST(Imx636ROI, InformationFollowsTheDescriptors) {
    test::RegisterModelCamera camera;
    Imx636ROI roi(camera.controller);
    EnumParameterInfo mode;
    ASSERT_TRUE(roi.getParamInfo("mode", mode));
    EXPECT_THAT(mode.options, ElementsAre("ROI", "RONI"));
    EXPECT_EQ(mode.defaultValue, "ROI");
    IntParameterInfo asInt;
    EXPECT_FALSE(roi.getParamInfo("mode", asInt));
    ASSERT_TRUE(roi.getParamInfo("height", asInt));
    EXPECT_EQ(asInt.min, 0);
    EXPECT_EQ(asInt.max, 720);
    EXPECT_EQ(asInt.defaultValue, 720);
    EXPECT_EQ(asInt.unit, "pixel");
    // The record starts with a default of true, so the check below proves that getParamInfo
    // overwrote it.
    BoolParameterInfo enable{true, {}, {}};
    ASSERT_TRUE(roi.getParamInfo("enable", enable));
    EXPECT_FALSE(enable.defaultValue);
    FloatParameterInfo asFloat;
    StringParameterInfo asString;
    EXPECT_FALSE(roi.getParamInfo("x", asFloat));
    EXPECT_FALSE(roi.getParamInfo("mode", asString));

    // getAllParamInfo yields names in alphabetical order, while `info.parameters` keeps the tool's
    // own order.
    std::vector<std::string> names;
    for (const auto& [name, basic] : roi.getAllParamInfo()) names.push_back(name);
    EXPECT_THAT(names, ElementsAre("enable", "height", "mode", "width", "x", "y"));
    EXPECT_EQ(roi.getAllParamInfo()["width"].description, "Set ROI width.");
    ToolInfo info = roi.getToolInfo();
    EXPECT_EQ(info.type, ROI);
    EXPECT_EQ(info.name, "ROI");
    EXPECT_EQ(info.description, "ROI of IMX636/646 sensor");
    EXPECT_THAT(info.parameters, ElementsAre("enable", "mode", "x", "y", "width", "height"));
}

}  // namespace
}  // namespace vantrel
