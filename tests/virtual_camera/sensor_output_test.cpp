// The virtual camera's sensor output follows what the camera tools write: the
// trigger input, the ROI window and the event rate controller, seen in the
// words the data endpoint produces. The tools run over the camera's own
// register file; only this thread lets the camera make its windows, so a
// setting changed between two advance() calls applies from the next window.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "support/evt3_stream_recorder.h"
#include "support/expected_output.h"
#include "support/register_model_interface.h"
#include "support/tool_camera.h"
#include "support/wait_until.h"
#include "vantrel/base/define/usb_data_structure.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"
#include "virtual_camera/scene_source.h"
#include "virtual_camera/sensor_output.h"
#include "virtual_camera/virtual_camera.h"

namespace vantrel::emulator {
namespace {

using test::DecodedStream;
using test::ExpectedOutput;
using test::sameSequence;

// A virtual camera streaming a synthetic scene, with the IMX636 tools on its
// register file.
class ToolDrivenSensor {
public:
    // Members are built in declaration order, scene_, camera_, tools_, so the tools can take the
    // camera's shared register file; the stream source is set before the tools' init() writes to
    // those registers.
    explicit ToolDrivenSensor(SceneOptions scene)
        : scene_(scene),
          camera_(modelConfig("evk4", serialText("VTL-EVK4-00001"))),
          tools_(test::RegisterModelInterface::create(camera_.sharedRegisters())) {
        camera_.setStreamSource(std::make_unique<SceneSource>(scene));
        tools_.init();
    }

    CameraTool& tool(ToolType type) { return *tools_.getTool(type); }
    VirtualCamera& camera() { return camera_; }

    // The sensor's start write, as a control frame, so the camera starts its readout.
    void start() {
        // Five 32-bit words, serialized little-endian below into a 20-byte frame.
        const uint32_t words[5] = {CTRL_PROP_REG_WRITE, 12, 0, 0x2C, 0x0022C724};
        uint8_t frame[20];
        // Byte i takes bits 8*(i%4) of word i/4: byte 5, for example, is bits 8 to 15 of the
        // second word.
        for (int i = 0; i < 20; ++i) frame[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
        ASSERT_TRUE(camera_.bulkOut(kCtrlOutEndpoint, frame, sizeof frame));
        uint8_t answer[64];
        // The control reply is read off the in endpoint before streaming() is checked.
        ASSERT_TRUE(camera_.bulkIn(kCtrlInEndpoint, answer, sizeof answer));
        ASSERT_TRUE(camera_.streaming());
    }

    // Lets wall time pass until the camera has made `count` windows in all.
    void streamWindows(size_t count) {
        // advance() runs on each poll because the camera makes windows only when called; count is
        // a running total, so a later call must pass the earlier total plus the windows wanted.
        ASSERT_TRUE(test::waitUntil([&] {
            camera_.advance();
            return camera_.streamSlices().size() >= count;
        }));
    }

    // Everything the data endpoint holds, decoded.
    DecodedStream drain() {
        std::vector<uint8_t> bytes;
        uint8_t chunk[65536];
        // Reads 64 KiB at a time until bulkIn yields nothing, so every byte queued so far is
        // decoded in one pass.
        while (const auto got = camera_.bulkIn(kDataEndpoint, chunk, sizeof chunk))
            bytes.insert(bytes.end(), chunk, chunk + got->length);
        EVT3Decoder decoder(1280, 720);
        DecodedStream decoded;
        // The stream is attached before decode() so it receives every decoded event and trigger.
        decoded.attach(decoder);
        decoder.decode(bytes);
        return decoded;
    }

    // The scene as the sensor saw it over the windows [first, last).
    void sceneOf(size_t first, size_t last, std::vector<Event2D>& events, std::vector<EventTriggerIn>& triggers) {
        const auto slices = camera_.streamSlices();
        // last is exclusive, so the span runs from window first's begin to window last-1's end,
        // and at() throws if either index is past the windows made. The scene is rebuilt from the
        // stored options and compared with what the camera streamed.
        SyntheticScene(scene_).generate(slices.at(first).beginUs, slices.at(last - 1).endUs, events, triggers);
    }

private:
    SceneOptions scene_;
    VirtualCamera camera_;
    test::ToolCamera tools_;
};

// Dense noise with a trigger every 1000 us and a fixed seed, so sceneOf can regenerate exactly
// what the camera streamed.
SceneOptions noiseWithTriggers() {
    SceneOptions scene;
    scene.kind = SceneKind::Noise;
    scene.eventRate = 2e6;  // 400 events per 200 us reference period
    scene.triggerPeriodUs = 1000;
    scene.seed = 7;
    return scene;
}

// dropsEvents states whether the expected filter removes any scene events; it is checked so a case
// that claims to filter cannot pass by letting everything through.
struct OutputCase {
    const char* what;
    std::function<void(ToolDrivenSensor&)> configure;
    ExpectedOutput expected;
    bool dropsEvents;
};

TEST(SensorOutput, StreamHoldsWhatTheToolsLetThrough) {
    // With x already at 640 while the width is still the full 1280, the window would end at 1920,
    // past the 1280-wide sensor; setting the size before the position avoids that.
    const auto setWindow = [](CameraTool& roi, int x, int y, int width, int height) {
        // Shrink first so that every step stays on the sensor.
        ASSERT_TRUE(roi.setParam("width", width));
        ASSERT_TRUE(roi.setParam("height", height));
        ASSERT_TRUE(roi.setParam("x", x));
        ASSERT_TRUE(roi.setParam("y", y));
    };
    // Window holds x, y, width, height and whether the inside is kept; an empty ExpectedOutput
    // lets every event and trigger through.
    const OutputCase cases[] = {
        {"the bring-up's ROI block before any window", [](ToolDrivenSensor& s) {
             // roi_td_en is on after the bring-up, with no window taken yet.
             s.camera().registers().write(0x0004, 0xF0005042);
         },
         {}, false},
        {"trigger input off", [](ToolDrivenSensor& s) { ASSERT_TRUE(s.tool(TRIGGER_IN).setParam("enable", false)); },
         {.triggers = false}, false},
        {"ROI window", [&](ToolDrivenSensor& s) {
             // A 400 by 200 window at (100, 50) keeps the events inside it and drops the rest.
             setWindow(s.tool(ROI), 100, 50, 400, 200);
             ASSERT_TRUE(s.tool(ROI).setParam("enable", true));
         },
         {.roi = ExpectedOutput::Window{100, 50, 400, 200, true}}, true},
        {"RONI excludes the window taken last", [&](ToolDrivenSensor& s) {
             setWindow(s.tool(ROI), 640, 0, 640, 360);
             // RONI inverts the window: events inside it are dropped and those outside are kept.
             ASSERT_TRUE(s.tool(ROI).setParam("mode", "RONI"));
             ASSERT_TRUE(s.tool(ROI).setParam("enable", true));
         },
         {.roi = ExpectedOutput::Window{640, 0, 640, 360, false}}, true},
        {"ROI switched off again", [&](ToolDrivenSensor& s) {
             setWindow(s.tool(ROI), 100, 50, 400, 200);
             ASSERT_TRUE(s.tool(ROI).setParam("enable", true));
             // Enabling and then disabling must leave the output unfiltered, as the empty
             // expectation shows.
             ASSERT_TRUE(s.tool(ROI).setParam("enable", false));
         },
         {}, false},
        {"event rate control at 1 MEv/s", [](ToolDrivenSensor& s) {
             // 1 MEv/s over a 200 us period is a target of 200 events, half the scene's 400 per
             // period, so rate control must drop events.
             ASSERT_TRUE(s.tool(EVENT_RATE_CONTROL).setParam("max_event_rate", 1));
             ASSERT_TRUE(s.tool(EVENT_RATE_CONTROL).setParam("enable", true));
         },
         {.ercPeriodUs = 200, .ercTarget = 200}, true},
        {"event rate control above the scene's rate", [](ToolDrivenSensor& s) {
             // 10 MEv/s gives a target of 2000 per period, above the scene's 400, so nothing is
             // dropped.
             ASSERT_TRUE(s.tool(EVENT_RATE_CONTROL).setParam("max_event_rate", 10));
             ASSERT_TRUE(s.tool(EVENT_RATE_CONTROL).setParam("enable", true));
         },
         {.ercPeriodUs = 200, .ercTarget = 2000}, false},
        {"event rate control switched off", [](ToolDrivenSensor& s) {
             ASSERT_TRUE(s.tool(EVENT_RATE_CONTROL).setParam("max_event_rate", 1));
             ASSERT_TRUE(s.tool(EVENT_RATE_CONTROL).setParam("enable", true));
             // Disabling after enabling leaves the stream as the scene made it.
             ASSERT_TRUE(s.tool(EVENT_RATE_CONTROL).setParam("enable", false));
         },
         {}, false},
        {"rate control counts only what the window lets through", [&](ToolDrivenSensor& s) {
             setWindow(s.tool(ROI), 0, 0, 640, 720);  // half the sensor: about 200 per period remain
             ASSERT_TRUE(s.tool(ROI).setParam("enable", true));
             ASSERT_TRUE(s.tool(EVENT_RATE_CONTROL).setParam("max_event_rate", 1));
             // The controller is expected to count only the roughly 200 events per period the
             // window keeps, which the 1 MEv/s target of 200 matches.
             ASSERT_TRUE(s.tool(EVENT_RATE_CONTROL).setParam("enable", true));
         },
         {.roi = ExpectedOutput::Window{0, 0, 640, 720, true}, .ercPeriodUs = 200, .ercTarget = 200}, true},
    };

    // Every case uses a new sensor, so no setting carries over from the previous case.
    for (const OutputCase& c : cases) {
        SCOPED_TRACE(c.what);
        ToolDrivenSensor sensor(noiseWithTriggers());
        c.configure(sensor);
        sensor.start();
        // streamWindows waits for at least six windows; sceneOf below covers all windows made,
        // which may be more.
        sensor.streamWindows(6);
        const DecodedStream out = sensor.drain();

        std::vector<Event2D> scene;
        std::vector<EventTriggerIn> sceneTriggers;
        sensor.sceneOf(0, sensor.camera().streamSlices().size(), scene, sceneTriggers);
        const std::vector<Event2D> expected = c.expected.events(scene);
        // Enough scene events that each filter's effect shows in the comparison.
        ASSERT_GT(scene.size(), 50000u);
        EXPECT_EQ(expected.size() < scene.size(), c.dropsEvents) << "the case shows what it names";
        EXPECT_TRUE(sameSequence(expected, out.events));
        // The camera's own record of sent events must match what was decoded from the endpoint.
        EXPECT_TRUE(sameSequence(sensor.camera().streamEvents(), out.events)) << "the ledger is what was sent";
        EXPECT_TRUE(sameSequence(c.expected.triggers ? sceneTriggers : std::vector<EventTriggerIn>{}, out.triggers));
        // A non-empty trigger list keeps the trigger comparison above from passing vacuously when
        // triggers are expected.
        ASSERT_FALSE(sceneTriggers.empty());
    }
}

TEST(SensorOutput, SettingsChangedWhileStreamingApplyFromTheNextWindow) {
    ToolDrivenSensor sensor(noiseWithTriggers());
    // Triggers are off before start(), so the windows made before the change carry none.
    ASSERT_TRUE(sensor.tool(TRIGGER_IN).setParam("enable", false));
    sensor.start();
    sensor.streamWindows(3);
    // before is the index of the first window to use the new settings, since a change applies from
    // the next window.
    const size_t before = sensor.camera().streamSlices().size();
    ASSERT_TRUE(sensor.tool(TRIGGER_IN).setParam("enable", true));
    // Only the width changes: x and y stay 0 and the height stays 720, which gives the expected
    // window 0, 0, 200, 720.
    ASSERT_TRUE(sensor.tool(ROI).setParam("width", 200));
    ASSERT_TRUE(sensor.tool(ROI).setParam("enable", true));
    // The total counts windows since start, so this waits for three more.
    sensor.streamWindows(before + 3);
    const size_t all = sensor.camera().streamSlices().size();
    const DecodedStream out = sensor.drain();

    std::vector<Event2D> earlyEvents, lateEvents;
    std::vector<EventTriggerIn> earlyTriggers, lateTriggers;
    sensor.sceneOf(0, before, earlyEvents, earlyTriggers);
    sensor.sceneOf(before, all, lateEvents, lateTriggers);
    // Expected output is the early windows unfiltered followed by the late windows cut to the new
    // window.
    std::vector<Event2D> expected = earlyEvents;
    const auto lateKept = ExpectedOutput{.roi = ExpectedOutput::Window{0, 0, 200, 720, true}}.events(lateEvents);
    expected.insert(expected.end(), lateKept.begin(), lateKept.end());
    EXPECT_TRUE(sameSequence(expected, out.events));
    // Only the late windows' triggers appear, as the input was off before.
    EXPECT_TRUE(sameSequence(lateTriggers, out.triggers));
    EXPECT_FALSE(lateTriggers.empty());
}

// The register states the tools leave, read as the sensor output settings.
TEST(SensorOutput, SettingsReadFromTheRegisters) {
    // Each case acts on the tools or registers, then the settings read back from the registers
    // must equal expected.
    struct Case {
        const char* what;
        std::function<void(test::ToolCamera&, RegisterFile&)> act;
        SensorOutputSettings expected;
    };
    // The register table's reset values of the rate controller: a period and a target of 128.
    constexpr uint32_t kResetPeriod = 0x80;
    constexpr uint32_t kResetTarget = 0x80;
    const Case cases[] = {
        {"power-on", [](test::ToolCamera&, RegisterFile&) {},
         {.ercPeriodUs = kResetPeriod, .ercTargetPerPeriod = kResetTarget}},
        {"trigger input off", [](test::ToolCamera& c, RegisterFile&) { c.getTool(TRIGGER_IN)->setParam("enable", false); },
         {.triggerInput = false, .ercPeriodUs = kResetPeriod, .ercTargetPerPeriod = kResetTarget}},
        {"window in ROI mode", [](test::ToolCamera& c, RegisterFile&) {
             c.getTool(ROI)->setParam("width", 10);
             c.getTool(ROI)->setParam("height", 20);
             // x 1270 with width 10 gives roiX1 1280, and y 700 with height 20 gives roiY1 720:
             // the settings hold end corners as start plus size.
             c.getTool(ROI)->setParam("x", 1270);
             c.getTool(ROI)->setParam("y", 700);
             c.getTool(ROI)->setParam("enable", true);
         },
         {.roiEnabled = true, .roiX0 = 1270, .roiY0 = 700, .roiX1 = 1280, .roiY1 = 720,
          .ercPeriodUs = kResetPeriod, .ercTargetPerPeriod = kResetTarget}},
        {"a window the sensor never takes leaves the whole array", [](test::ToolCamera& c, RegisterFile& r) {
             // With the window behaviour off, the corners read back at their defaults although the
             // ROI enable is set.
             r.setRoiWindowBehaviour(false);
             c.getTool(ROI)->setParam("width", 10);  // the poll gives up; the registers hold the window
             c.getTool(ROI)->setParam("enable", true);
         },
         {.roiEnabled = true, .ercPeriodUs = kResetPeriod, .ercTargetPerPeriod = kResetTarget}},
        {"RONI mode", [](test::ToolCamera& c, RegisterFile&) {
             c.getTool(ROI)->setParam("mode", "RONI");
             c.getTool(ROI)->setParam("enable", true);
         },
         {.roiEnabled = true, .roiKeepsInside = false, .ercPeriodUs = kResetPeriod, .ercTargetPerPeriod = kResetTarget}},
        {"rate control on at 100 MEv/s", [](test::ToolCamera& c, RegisterFile&) {
             // 100 MEv/s over a 200 us period gives a target of 20000 events per period.
             c.getTool(EVENT_RATE_CONTROL)->setParam("max_event_rate", 100);
             c.getTool(EVENT_RATE_CONTROL)->setParam("enable", true);
         },
         {.ercEnabled = true, .ercPeriodUs = 200, .ercTargetPerPeriod = 20000}},
        {"rate control off keeps the initial target", [](test::ToolCamera& c, RegisterFile&) {
             // Disabling still writes a period of 200 and a target of 10000 over the reset values
             // of 128, while ercEnabled stays false.
             c.getTool(EVENT_RATE_CONTROL)->setParam("enable", false);
         },
         {.ercPeriodUs = 200, .ercTargetPerPeriod = 10000}},
        {"rate control with a period of 0 cannot run", [](test::ToolCamera& c, RegisterFile& r) {
             c.getTool(EVENT_RATE_CONTROL)->setParam("enable", true);
             // The poke writes the register directly after the tool has enabled rate control; with
             // the period read back as 0, ercEnabled is expected false.
             r.poke(0x6008, 0);
         },
         {.ercPeriodUs = 0, .ercTargetPerPeriod = 640000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh transport per case owns its own register file, so each case starts from
        // power-on.
        auto transport = test::RegisterModelInterface::create();
        test::ToolCamera camera(transport);
        camera.init();
        // The tools run init() before the case acts, so the power-on case already sees what init
        // leaves.
        c.act(camera, transport->registers());
        const SensorOutputSettings& expected = c.expected;
        EXPECT_EQ(readSensorOutputSettings(transport->registers()), expected);
    }
}

// A recorded body goes out word by word: its pixel and trigger words are
// dropped, and its vector masks cut, exactly as the scene's events would be.
TEST(SensorOutput, RecordedBodyFilteredWordByWord) {
    SceneOptions options;
    options.kind = SceneKind::RealisticMix;  // contours, dense bursts (vector groups) and noise
    options.eventRate = 3e6;
    options.triggerPeriodUs = 700;
    const std::string path = testing::TempDir() + "/sensor_output_body.raw";
    {
        std::ofstream file(path, std::ios::binary);
        // The body follows a two-line header; only events between 0 and 60000 us are written.
        file << "% evt 3.0\n% end\n";
        const SyntheticBodyStats stats = writeSyntheticRawBody(file, SyntheticScene(options), 0, 60000);
        // Many vector events ensure the vector-mask cutting is exercised.
        ASSERT_GT(stats.vectorEvents, 10000u);
    }
    std::vector<Event2D> scene;
    std::vector<EventTriggerIn> sceneTriggers;
    // The same options regenerate the events the body holds, as the reference for every case.
    SyntheticScene(options).generate(0, 60000, scene, sceneTriggers);

    struct Case {
        const char* what;
        SensorOutputSettings settings;
        ExpectedOutput expected;
    };
    const Case cases[] = {
        {"as recorded", {}, {}},
        {"trigger input off", {.triggerInput = false}, {.triggers = false}},
        {"ROI window", {.roiEnabled = true, .roiX0 = 300, .roiY0 = 100, .roiX1 = 901, .roiY1 = 500},
         {.roi = ExpectedOutput::Window{300, 100, 601, 400, true}}},
        {"RONI", {.roiEnabled = true, .roiKeepsInside = false, .roiX0 = 300, .roiY0 = 100, .roiX1 = 901, .roiY1 = 500},
         {.roi = ExpectedOutput::Window{300, 100, 601, 400, false}}},
        {"rate control", {.ercEnabled = true, .ercPeriodUs = 100, .ercTargetPerPeriod = 150},
         {.ercPeriodUs = 100, .ercTarget = 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new source per case reads the file from its start with that case's settings.
        RawFileSource source(path);
        source.setSensorOutput(c.settings);
        std::vector<uint8_t> bytes;
        source.produce(0, 10000, scene.size(), bytes, nullptr, nullptr);  // the whole body, once
        // The 1280 by 720 decoder turns the filtered bytes back into events and triggers for
        // comparison.
        EVT3Decoder decoder(1280, 720);
        DecodedStream out;
        out.attach(decoder);
        decoder.decode(bytes);
        EXPECT_TRUE(sameSequence(c.expected.events(scene), out.events));
        EXPECT_TRUE(sameSequence(c.expected.triggers ? sceneTriggers : std::vector<EventTriggerIn>{}, out.triggers));
    }
}

}  // namespace
}  // namespace vantrel::emulator
