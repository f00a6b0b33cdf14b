// The camera tools end to end: a virtual camera opened through the camera
// service, its tools set through the camera's tool access while it streams,
// and the effect seen in what the camera's callbacks deliver.
//
// Between phases the device's scene is paused, so each window of the stream
// was made wholly before or wholly after a tool changed the sensor; the
// expected stream of a phase is the scene over that phase's windows as the
// phase's settings let it through.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "streaming/camera_fixture.h"
#include "support/expected_output.h"
#include "support/read_file.h"
#include "tools/tool_settings.h"
#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/sensor/register_map.h"

namespace vantrel {
namespace {

using test::ExpectedOutput;
using test::readFile;
using test::sameSequence;

class ToolsOnCameraTest : public test::CameraFixture {
protected:
    CameraTool& tool(ToolType type) {
        std::shared_ptr<CameraTool> found = camera_->getTool(type);
        if (!found) throw std::runtime_error("the camera has no tool of type " + to_string(type));
        return *found;
    }

    // Windows the device has made so far.
    size_t windows() const { return device_->streamSlices().size(); }

    // Streams until the device has sent `events` more pixel events.
    ::testing::AssertionResult streamMore(const emulator::SceneOptions& options, uint64_t events) {
        return stream(options, producedEvents() + events);
    }

    // The scene as the sensor saw it over the windows [first, last).
    static void sceneOf(const emulator::SceneOptions& options, const std::vector<emulator::StreamSlice>& slices,
                        size_t first, size_t last, std::vector<Event2D>& events,
                        std::vector<EventTriggerIn>& triggers) {
        if (first >= last) return;
        emulator::SyntheticScene(options).generate(slices.at(first).beginUs, slices.at(last - 1).endUs, events,
                                                   triggers);
    }

    // Scene time the device's windows [first, last) cover, in microseconds.
    static uint64_t sceneTimeUs(const std::vector<emulator::StreamSlice>& slices, size_t first, size_t last) {
        uint64_t total = 0;
        for (size_t i = first; i < last; ++i) total += slices[i].endUs - slices[i].beginUs;
        return total;
    }

    // A field of the device's register file, by the register table's names.
    uint32_t deviceField(const std::string& reg, const std::string& field) const {
        static const RegisterMap map(Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
        const Register& r = map.at(reg);
        return r.field(field).getBitfieldInValue(device_->registers().peek(r.address));
    }
};

emulator::SceneOptions noise(double eventRate, uint64_t triggerPeriodUs = 0) {
    emulator::SceneOptions options;
    options.kind = emulator::SceneKind::Noise;  // uniform over the array and in time
    options.seed = 11;
    options.eventRate = eventRate;
    options.triggerPeriodUs = triggerPeriodUs;
    return options;
}

TEST_F(ToolsOnCameraTest, TriggerInputSwitchesTriggersOnAndOff) {
    openCamera();
    const auto options = scene(1e6, 500);
    auto delivered = test::collect(*camera_);
    ASSERT_TRUE(tool(TRIGGER_IN).setParam("enable", false));
    ASSERT_TRUE(camera_->start());

    // Off, on, off again, switched while the camera streams.
    std::vector<size_t> boundaries = {windows()};
    for (const bool enable : {true, false}) {
        ASSERT_TRUE(streamMore(options, 100000));
        boundaries.push_back(windows());
        ASSERT_TRUE(tool(TRIGGER_IN).setParam("enable", enable));
        bool readBack = !enable;
        ASSERT_TRUE(tool(TRIGGER_IN).getParam("enable", readBack));
        EXPECT_EQ(readBack, enable);
    }
    ASSERT_TRUE(streamMore(options, 100000));
    boundaries.push_back(windows());
    ASSERT_TRUE(drain(*delivered));
    ASSERT_TRUE(camera_->stop());

    const auto slices = device_->streamSlices();
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> off1, on, off2;
    sceneOf(options, slices, boundaries[0], boundaries[1], events, off1);
    sceneOf(options, slices, boundaries[1], boundaries[2], events, on);
    sceneOf(options, slices, boundaries[2], boundaries[3], events, off2);
    ASSERT_FALSE(off1.empty() || on.empty() || off2.empty()) << "the scene has edges in every phase";
    EXPECT_TRUE(sameSequence(on, delivered->triggers)) << "exactly the edges of the phase it was on";
    EXPECT_TRUE(sameSequence(events, delivered->events)) << "pixel events go on in every phase";
}

TEST_F(ToolsOnCameraTest, RoiWindowRestrictsEventsAndRoniExcludesThem) {
    openCamera();
    const auto options = noise(2e6);
    auto delivered = test::collect(*camera_);
    ASSERT_TRUE(camera_->start());

    struct Phase {
        const char* what;
        std::function<void(CameraTool&)> configure;
        ExpectedOutput expected;
    };
    const Phase phases[] = {
        {"ROI window",
         [](CameraTool& roi) {
             ASSERT_TRUE(roi.setParam("width", 320));
             ASSERT_TRUE(roi.setParam("height", 180));
             ASSERT_TRUE(roi.setParam("x", 500));
             ASSERT_TRUE(roi.setParam("y", 300));
             ASSERT_TRUE(roi.setParam("enable", true));
         },
         {.roi = ExpectedOutput::Window{500, 300, 320, 180, true}}},
        {"RONI around the same window",
         [](CameraTool& roi) {
             ASSERT_TRUE(roi.setParam("mode", "RONI"));
             ASSERT_TRUE(roi.setParam("enable", true));  // a new mode takes effect with the enable sequence
         },
         {.roi = ExpectedOutput::Window{500, 300, 320, 180, false}}},
        {"ROI switched off", [](CameraTool& roi) { ASSERT_TRUE(roi.setParam("enable", false)); }, {}},
    };

    std::vector<size_t> boundaries;
    for (const Phase& phase : phases) {
        SCOPED_TRACE(phase.what);
        phase.configure(tool(ROI));
        boundaries.push_back(windows());
        ASSERT_TRUE(streamMore(options, 60000));
    }
    boundaries.push_back(windows());
    ASSERT_TRUE(drain(*delivered));
    ASSERT_TRUE(camera_->stop());

    const auto slices = device_->streamSlices();
    std::vector<Event2D> expected;
    for (size_t i = 0; i < std::size(phases); ++i) {
        std::vector<Event2D> scene;
        std::vector<EventTriggerIn> triggers;
        sceneOf(options, slices, boundaries[i], boundaries[i + 1], scene, triggers);
        const std::vector<Event2D> kept = phases[i].expected.events(scene);
        EXPECT_GT(kept.size(), 0u) << phases[i].what;
        if (phases[i].expected.roi) {
            EXPECT_LT(kept.size(), scene.size()) << phases[i].what;
        }
        expected.insert(expected.end(), kept.begin(), kept.end());
    }
    EXPECT_TRUE(sameSequence(expected, delivered->events));
}

TEST_F(ToolsOnCameraTest, EventRateControlCapsTheDeliveredRate) {
    openCamera();
    const auto options = noise(4e6);
    auto delivered = test::collect(*camera_);
    constexpr int kTargetMevPerSecond = 1;
    ASSERT_TRUE(tool(EVENT_RATE_CONTROL).setParam("max_event_rate", kTargetMevPerSecond));
    ASSERT_TRUE(tool(EVENT_RATE_CONTROL).setParam("enable", true));
    ASSERT_TRUE(camera_->start());
    ASSERT_TRUE(streamMore(options, 200000));
    ASSERT_TRUE(drain(*delivered));
    ASSERT_TRUE(camera_->stop());

    // Rates in events per microsecond (MEv/s) over the scene time the stream
    // covered: what the camera delivered, and what the scene held.
    const auto slices = device_->streamSlices();
    const double sceneUs = static_cast<double>(sceneTimeUs(slices, 0, slices.size()));
    std::vector<Event2D> scene;
    std::vector<EventTriggerIn> triggers;
    sceneOf(options, slices, 0, slices.size(), scene, triggers);
    const double deliveredRate = static_cast<double>(delivered->events.size()) / sceneUs;
    const double sceneRate = static_cast<double>(scene.size()) / sceneUs;
    EXPECT_GE(sceneRate, 4 * 0.8);
    EXPECT_LE(deliveredRate, kTargetMevPerSecond * 1.05);
    EXPECT_GE(deliveredRate, kTargetMevPerSecond * 0.5);

    // No reference period of 200 us carried more than its target count.
    std::map<uint64_t, uint32_t> perPeriod;
    for (const Event2D& e : delivered->events) ++perPeriod[e.t / 200];
    uint32_t largest = 0;
    for (const auto& [period, count] : perPeriod) largest = std::max(largest, count);
    EXPECT_LE(largest, 200u * kTargetMevPerSecond);
}

TEST_F(ToolsOnCameraTest, SyncModesWriteTheirRegistersWhileStreaming) {
    openCamera();
    auto delivered = test::collect(*camera_);
    ASSERT_TRUE(camera_->start());
    const struct {
        const char* mode;
        uint32_t timeBaseMode, externalMode, externalModeEnable, padSync;
    } cases[] = {
        {"MASTER", 1, 1, 1, 12},
        {"SLAVE", 1, 0, 1, 15},
        {"STANDALONE", 0, 1, 0, 15},  // leaves the pad as it was
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_TRUE(tool(SYNC).setParam("mode", c.mode));
        EXPECT_EQ(deviceField("ro/time_base_ctrl", "time_base_mode"), c.timeBaseMode);
        EXPECT_EQ(deviceField("ro/time_base_ctrl", "external_mode"), c.externalMode);
        EXPECT_EQ(deviceField("ro/time_base_ctrl", "external_mode_enable"), c.externalModeEnable);
        EXPECT_EQ(deviceField("ro/time_base_ctrl", "Reserved_10_4"), 100u);
        EXPECT_EQ(deviceField("dig_pad2_ctrl", "pad_sync"), c.padSync);
        std::string mode;
        ASSERT_TRUE(tool(SYNC).getParam("mode", mode));
        EXPECT_EQ(mode, c.mode);
        ASSERT_TRUE(streamMore(scene(), 20000));
    }
    EXPECT_TRUE(drain(*delivered)) << "the camera streams on through the changes";
    EXPECT_TRUE(eventCamera_->isStreaming());
    ASSERT_TRUE(camera_->stop());
}

// Export, change everything, import: every parameter is back, and the sensor
// streams as the restored parameters say.
TEST_F(ToolsOnCameraTest, ConfigurationFileRestoresEveryParameter) {
    using namespace test::tool_settings;
    openCamera();
    configure(*camera_, kConfigured);
    const std::string saved = testing::TempDir() + "/tools_on_camera_saved.json";
    ASSERT_TRUE(camera_->exportCameraConfig(saved));

    configure(*camera_, kCornerWindow);
    // The rate controller stays on: each switch reprograms its 1445 fields over USB.
    std::vector<Setting> highBand;
    for (const Setting& s : kHighBand)
        if (std::string(s.tool) != "EventRateControl" || std::string(s.parameter) != "enable") highBand.push_back(s);
    configure(*camera_, highBand);
    const std::string changed = testing::TempDir() + "/tools_on_camera_changed.json";
    ASSERT_TRUE(camera_->exportCameraConfig(changed));
    ASSERT_NE(readFile(changed), readFile(saved));

    ASSERT_TRUE(camera_->importCameraConfig(saved));
    const std::string restored = testing::TempDir() + "/tools_on_camera_restored.json";
    ASSERT_TRUE(camera_->exportCameraConfig(restored));
    EXPECT_EQ(readFile(restored), readFile(saved));

    // The window, trigger input and rate target of the file are the sensor's again.
    const auto options = scene(1e6, 500);
    auto delivered = test::collect(*camera_);
    ASSERT_TRUE(camera_->start());
    ASSERT_TRUE(streamMore(options, 50000));
    ASSERT_TRUE(drain(*delivered));
    ASSERT_TRUE(camera_->stop());
    std::vector<Event2D> scene;
    std::vector<EventTriggerIn> triggers;
    sceneOf(options, device_->streamSlices(), 0, windows(), scene, triggers);
    const ExpectedOutput expected{
        .roi = ExpectedOutput::Window{10, 20, 640, 480, true}, .ercPeriodUs = 200, .ercTarget = 100 * 200};
    EXPECT_TRUE(sameSequence(expected.events(scene), delivered->events));
    ASSERT_FALSE(triggers.empty());
    EXPECT_TRUE(sameSequence(triggers, delivered->triggers));
}

}  // namespace
}  // namespace vantrel
