/*
 * Unit tests for the slow-motion sample's helpers: number parsing, reading the command line with
 * it, the default video name, the codec fallback order, mapping keys to actions and drawing the
 * overlay. Each test walks a table of cases and puts the failing case's input in its message, so
 * one run reports every broken case.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "image_probe.h"
#include "slow_motion_arguments.h"
#include "slow_motion_overlay.h"
#include "support/time_zone.h"

namespace vantrel::samples {
namespace {

using test::countColour;
using test::toVec;

// A leading space is accepted but a trailing one is not. Zero, negative zero, "0.0" and nan are
// all refused.
TEST(TryParsePositiveDoubleTest, AcceptsOnlyWholePositiveNumbers) {
    const std::vector<std::tuple<std::string, bool, double>> cases = {
        {"4", true, 4.0},     {"0.5", true, 0.5},   {"1e2", true, 100.0}, {" 8", true, 8.0},
        {"0", false, 0},      {"-3", false, 0},     {"4x", false, 0},     {"", false, 0},
        {"x4", false, 0},     {"4 ", false, 0},     {"nan", false, 0},    {"0.0", false, 0},
        {"out.mp4", false, 0}, {"-0", false, 0},
    };
    for (const auto& [text, ok, expected] : cases) {
        // The sentinel -7 shows whether a failed parse wrote to the output anyway.
        double value = -7.0;
        EXPECT_EQ(tryParsePositiveDouble(text, value), ok) << '"' << text << '"';
        EXPECT_EQ(value, ok ? expected : -7.0) << '"' << text << "\" leaves the value alone when it fails";
    }
}

TEST(SlowMotionArgumentsTest, ReadsBothCommandLineForms) {
    struct Case {
        std::vector<std::string> args;
        ArgumentsResult result;
        std::string output;
        double slowFactor;
        std::string invalid;
    };
    const std::string def = "default.mp4";
    // The second argument is the slow factor when it parses as a positive number and the output
    // path otherwise. A factor below 1 is raised to 1. A third argument is always the factor and
    // must parse, and any further arguments are ignored.
    const std::vector<Case> cases = {
        {{}, ArgumentsResult::Usage, "", 0, ""},
        {{"rec.raw"}, ArgumentsResult::Ok, def, 100, ""},
        {{"rec.raw", "4"}, ArgumentsResult::Ok, def, 4, ""},
        {{"rec.raw", "out.mp4"}, ArgumentsResult::Ok, "out.mp4", 100, ""},
        {{"rec.raw", "4x"}, ArgumentsResult::Ok, "4x", 100, ""},  // not a number: the output path
        {{"rec.raw", ""}, ArgumentsResult::Ok, "", 100, ""},
        {{"rec.raw", "0.5"}, ArgumentsResult::Ok, def, 1, ""},  // raised to 1
        {{"rec.raw", "out.mp4", "8"}, ArgumentsResult::Ok, "out.mp4", 8, ""},
        {{"rec.raw", "out.mp4", "0.25"}, ArgumentsResult::Ok, "out.mp4", 1, ""},
        {{"rec.raw", "4", "8"}, ArgumentsResult::Ok, def, 8, ""},  // the third wins
        {{"rec.raw", "out.mp4", "0"}, ArgumentsResult::InvalidSlowFactor, "", 0, "0"},
        {{"rec.raw", "out.mp4", "fast"}, ArgumentsResult::InvalidSlowFactor, "", 0, "fast"},
        {{"rec.raw", "out.mp4", "8", "ignored"}, ArgumentsResult::Ok, "out.mp4", 8, ""},
    };
    for (const Case& c : cases) {
        SlowMotionOptions options;
        std::string invalid;
        const std::string label = ::testing::PrintToString(c.args);
        // ASSERT stops the loop at the first wrong result, because the later checks depend on it.
        ASSERT_EQ(parseSlowMotionArguments(c.args, def, options, invalid), c.result) << label;
        if (c.result == ArgumentsResult::Ok) {
            EXPECT_EQ(options.inputPath, "rec.raw") << label;
            EXPECT_EQ(options.outputPath, c.output) << label;
            EXPECT_EQ(options.slowFactor, c.slowFactor) << label;
        }
        // The rejected text is set only for InvalidSlowFactor and stays empty in every other case.
        EXPECT_EQ(invalid, c.invalid) << label;
    }
}

TEST(SlowMotionArgumentsTest, DefaultVideoNameCarriesTheLocalStartTime) {
    // Fixing the zone to UTC makes the local start time in the name independent of the machine it
    // runs on.
    vantrel::test::ScopedTimeZone zone("UTC");
    EXPECT_EQ(defaultVideoPath(1704464701), "slow_motion_20240105_142501.mp4");
}

TEST(CodecChoiceTest, TriesTheCodecsInOrderAndTakesTheFirstThatOpens) {
    // Number of codecs that fail before one opens; 3 means none opens.
    const std::vector<std::pair<size_t, std::string>> cases = {{0, "avc1"}, {1, "H264"}, {2, "mp4v"}, {3, ""}};
    for (const auto& [failing, chosen] : cases) {
        std::vector<std::string> tried;
        const std::string codec = openFirstCodec([&](const std::string& fourcc) {
            tried.push_back(fourcc);
            // The opener succeeds once it has been called more than `failing` times. With failing
            // 1, for example, avc1 fails and H264 opens.
            return tried.size() > failing;
        });
        EXPECT_EQ(codec, chosen);
        const std::vector<std::string> order{"avc1", "H264", "mp4v"};
        // Only the codecs up to and including the one that opens are tried, in this order. At most
        // three are tried, when all of them fail.
        EXPECT_EQ(tried, std::vector<std::string>(order.begin(), order.begin() + std::min<size_t>(failing + 1, 3)));
    }
}

TEST(SlowMotionKeysTest, QuitsOnQInEitherCaseAndEscapeAndTogglesOnSpace) {
    const std::vector<std::pair<int, SlowMotionKey>> cases = {
        {'q', SlowMotionKey::Quit},        {'Q', SlowMotionKey::Quit},    {27, SlowMotionKey::Quit},
        {0x100071, SlowMotionKey::Quit},  // modifier bits above the low 16 are ignored
        {' ', SlowMotionKey::ToggleSlow},  {-1, SlowMotionKey::None},     {'w', SlowMotionKey::None},
        {'1', SlowMotionKey::None},        {0xFF51, SlowMotionKey::None}, {'R', SlowMotionKey::None},
    };
    for (const auto& [code, key] : cases) EXPECT_EQ(slowMotionKeyOf(code), key) << code;
}

TEST(SlowMotionOverlayTest, ShowsTheModeInItsColourAndTheSavedFrames) {
    struct Case {
        bool slow;
        double speed;
        cv::Scalar modeColour;
        cv::Scalar otherColour;
        std::string speedText;
    };
    // The mode line uses grey 120 in normal mode and colour (80, 255, 160) in slow mode. The other
    // mode's colour must not appear anywhere in the image.
    const std::vector<Case> cases = {
        {false, 1.0, cv::Scalar(120, 120, 120), cv::Scalar(80, 255, 160), "Speed: 1.00x  (Slow factor: x100.0)"},
        {true, 0.01, cv::Scalar(80, 255, 160), cv::Scalar(120, 120, 120), "Speed: 0.01x  (Slow factor: x100.0)"},
    };
    for (const Case& c : cases) {
        SlowMotionState state;
        state.slowFactor = 100;
        state.slow = c.slow;
        state.speed = c.speed;
        state.savedFrames = 42;
        EXPECT_EQ(speedText(state), c.speedText);
        cv::Mat image(360, 480, CV_8UC3, cv::Scalar(112, 112, 112));
        drawSlowMotionOverlay(image, state);
        // The lines are checked by row: the mode near y 10, the speed near 40, the yellow-orange
        // line near 66 and the saved count near 92.
        EXPECT_GT(countColour(image, cv::Rect(12, 10, 200, 22), toVec(c.modeColour)), 50);
        EXPECT_EQ(countColour(image, toVec(c.otherColour)), 0);
        EXPECT_GT(countColour(image, cv::Rect(12, 66, 200, 18), cv::Vec3b(0, 200, 255)), 20);
        EXPECT_GT(countColour(image, cv::Rect(12, 40, 300, 18), cv::Vec3b(230, 230, 230)), 20);
        EXPECT_GT(countColour(image, cv::Rect(12, 92, 200, 18), cv::Vec3b(230, 230, 230)), 20);
        // Nothing below the last line.
        EXPECT_EQ(countColour(image, cv::Rect(0, 112, 480, 248), cv::Vec3b(112, 112, 112)), 480 * 248);
    }
}

}  // namespace
}  // namespace vantrel::samples
