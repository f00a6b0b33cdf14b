/*
 * Tests Imx6x6Sensor as it drives a RegisterModelInterface through a RegisterController built on
 * the IMX636 table. The script test compares the four register scripts, step by step, with the
 * sequences written out in this file. In the fixture, the controller's pauses are recorded into a
 * Trace instead of slept, so accesses and pauses appear in one text list in the order they
 * happened. Expected builds the same text from the scripts and from hand-written
 * read-modify-writes, and expectSameTrace reports the first entry where the two differ. Further
 * tests cover calls before init, lost access, an unplugged camera, and the field writes of
 * controlLifo and timeBaseConfig.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/register_model_interface.h"
#include "vantrel/hal/sensor/imx636_register_scripts.h"
#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/sensor/imx6x6_sensor.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel {
namespace {

using ::testing::IsEmpty;
using test::LogCapture;
using test::RegisterModelInterface;

// The sequences as the sensor's documentation lists them.
const std::vector<RegisterOperation> kInitSteps = {
    {WRITE, 0x1C, 0x1, 0, 0}, {DELAY, 0, 0, 0, 1000000}, {WRITE, 0x400004, 0x1, 0, 0}, {DELAY, 0, 0, 0, 500000},
    {WRITE, 0x400004, 0x0, 0, 0}, {DELAY, 0, 0, 0, 1000000}, {WRITE, 0xB000, 0x158, 0, 0}, {DELAY, 0, 0, 0, 300},
    {WRITE, 0xB044, 0x0, 0, 0}, {WRITE, 0xB004, 0xA, 0, 0}, {WRITE, 0xB040, 0x0, 0, 0}, {WRITE, 0xB0C8, 0x0, 0, 0},
    {WRITE, 0xB040, 0x0, 0, 0}, {WRITE, 0xB040, 0x0, 0, 0}, {WRITE, 0x0, 0x4F006442, 0, 0},
    {WRITE, 0x0, 0xF006442, 0, 0}, {WRITE, 0xB8, 0x400, 0, 0}, {WRITE, 0xB8, 0x400, 0, 0},
    {WRITE, 0xB07C, 0x0, 0, 0}, {WRITE, 0xB074, 0x2, 0, 0}, {WRITE, 0xB078, 0xA0, 0, 0}, {WRITE, 0xC0, 0x110, 0, 0},
    {WRITE, 0xC0, 0x210, 0, 0}, {WRITE, 0xB120, 0x1, 0, 0}, {WRITE, 0xE120, 0x0, 0, 0}, {WRITE, 0xB068, 0x4, 0, 0},
    {WRITE, 0xB07C, 0x1, 0, 0}, {DELAY, 0, 0, 0, 10}, {WRITE, 0xB07C, 0x3, 0, 0}, {DELAY, 0, 0, 0, 1000},
    {WRITE, 0xB8, 0x401, 0, 0}, {WRITE, 0xB8, 0x409, 0, 0}, {WRITE, 0x0, 0x4F006442, 0, 0},
    {WRITE, 0x0, 0x4F00644A, 0, 0}, {WRITE, 0xB080, 0x77, 0, 0}, {WRITE, 0xB084, 0xF, 0, 0},
    {WRITE, 0xB088, 0x37, 0, 0}, {WRITE, 0xB08C, 0x37, 0, 0}, {WRITE, 0xB090, 0xDF, 0, 0},
    {WRITE, 0xB094, 0x57, 0, 0}, {WRITE, 0xB098, 0x37, 0, 0}, {WRITE, 0xB09C, 0x67, 0, 0},
    {WRITE, 0xB0A0, 0x37, 0, 0}, {WRITE, 0xB0A4, 0x2F, 0, 0}, {WRITE, 0xB0AC, 0x28, 0, 0},
    {WRITE, 0xB0CC, 0x1, 0, 0}, {WRITE, 0xB000, 0x2F8, 0, 0}, {WRITE, 0xB004, 0x8A, 0, 0},
    {WRITE, 0xB01C, 0x30, 0, 0}, {WRITE, 0xB020, 0x2000, 0, 0}, {WRITE, 0xB02C, 0xFF, 0, 0},
    {WRITE, 0xB030, 0x3E80, 0, 0}, {WRITE, 0xB028, 0xFA0, 0, 0}, {WRITE, 0xA000, 0xB0501, 0, 0},
    {DELAY, 0, 0, 0, 200}, {WRITE, 0xA008, 0x2405, 0, 0}, {DELAY, 0, 0, 0, 200}, {WRITE, 0xA004, 0xB0501, 0, 0},
    {DELAY, 0, 0, 0, 200}, {WRITE, 0xA020, 0x150, 0, 0}, {DELAY, 0, 0, 0, 200}, {WRITE, 0xB040, 0x7, 0, 0},
    {WRITE, 0xB064, 0x6, 0, 0}, {WRITE, 0xB040, 0xF, 0, 0}, {DELAY, 0, 0, 0, 100}, {WRITE, 0xB004, 0x8A, 0, 0},
    {DELAY, 0, 0, 0, 200}, {WRITE, 0xB0C8, 0x3, 0, 0}, {DELAY, 0, 0, 0, 200}, {WRITE, 0xB044, 0x1, 0, 0},
    {WRITE, 0xB000, 0x2F9, 0, 0}, {WRITE, 0x7008, 0x1, 0, 0}, {WRITE, 0x7000, 0x70001, 0, 0},
    {WRITE, 0x8000, 0x1E085, 0, 0}, {WRITE, 0x9008, 0x644, 0, 0}, {WRITE, 0x4, 0xF0005042, 0, 0},
    {WRITE, 0x18, 0x200, 0, 0}, {WRITE, 0x1014, 0x11A1504D, 0, 0}, {WRITE, 0x9004, 0x0, 0, 0},
    {DELAY, 0, 0, 0, 1000}, {WRITE, 0x9000, 0x200, 0, 0},
};

// The fields are type, address, value, mask and delay in µs. A READ_MODIFY_WRITE changes only the
// bits in its mask: from 0x644, value 0x645 with mask 0x1 gives 0x645.
const std::vector<RegisterOperation> kStartSteps = {
    {WRITE, 0xB000, 0x2F9, 0, 0}, {WRITE, 0x9028, 0x0, 0, 0}, {READ_MODIFY_WRITE, 0x9008, 0x645, 0x1, 0},
    {WRITE, 0x2C, 0x22C724, 0, 0}, {READ_MODIFY_WRITE, 0x4, 0xF0005442, 0x400, 0},
};

const std::vector<RegisterOperation> kStopSteps = {
    {READ_MODIFY_WRITE, 0x4, 0xF0005042, 0x400, 0}, {WRITE, 0x2C, 0x22C324, 0, 0}, {WRITE, 0x9028, 0x2, 0, 0},
    {DELAY, 0, 0, 0, 1000}, {READ_MODIFY_WRITE, 0x9008, 0x644, 0x1, 0}, {WRITE, 0xB000, 0x2F8, 0, 0},
    {DELAY, 0, 0, 0, 300},
};

const std::vector<RegisterOperation> kDestroySteps = {
    {WRITE, 0x70, 0x400008, 0, 0}, {WRITE, 0x6C, 0xEE47114, 0, 0}, {DELAY, 0, 0, 0, 500},
    {WRITE, 0xA00C, 0x20400, 0, 0}, {DELAY, 0, 0, 0, 500}, {WRITE, 0xA010, 0x8068, 0, 0}, {DELAY, 0, 0, 0, 200},
    {WRITE, 0x1104, 0x0, 0, 0}, {DELAY, 0, 0, 0, 200}, {WRITE, 0xA020, 0x50, 0, 0}, {DELAY, 0, 0, 0, 200},
    {WRITE, 0xA004, 0xB0500, 0, 0}, {DELAY, 0, 0, 0, 200}, {WRITE, 0xA008, 0x2404, 0, 0}, {DELAY, 0, 0, 0, 200},
    {WRITE, 0xA000, 0xB0500, 0, 0}, {WRITE, 0xB044, 0x0, 0, 0}, {WRITE, 0xB004, 0xA, 0, 0},
    {WRITE, 0xB040, 0xE, 0, 0}, {WRITE, 0xB0C8, 0x0, 0, 0}, {WRITE, 0xB040, 0x6, 0, 0}, {WRITE, 0xB040, 0x4, 0, 0},
    {WRITE, 0x0, 0x4F006442, 0, 0}, {WRITE, 0x0, 0xF006442, 0, 0}, {WRITE, 0xB8, 0x401, 0, 0},
    {WRITE, 0xB8, 0x400, 0, 0}, {WRITE, 0xB07C, 0x0, 0, 0},
};
// All five fields are printed, so equal strings mean equal operations, and a mismatch reads as
// text.
std::string describe(const RegisterOperation& op) {
    std::ostringstream text;
    text << "type " << op.type << std::hex << " address 0x" << op.address << " value 0x" << op.value << " mask 0x"
         << op.mask << std::dec << " delay " << op.delay_us << " us";
    return text.str();
}

// The size is checked against both lists, so a shortened local copy fails as well as a changed
// script.
TEST(Imx636RegisterScriptsTest, ScriptsHoldExactlyTheListedSteps) {
    const struct {
        const char* name;
        const std::vector<RegisterOperation>& script;
        const std::vector<RegisterOperation>& expected;
        size_t steps;
    } cases[] = {
        {"init", issd_evk3_imx636_init, kInitSteps, 81},
        {"start", issd_evk3_imx636_start, kStartSteps, 5},
        {"stop", issd_evk3_imx636_stop, kStopSteps, 7},
        {"destroy", issd_evk3_imx636_destroy, kDestroySteps, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.script.size(), c.steps);
        ASSERT_EQ(c.expected.size(), c.steps);
        for (size_t i = 0; i < c.steps; ++i) EXPECT_EQ(describe(c.script[i]), describe(c.expected[i])) << "step " << i;
    }
}

// Register accesses and controller pauses in the order they happened, as text
// so that a mismatch shows where the sequences part.
class Trace {
public:
    // Reads the shared model's access log and keeps everything taken from it.
    explicit Trace(std::shared_ptr<RegisterModelInterface> camera) : camera_(std::move(camera)) {}

    // Records the controller's pauses instead of sleeping.
    void recordPausesOf(RegisterController& controller) {
        // Flushing before the pause line places every access made before the pause ahead of it.
        controller.setPauseFunction([this](std::chrono::milliseconds pause) {
            flush();
            lines_.push_back("pause " + std::to_string(pause.count()) + " ms");
        });
    }

    // Flushes pending accesses and returns the whole list so far. The list only grows, so tests
    // record its size before the part they check.
    std::vector<std::string> lines() {
        flush();
        return lines_;
    }

private:
    void flush() {
        // takeAccesses empties the model's log, so each access is turned into a line exactly once.
        for (const auto& access : camera_->takeAccesses()) {
            std::ostringstream text;
            text << access;
            lines_.push_back(text.str());
        }
    }

    std::shared_ptr<RegisterModelInterface> camera_;
    std::vector<std::string> lines_;
};

// Builds the expected trace.
class Expected {
public:
    // Each method returns *this so that a trace can be built as one chain.
    Expected& read(uint32_t address, uint32_t value) { return add(test::readOf(address, value)); }
    Expected& write(uint32_t address, uint32_t value) { return add(test::writeOf(address, value)); }
    Expected& pause(long long ms) {
        lines.push_back("pause " + std::to_string(ms) + " ms");
        return *this;
    }
    // A sequence of plain writes and delays.
    Expected& writesOf(const std::vector<RegisterOperation>& steps) {
        // Delays under 1000 µs add no pause line, and longer ones are converted with integer
        // division: 1000000 µs gives 1000 ms and 300 µs gives nothing. READ_MODIFY_WRITE steps are
        // skipped here and written with modify instead.
        for (const RegisterOperation& op : steps) {
            if (op.type == WRITE) write(op.address, op.value);
            if (op.type == DELAY && op.delay_us >= 1000) pause(op.delay_us / 1000);
        }
        return *this;
    }
    // Read-modify-write of a field: the register read, then written.
    Expected& modify(uint32_t address, uint32_t before, uint32_t after) { return read(address, before).write(address, after); }

    // Public so that tests can splice whole sequences together.
    std::vector<std::string> lines;

private:
    Expected& add(const test::RegisterAccess& access) {
        std::ostringstream text;
        text << access;
        lines.push_back(text.str());
        return *this;
    }
};

// Stops at the first differing entry among the common prefix. The size check is reached only when
// that prefix matches, so a trace that is only longer or shorter is reported by its size.
void expectSameTrace(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
    for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        if (actual[i] != expected[i]) {
            ADD_FAILURE() << "entry " << i << ": got \"" << actual[i] << "\", expected \"" << expected[i] << "\"";
            return;
        }
    }
    EXPECT_EQ(actual.size(), expected.size());
}

// The stop sequence on a sensor at power-on values.
Expected& stopFromPowerOn(Expected& e) {
    // At power-on the masked bits are already clear, so each read-modify-write writes back what it
    // read. For example, (0xF0005040 & ~0x400) | (0xF0005042 & 0x400) = 0xF0005040. The closing
    // 300 µs delay adds no pause.
    return e.modify(0x4, 0xF0005040, 0xF0005040)
        .write(0x2C, 0x0022C324)
        .write(0x9028, 0x2)
        .pause(1)
        .modify(0x9008, 0x640, 0x640)
        .write(0xB000, 0x2F8);
}

// What init writes after the three sequences.
Expected& fieldStepsOfInit(Expected& e) {
    // Every field write reads the register and writes it back with only that field changed. For
    // example, lifo_ctrl goes 0x0 → 0x1 → 0x3 → 0x7 as three bits are set in turn.
    return e.modify(0x4C, 0x7640, 0x7641)  // adc_control.adc_en
        .modify(0x4C, 0x7641, 0x7643)      // adc_control.adc_clk_en
        .modify(0x54, 0x210, 0x212)        // adc_misc_ctrl.adc_buf_cal_en
        .modify(0x5C, 0x80, 0x82)          // temp_ctrl.temp_buf_en
        .modify(0x5C, 0x82, 0x83)          // temp_ctrl.temp_buf_cal_en
        .modify(0x4C, 0x7643, 0x7641)      // adc_control.adc_clk_en off
        .modify(0x74, 0x2, 0x3)            // iph_mirr_ctrl.iph_mirr_en
        .modify(0x74, 0x3, 0x3)            // iph_mirr_ctrl.iph_mirr_amp_en
        .modify(0xC, 0x0, 0x1)             // lifo_ctrl.lifo_en
        .modify(0xC, 0x1, 0x3)             // lifo_ctrl.lifo_out_en
        .modify(0xC, 0x3, 0x7)             // lifo_ctrl.lifo_cnt_en
        .modify(0x9008, 0x644, 0x644)      // internal time base, as the init sequence left it
        .modify(0x9008, 0x644, 0x644)
        .modify(0x9008, 0x644, 0x644)
        .modify(0x9008, 0x644, 0x644);
}

// The real-pause test has no recorded pauses, so its expected trace drops them. std::erase_if
// requires C++20.
std::vector<std::string> withoutPauses(std::vector<std::string> lines) {
    std::erase_if(lines, [](const std::string& line) { return line.rfind("pause", 0) == 0; });
    return lines;
}

// Members are initialised in declaration order: camera comes before the controller and the trace,
// which take it. The constructor then routes pauses into the trace and gives the sensor its
// register access.
class Imx6x6SensorTest : public ::testing::Test {
protected:
    Imx6x6SensorTest() {
        trace.recordPausesOf(*controller);
        sensor.registerAccess = controller;
    }

    std::shared_ptr<RegisterModelInterface> camera = RegisterModelInterface::create();
    std::shared_ptr<RegisterController> controller =
        std::make_shared<RegisterController>(camera, Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
    Trace trace{camera};
    Imx6x6Sensor sensor;
};

// init first brings the sensor down with the stop sequence from power-on values, then runs the
// destroy and init scripts, then the field steps.
TEST_F(Imx6x6SensorTest, InitStopsPowersDownPowersUpThenSetsTheFields) {
    ASSERT_EQ(sensor.init(camera), 0);
    EXPECT_TRUE(sensor.isInitialized());

    Expected expected;
    stopFromPowerOn(expected).writesOf(kDestroySteps).writesOf(kInitSteps);
    fieldStepsOfInit(expected);
    expectSameTrace(trace.lines(), expected.lines);
}

// Lines from init are cut off using the size recorded before. eventOutputEnabled follows the
// writes to 0x2C, 0x0022C724 turning it on and 0x0022C324 turning it off, and the two cycles
// repeat the same accesses.
TEST_F(Imx6x6SensorTest, StartAndStopAlternateAfterInit) {
    ASSERT_EQ(sensor.init(camera), 0);
    const size_t before = trace.lines().size();

    Expected start;
    start.write(0xB000, 0x2F9)
        .write(0x9028, 0x0)
        .modify(0x9008, 0x644, 0x645)  // time_base_enable only
        .write(0x2C, 0x0022C724)
        .modify(0x4, 0xF0005042, 0xF0005442);  // px_td_rstn only
    Expected stop;
    stop.modify(0x4, 0xF0005442, 0xF0005042)
        .write(0x2C, 0x0022C324)
        .write(0x9028, 0x2)
        .pause(1)
        .modify(0x9008, 0x645, 0x644)
        .write(0xB000, 0x2F8);

    Expected cycles;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(sensor.startStreaming(), 0);
        EXPECT_TRUE(camera->registers().eventOutputEnabled());
        EXPECT_EQ(sensor.stopStreaming(), 0);
        EXPECT_FALSE(camera->registers().eventOutputEnabled());
        cycles.lines.insert(cycles.lines.end(), start.lines.begin(), start.lines.end());
        cycles.lines.insert(cycles.lines.end(), stop.lines.begin(), stop.lines.end());
    }
    std::vector<std::string> lines = trace.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    expectSameTrace(lines, cycles.lines);
}

// startStreaming before init fails before touching any register. stopStreaming needs only the
// register access, runs the full stop sequence and leaves the sensor uninitialised.
TEST_F(Imx6x6SensorTest, StopWorksBeforeInitAndStartDoesNot) {
    LogCapture log;
    EXPECT_EQ(sensor.startStreaming(), -1);
    EXPECT_TRUE(log.contains("Please initialize the Imx6x6Sensor first!")) << log.text();
    EXPECT_THAT(trace.lines(), IsEmpty());

    EXPECT_EQ(sensor.stopStreaming(), 0);
    Expected expected;
    expectSameTrace(trace.lines(), stopFromPowerOn(expected).lines);
    EXPECT_FALSE(sensor.isInitialized());
}

// The second init starts with the stop sequence, whose read-modify-write of 0x4 reads the
// 0xF0005442 left by start and clears bit 0x400.
TEST_F(Imx6x6SensorTest, RepeatedInitBringsAStreamingSensorDownFirst) {
    ASSERT_EQ(sensor.init(camera), 0);
    ASSERT_EQ(sensor.startStreaming(), 0);
    const size_t before = trace.lines().size();
    ASSERT_EQ(sensor.init(camera), 0);
    std::vector<std::string> lines = trace.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "read 0x00000004 -> 0xF0005442");
    EXPECT_EQ(lines[1], "write 0x00000004 <- 0xF0005042");
    EXPECT_FALSE(camera->registers().eventOutputEnabled());
}

// Failed register operations are not init's failures: on an unplugged camera
// nothing reaches it and init still completes.
TEST_F(Imx6x6SensorTest, InitOnAnUnpluggedCameraWritesNothing) {
    // While disconnected, no access reaches the model's log.
    camera->setConnected(false);
    LogCapture log;
    EXPECT_EQ(sensor.init(camera), 0);
    EXPECT_THAT(trace.lines(), IsEmpty());
    EXPECT_EQ(camera->failedWrites(), 0u) << "field writes stop after their failed read";
}

// The cases share one sensor and run in order. Because init fails first, the start case fails for
// not being initialised rather than for missing access. The field write and the script run
// afterwards only log their failure.
TEST(Imx6x6SensorWithoutAccessTest, EveryOperationFailsWithItsMessage) {
    Imx6x6Sensor sensor;
    const struct {
        std::function<int()> call;
        const char* message;
    } cases[] = {
        {[&] { return sensor.init(nullptr); }, "Imx6x6Sensor init failed! No register controller provided!"},
        {[&] { return sensor.stopStreaming(); }, "Imx6x6Sensor stopStreaming failed! No register controller provided!"},
        // init failed, so the sensor is still not initialised.
        {[&] { return sensor.startStreaming(); }, "Please initialize the Imx6x6Sensor first!"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(c.call(), -1);
        EXPECT_TRUE(log.contains(c.message)) << log.text();
    }
    EXPECT_FALSE(sensor.isInitialized());
    EXPECT_EQ(sensor.getRawEventSizeBytes(), 2);

    LogCapture log;
    sensor.writeRegisterField("lifo_ctrl", "lifo_en", 1);
    sensor.applyRegisterOperationSequence(issd_evk3_imx636_start);
    EXPECT_TRUE(log.contains("Sensor::writeRegisterField failed: no register access interface set")) << log.text();
    EXPECT_TRUE(log.contains("Sensor::applyRegisterOperationSequence failed: no register access interface set"))
        << log.text();
}

// A sensor whose access is lost after init cannot start.
TEST_F(Imx6x6SensorTest, StartAfterInitNeedsTheRegisterAccess) {
    ASSERT_EQ(sensor.init(camera), 0);
    // Dropping the shared controller is enough for start to fail, even after a successful init.
    sensor.registerAccess.reset();
    LogCapture log;
    EXPECT_EQ(sensor.startStreaming(), -1);
    EXPECT_TRUE(log.contains("Imx6x6Sensor startStreaming failed! No register controller provided!")) << log.text();
}

// Each case sets lifo_ctrl directly with poke and clears the log, so only controlLifo's writes are
// counted. The number of writes differs by case, so each expected list spells them out.
TEST_F(Imx6x6SensorTest, LifoControlByCase) {
    const struct {
        bool enable;
        bool output;
        bool counter;
        uint32_t before;
        std::vector<uint32_t> written;
    } cases[] = {
        {true, true, true, 0x0, {0x1, 0x3, 0x7}},
        {true, false, false, 0x2, {0x3, 0x3}},  // the output bit keeps its value
        {false, true, true, 0x1, {0x3, 0x7}},   // the enable bit keeps its value
        {false, false, false, 0x7, {0x6, 0x4, 0x0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enable << c.output << c.counter);
        camera->registers().poke(0xC, c.before);
        camera->clearAccesses();
        sensor.controlLifo(c.enable, c.output, c.counter);
        std::vector<uint32_t> written;
        for (const auto& access : camera->writes()) {
            EXPECT_EQ(access.address, 0xCu);
            written.push_back(access.value);
        }
        EXPECT_EQ(written, c.written);
    }
}

// Before each case 0x9008 is set to 0x644 and dig_pad2_ctrl to its power-on 0xCCFFFCCF. In the
// external master case, 0x9008 goes 0x644 → 0x646 → 0x64E, and pad_sync (mask 0x000F0000) becomes
// 0xC. In the external slave case, the write leaves 0x44 at its power-on value.
TEST_F(Imx6x6SensorTest, TimeBaseConfigByCase) {
    using W = std::pair<uint32_t, uint32_t>;
    const struct {
        bool external;
        bool master;
        std::vector<W> written;
    } cases[] = {
        {false, true, {{0x9008, 0x644}, {0x9008, 0x644}, {0x9008, 0x644}, {0x9008, 0x644}}},
        {false, false, {{0x9008, 0x644}, {0x9008, 0x640}, {0x9008, 0x640}, {0x9008, 0x640}}},
        {true, true, {{0x9008, 0x646}, {0x9008, 0x646}, {0x9008, 0x64E}, {0x9008, 0x64E}, {0x44, 0xCCFCFCCF}}},
        {true, false, {{0x9008, 0x646}, {0x9008, 0x642}, {0x9008, 0x64A}, {0x9008, 0x64A}, {0x44, 0xCCFFFCCF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "external " << c.external << " master " << c.master);
        camera->registers().poke(0x9008, 0x644);
        camera->registers().poke(0x44, 0xCCFFFCCF);
        camera->clearAccesses();
        sensor.timeBaseConfig(c.external, c.master);
        std::vector<W> written;
        for (const auto& access : camera->writes()) written.emplace_back(access.address, access.value);
        EXPECT_EQ(written, c.written);
    }
}

// The one test that sleeps through the init sequence's pauses (about 2.5 s):
// the controller's own sleep gives the same accesses as the recorded pauses.
TEST(Imx6x6SensorRealPausesTest, InitWithRealPausesMakesTheSameAccesses) {
    // No pause function is set, so the controller sleeps for real and no pause lines appear. The
    // trace is therefore compared with the expected lines minus their pauses.
    auto camera = RegisterModelInterface::create();
    auto controller = std::make_shared<RegisterController>(camera, Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
    Imx6x6Sensor sensor;
    sensor.registerAccess = controller;
    Trace trace(camera);
    ASSERT_EQ(sensor.init(camera), 0);

    Expected expected;
    stopFromPowerOn(expected).writesOf(kDestroySteps).writesOf(kInitSteps);
    fieldStepsOfInit(expected);
    expectSameTrace(trace.lines(), withoutPauses(expected.lines));
}

}  // namespace
}  // namespace vantrel
