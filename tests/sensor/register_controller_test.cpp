/*
 * Exercises RegisterController over the IMX636 register table against an in-memory camera model
 * that records every read and write as an access, so each test can check both the values returned
 * and the exact traffic. Named operations resolve a register name to its address through the
 * table. Field and alias writes do a read and then a write of the same address. Script steps carry
 * raw addresses and types, and delays go through a replaceable pause function. The model can fail
 * reads or writes per address or everywhere, and the tests check that lookups fail before any
 * access and that a failed read never leads to a write.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/register_model_interface.h"
#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::LogCapture;
using test::readOf;
using test::RegisterModelInterface;
using test::writeOf;

// Each test gets a fresh model, so register contents start from the model's initial values and no
// failure or disconnect carries over between tests.
class RegisterControllerTest : public ::testing::Test {
protected:
    std::shared_ptr<RegisterModelInterface> camera = RegisterModelInterface::create();
    RegisterController controller{camera, Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636"};
};

// Passes only when the call throws std::runtime_error with exactly this message, so the check also
// shows whether the controller or the Register raised it.
void expectThrowsWith(const std::function<void()>& call, const std::string& message) {
    EXPECT_THAT(call, ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(message)));
}

TEST_F(RegisterControllerTest, NamedReadAndWriteUseTheRegisterAddress) {
    EXPECT_TRUE(controller.writeRegister("erc/td_target_event_rate", 1234));
    uint32_t value = 0;
    EXPECT_TRUE(controller.readRegister("erc/td_target_event_rate", value));
    EXPECT_EQ(value, 1234u);
    EXPECT_TRUE(controller.readRegister("Reserved_0014", value));
    EXPECT_EQ(value, 0xA0401806u);
    // Reserved_0014 is read at 0x14 with no write before it, so 0xA0401806 is the model's starting
    // value; the accesses appear in the order of the calls.
    EXPECT_THAT(camera->accesses(), ElementsAre(writeOf(0x600C, 1234), readOf(0x600C, 1234), readOf(0x14, 0xA0401806)));

    // With failures injected on the transport, both calls return false instead of throwing, and
    // each failed attempt is counted once.
    camera->failReads();
    camera->failWrites();
    value = 77;
    EXPECT_FALSE(controller.readRegister("erc/td_target_event_rate", value));
    EXPECT_FALSE(controller.writeRegister("erc/td_target_event_rate", 1));
    EXPECT_EQ(camera->failedReads(), 1u);
    EXPECT_EQ(camera->failedWrites(), 1u);
}

TEST_F(RegisterControllerTest, UnknownNamesThrowBeforeTouchingTheCamera) {
    uint32_t value = 0;
    // Names match only in full: "td_target_event_rate" lacks the "erc/" part. The register is
    // resolved before its field, so a bad register with a bad field reports the register.
    const struct {
        std::function<void()> call;
        std::string message;
    } cases[] = {
        {[&] { controller.readRegister("td_target_event_rate", value); }, "RegisterController: Register not found"},
        {[&] { controller.writeRegister("nope", 1); }, "RegisterController: Register not found"},
        {[&] { controller.readRegisterField("nope", "x", value); }, "RegisterController: Register not found"},
        {[&] { controller.writeRegisterField("roi_ctrl", "nope", 1); }, "Register: Field not found"},
        {[&] { controller.readRegisterField("roi_ctrl", "nope", value); }, "Register: Field not found"},
        {[&] { controller.writeRegisterFieldByAlias("roi/td_roi_x00", "nope", "enable"); },
         "Register: Field not found"},
        {[&] { controller.readRegisterWithControlTransfer("nope", value); }, "RegisterController: Register not found"},
        {[&] { controller.getRegister("roi/td_roi_x40"); }, "RegisterController: Register not found"},
    };
    for (const auto& c : cases) expectThrowsWith(c.call, c.message);
    // Every failure comes from table lookup, so no read or write reaches the model.
    EXPECT_THAT(camera->accesses(), IsEmpty());
}

TEST_F(RegisterControllerTest, ControlTransferOperationsNeedAConnectedCamera) {
    uint32_t value = 0;
    uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_TRUE(controller.writeRegisterWithControlTransfer("erc/reference_period", 0x55));
    EXPECT_TRUE(controller.readRegisterWithControlTransfer("erc/reference_period", value));
    EXPECT_EQ(value, 0x55u);
    EXPECT_TRUE(controller.writeRegisterDataWithControlTransfer("ro/area_cnt00", bytes, 6));
    uint8_t back[6] = {};
    EXPECT_TRUE(controller.readRegisterWithControlTransfer("ro/area_cnt00", back, 6));
    EXPECT_THAT(back, ElementsAre(1, 2, 3, 4, 5, 6));
    // The six bytes are packed little-endian into 32-bit words at consecutive addresses: bytes 1
    // to 4 give 0x04030201 at 0x9200, and bytes 5 and 6 give 0x00000605 at 0x9204, with the unused
    // upper bytes zero.
    EXPECT_EQ(camera->value(0x9200), 0x04030201u);
    EXPECT_EQ(camera->value(0x9204), 0x00000605u);
    // The write is recorded as a control-transfer access, distinct from a plain write, at the
    // address erc/reference_period resolves to.
    EXPECT_EQ(camera->accesses().front(), test::controlWriteOf(0x6008, 0x55));

    camera->setConnected(false);
    camera->clearAccesses();
    // The connection is checked first: an unknown name then gives false, not an exception.
    EXPECT_FALSE(controller.readRegisterWithControlTransfer("nope", value));
    EXPECT_FALSE(controller.writeRegisterWithControlTransfer("nope", 1));
    EXPECT_FALSE(controller.readRegisterWithControlTransfer("nope", bytes, 6));
    EXPECT_FALSE(controller.writeRegisterDataWithControlTransfer("nope", bytes, 6));
    // A known name fails the same way, and none of the five calls records an access.
    EXPECT_FALSE(controller.readRegisterWithControlTransfer("erc/reference_period", value));
    EXPECT_THAT(camera->accesses(), IsEmpty());
}

TEST_F(RegisterControllerTest, FieldWriteReadsModifiesAndWritesTheRegister) {
    struct Case {
        std::string reg;
        std::string field;
        uint32_t value;
        uint32_t address;
        uint32_t before;
        uint32_t after;
    };
    // The model keeps its values between cases, so the second roi_ctrl case starts from the
    // 0xF0005042 the first one left: writing 1 set bit 1 (0x40 to 0x42), then writing 0 cleared
    // bit 6 (0x42 to 0x02).
    const std::vector<Case> cases = {
        {"roi_ctrl", "roi_td_en", 1, 0x0004, 0xF0005040, 0xF0005042},
        {"roi_ctrl", "td_roi_roni_n_en", 0, 0x0004, 0xF0005042, 0xF0005002},
        // Bits that do not fit the field are dropped.
        {"dig_pad2_ctrl", "pad_sync", 0x1C, 0x0044, 0xCCFFFCCF, 0xCCFCFCCF},
        {"ro/time_base_ctrl", "Reserved_10_4", 100, 0x9008, 0x00000640, 0x00000640},
        {"stc/trail_param", "trail_threshold", 10000, 0xD008, 0x00030D40, 0x00004E20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reg + "." + c.field);
        camera->clearAccesses();
        // Reserved_10_4 receives 100 while the register already holds 0x640, and the write is
        // still expected, so an unchanged value is not skipped. For trail_threshold, 0x4E20 is
        // 10000 (0x2710) shifted left one bit, with the old field bits of 0x30D40 cleared.
        controller.writeRegisterField(c.reg, c.field, c.value);
        EXPECT_THAT(camera->accesses(), ElementsAre(readOf(c.address, c.before), writeOf(c.address, c.after)));
    }
}

TEST_F(RegisterControllerTest, FieldReadGivesTheFieldBits) {
    uint32_t value = 99;
    // Only the field bits come back, shifted down: roi_win_end_y is 0x2CF from 0x02CF04FF, and
    // idac_ctl is 0x4D from 0x01A1504D.
    controller.readRegisterField("roi_win_end_addr", "roi_win_end_y", value);
    EXPECT_EQ(value, 0x2CFu);
    controller.readRegisterField("bias/bias_diff", "idac_ctl", value);
    EXPECT_EQ(value, 0x4Du);
    EXPECT_THAT(camera->accesses(), ElementsAre(readOf(0x3C, 0x02CF04FF), readOf(0x1014, 0x01A1504D)));

    // After the injected read failure, the output is overwritten with 0 rather than left at the
    // earlier 0x4D.
    camera->failReadsAt(0x1014);
    controller.readRegisterField("bias/bias_diff", "idac_ctl", value);
    EXPECT_EQ(value, 0u) << "a failed read reads as 0";
}

TEST_F(RegisterControllerTest, AliasWriteUsesTheAliasValue) {
    camera->registers().poke(0x4058, 0x00FF1234);
    // poke sets the model directly and is not recorded, so the accesses begin with the
    // controller's read. disable on td_roi_y22 fills the low 16 bits (0x00FF1234 to 0x00FFFFFF)
    // and keeps the upper ones. On td_roi_x05 it sets all 32 bits of 0x2014, and enable then
    // clears them, each as its own read and write.
    controller.writeRegisterFieldByAlias("roi/td_roi_y22", "effective", "disable");
    controller.writeRegisterFieldByAlias("roi/td_roi_x05", "effective", "disable");
    controller.writeRegisterFieldByAlias("roi/td_roi_x05", "effective", "enable");
    EXPECT_THAT(camera->accesses(),
                ElementsAre(readOf(0x4058, 0x00FF1234), writeOf(0x4058, 0x00FFFFFF), readOf(0x2014, 0),
                            writeOf(0x2014, 0xFFFFFFFF), readOf(0x2014, 0xFFFFFFFF), writeOf(0x2014, 0)));
}

TEST_F(RegisterControllerTest, UnknownAliasWritesNothingAndLogsAnError) {
    camera->registers().poke(0x2000, 0x12345678);
    LogCapture log;
    // "enabled" is not an alias of the field. The write is dropped with an error log that names
    // it; an unknown field name throws instead.
    controller.writeRegisterFieldByAlias("roi/td_roi_x00", "effective", "enabled");
    EXPECT_THAT(camera->accesses(), IsEmpty());
    EXPECT_EQ(camera->value(0x2000), 0x12345678u);
    EXPECT_TRUE(log.contains("ERR|")) << log.text();
    EXPECT_TRUE(log.contains("enabled")) << log.text();
}

// A value built from a failed read would clear every other bit of the register.
TEST_F(RegisterControllerTest, FailedReadBeforeAModifyWritesNothing) {
    const struct {
        const char* name;
        std::function<void()> call;
    } cases[] = {
        {"field", [&] { controller.writeRegisterField("roi_ctrl", "roi_td_en", 1); }},
        {"alias", [&] { controller.writeRegisterFieldByAlias("roi/td_roi_x00", "effective", "disable"); }},
        {"script step", [&] { controller.applyRegisterOperation({READ_MODIFY_WRITE, 0x4, 0x400, 0x400, 0}); }},
    };
    // These failures hit the first read of each case: roi_ctrl at 0x4, the alias register at
    // 0x2000, and the script step's own address 0x4.
    camera->failReadsAt(0x4);
    camera->failReadsAt(0x2000);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        c.call();
        EXPECT_THAT(camera->writes(), IsEmpty());
        // Both registers keep their starting values; 0x2000 stays 0 even though disable would have
        // set its bits.
        EXPECT_EQ(camera->value(0x4), 0xF0005040u);
        EXPECT_EQ(camera->value(0x2000), 0u);
        EXPECT_TRUE(log.contains("ERR|")) << log.text();
    }
    // One failed read per case shows that no read was retried.
    EXPECT_EQ(camera->failedReads(), 3u);
    camera->clearFailures();
    // Once the failures are cleared, the alias path writes again: the upper 0x00FF read at 0x4058
    // is kept while enable clears the low 16 bits.
    controller.writeRegisterFieldByAlias("roi/td_roi_y22", "effective", "enable");
    EXPECT_THAT(camera->writes(), ElementsAre(writeOf(0x4058, 0x00FF0000)));
}

TEST_F(RegisterControllerTest, ScriptStepsByType) {
    camera->registers().poke(0x9008, 0x644);
    camera->registers().poke(0x4, 0xF0005042);
    // Steps are {type, address, value, mask, delay in microseconds}. A READ_MODIFY_WRITE writes
    // (old & ~mask) | (value & mask): at 0x9008, old 0x644 with mask 0x1 and value 0x645 gives
    // 0x645; at 0x00400004, the 0 read with mask 0xFF00 gives 0xFF00.
    controller.applyRegisterOperationSequence({
        {WRITE, 0x2C, 0x0022C724, 0, 0},
        {READ, 0x14, 0, 0, 0},
        {READ_MODIFY_WRITE, 0x9008, 0x645, 0x1, 0},
        {READ_MODIFY_WRITE, 0x4, 0xF0005442, 0x400, 0},
        {READ_MODIFY_WRITE, 0x00400004, 0xFFFFFFFF, 0x0000FF00, 0},  // outside the table: reads 0
        {0, 0x1234, 1, 0, 0},                                          // unknown types do nothing
        {99, 0x1234, 1, 0, 0},
        {DELAY, 0, 0, 0, 999},
    });
    // The two unknown types add no accesses, and the 999 us delay truncates to 0 ms, so it never
    // pauses.
    EXPECT_THAT(camera->accesses(),
                ElementsAre(writeOf(0x2C, 0x0022C724), readOf(0x14, 0xA0401806), readOf(0x9008, 0x644),
                            writeOf(0x9008, 0x645), readOf(0x4, 0xF0005042), writeOf(0x4, 0xF0005442),
                            readOf(0x00400004, 0), writeOf(0x00400004, 0x0000FF00)));
}

TEST_F(RegisterControllerTest, ScriptStepsAreSkippedWhileDisconnectedAndFailuresDoNotStopASequence) {
    std::vector<std::chrono::milliseconds> pauses;
    controller.setPauseFunction([&](std::chrono::milliseconds pause) { pauses.push_back(pause); });
    camera->setConnected(false);
    // While disconnected, neither the write nor the 5000 us delay runs, so the pause function is
    // never called.
    controller.applyRegisterOperationSequence({{WRITE, 0x2C, 1, 0, 0}, {DELAY, 0, 0, 0, 5000}});
    EXPECT_THAT(camera->accesses(), IsEmpty());
    EXPECT_THAT(pauses, IsEmpty());
    EXPECT_EQ(camera->failedWrites(), 0u) << "a step on a disconnected camera is not even tried";

    camera->setConnected(true);
    camera->failWritesAt(0x2C);
    controller.applyRegisterOperationSequence({{WRITE, 0x2C, 1, 0, 0}, {WRITE, 0x30, 2, 0, 0}});
    // The failed write to 0x2C is not listed among the accesses, and the following step still
    // runs.
    EXPECT_THAT(camera->accesses(), ElementsAre(writeOf(0x30, 2)));
}

TEST(RegisterControllerDelayTest, DelayIsCutToWholeMilliseconds) {
    const struct {
        uint32_t delayUs;
        long long pauseMs;
    } cases[] = {
        {0, 0}, {10, 0}, {999, 0}, {1000, 1}, {1500, 1}, {1999, 1}, {500000, 500}, {1000000, 1000}, {2500999, 2500},
    };
    for (const auto& c : cases) {
        // Microseconds are truncated, not rounded: 1999 gives 1 and 2500999 gives 2500.
        EXPECT_EQ(RegisterController::delayPause(c.delayUs).count(), c.pauseMs) << c.delayUs << " us";
    }

    auto camera = RegisterModelInterface::create();
    RegisterController controller(camera, Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
    std::vector<long long> pauses;
    controller.setPauseFunction([&](std::chrono::milliseconds pause) { pauses.push_back(pause.count()); });
    for (const auto& c : cases) controller.applyRegisterOperation({DELAY, 0, 0, 0, c.delayUs});
    // The three delays that truncate to 0 ms never reach the pause function, which leaves six
    // pauses in case order.
    EXPECT_THAT(pauses, ElementsAre(1, 1, 1, 500, 1000, 2500));
}

TEST(RegisterControllerNoTransportTest, FailsWithoutThrowing) {
    // With no transport every operation fails quietly: the named calls return false, the field
    // write and the sequence do nothing, and the field read stores 0 over the earlier 5.
    RegisterController controller(nullptr, Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
    uint32_t value = 5;
    EXPECT_FALSE(controller.readRegister("roi_ctrl", value));
    EXPECT_FALSE(controller.writeRegister("roi_ctrl", 1));
    EXPECT_FALSE(controller.readRegisterWithControlTransfer("roi_ctrl", value));
    controller.writeRegisterField("roi_ctrl", "roi_td_en", 1);
    controller.readRegisterField("roi_ctrl", "roi_td_en", value);
    EXPECT_EQ(value, 0u);
    controller.applyRegisterOperationSequence({{WRITE, 0x4, 1, 0, 0}, {READ_MODIFY_WRITE, 0x4, 1, 1, 0}});
}

}  // namespace
}  // namespace vantrel
