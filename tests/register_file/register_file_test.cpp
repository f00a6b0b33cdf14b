/*
 * Tests the emulator's RegisterFile: the value each address holds at power-on, which writes stick,
 * the bus-access log, byte blocks that span registers, the ROI window done bit, the init flags,
 * write observers and use from several threads. Each test builds a fresh RegisterFile. read and
 * write count as bus accesses and are logged, while peek and poke look at or set a value directly
 * and leave the log alone. setRoiWindowBehaviour and setInitFlagBehaviour are called before the
 * sequences they shape. One test reaches the flags through a RegisterController over
 * RegisterModelInterface, the path the tools take.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "register_file/register_file.h"
#include "support/register_model_interface.h"
#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel {
namespace {

using emulator::RegisterFile;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::readOf;
using test::writeOf;

// Address of roi_win_ctrl; the tests below read bit 0 as master enable and bit 1 as the done bit.
constexpr uint32_t kRoiWinCtrl = 0x34;
constexpr uint32_t kAfkInit = 0xC0C4;
constexpr uint32_t kStcInit = 0xD0C4;
// Bit 2 of both initialization registers is the done flag, and bit 0 is the request bit, as the
// writes of 0x1 below use it.
constexpr uint32_t kInitDone = 0x4;

// Each case is checked twice, through a logged bus read and through the static powerOnValue, so
// the two must agree. An address outside the table, such as 0x002C or 0x00400004, starts at 0.
TEST(RegisterFileTest, RegistersStartAtTheirFieldDefaults) {
    const struct {
        uint32_t address;
        uint32_t value;
    } cases[] = {
        {0x0004, 0xF0005040},  // roi_ctrl
        {0x0014, 0xA0401806},  // sensor id
        {0x003C, 0x02CF04FF},  // roi_win_end_addr
        {0x0044, 0xCCFFFCCF},  // dig_pad2_ctrl
        {0x004C, 0x00007640},  // adc_control: Reserved_31_3 = 0xEC8
        {0x1004, 0x03A1E850},  // bias/bias_fo: the DAC at a working code, not the table's 0
        {0x1014, 0x01A1504D},  // bias/bias_diff: the table's code
        {0x4054, 0x00000000},  // roi/td_roi_y21
        {0x4058, 0x00FF0000},  // roi/td_roi_y22
        {0x7000, 0xFFFF0001},  // edf/pipeline_control
        {0x7004, 0x00000400},  // edf/trigger_in
        {0x9000, 0x00000208},  // ro/readout_ctrl
        {0xB000, 0x00000158},  // mipi_csi/mipi_control
        {0xB028, 0x000007D0},  // mipi_csi/mipi_frame_period: field starts at bit 4
        {0xD00C, 0x0000022D},  // stc/timestamping
        {0xD0C4, 0x00000000},  // stc/initialization
        {0x002C, 0x00000000},  // not in the table
        {0x00400004, 0x00000000},
    };
    RegisterFile file;
    for (const auto& c : cases) {
        // std::hex makes a failing case print its address in hex.
        EXPECT_EQ(file.read(c.address), c.value) << std::hex << c.address;
        EXPECT_EQ(RegisterFile::powerOnValue(c.address), c.value) << std::hex << c.address;
    }
}

// A write to 0x14 is dropped, so the sensor id still reads 0xA0401806. reset returns every
// register to its power-on value: the address outside the table goes back to 0, and bias_diff goes
// back to 0x01A1504D rather than the written 0x11A1504D.
TEST(RegisterFileTest, WritesAreKeptExceptOnTheSensorId) {
    RegisterFile file;
    file.write(0x00400004, 0xDEADBEEF);
    file.write(0x1014, 0x11A1504D);
    file.write(0x14, 0);
    EXPECT_EQ(file.read(0x00400004), 0xDEADBEEFu);
    EXPECT_EQ(file.read(0x1014), 0x11A1504Du);
    EXPECT_EQ(file.read(0x14), 0xA0401806u);

    file.reset();
    EXPECT_EQ(file.peek(0x00400004), 0u);
    EXPECT_EQ(file.peek(0x1014), 0x01A1504Du);
}

// The control-transfer read is logged as its own kind of access. takeAccesses returns the log and
// empties it. With the log off, writes are still stored and only the record of them stops.
TEST(RegisterFileTest, LogRecordsEveryBusAccessInOrder) {
    RegisterFile file;
    file.write(0x2C, 0x0022C724);
    file.read(0x2C);
    file.read(0x14, emulator::AccessPath::CONTROL_TRANSFER);
    file.poke(0x30, 1);  // direct look and set are not bus accesses
    file.peek(0x30);
    EXPECT_THAT(file.takeAccesses(), ElementsAre(writeOf(0x2C, 0x0022C724), readOf(0x2C, 0x0022C724),
                                                 test::controlReadOf(0x14, 0xA0401806)));
    EXPECT_THAT(file.accesses(), IsEmpty());

    file.setAccessLogEnabled(false);
    file.write(0x30, 2);
    EXPECT_THAT(file.accesses(), IsEmpty());
    EXPECT_EQ(file.peek(0x30), 2u);
}

// Worked example: bytes 01 02 03 04 fill 0x100 with the lowest byte first, giving 0x04030201, and
// bytes 05 06 fill the two low bytes of 0x104. Reading five bytes again touches two registers, so
// two writes and two reads make four logged accesses.
TEST(RegisterFileTest, ByteBlocksSpanConsecutiveRegistersLittleEndian) {
    RegisterFile file;
    file.poke(0x104, 0xAABBCCDD);
    const uint8_t data[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    file.writeBytes(0x100, data, sizeof data);
    EXPECT_EQ(file.peek(0x100), 0x04030201u);
    EXPECT_EQ(file.peek(0x104), 0xAABB0605u) << "a partial register keeps its other bytes";
    uint8_t back[5] = {};
    file.readBytes(0x100, back, sizeof back);
    EXPECT_THAT(back, ElementsAre(0x01, 0x02, 0x03, 0x04, 0x05));
    EXPECT_EQ(file.accesses().size(), 4u) << "one access per register touched";
}

// Reads of the done bit after a window is programmed (roi_master_en written 1).
TEST(RegisterFileTest, RoiWindowDoneBitFollowsTheWindowSequence) {
    // doneReads is the sequence of done-bit reads expected after the enable write; readsUntilDone
    // is how many of the first reads still show 0.
    const struct {
        bool completes;
        unsigned readsUntilDone;
        std::vector<uint32_t> doneReads;
    } cases[] = {
        {true, 0, {1, 1}},
        {true, 2, {0, 0, 1, 1}},
        {false, 0, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "completes " << c.completes << " after " << c.readsUntilDone);
        RegisterFile file;
        file.setRoiWindowBehaviour(c.completes, c.readsUntilDone);
        file.write(kRoiWinCtrl, 0x3);  // master enable; a done bit written along is not taken
        std::vector<uint32_t> reads;
        // (value >> 1) & 1 picks out the done bit from each bus read.
        for (size_t i = 0; i < c.doneReads.size(); ++i) reads.push_back((file.read(kRoiWinCtrl) >> 1) & 1);
        EXPECT_EQ(reads, c.doneReads);
        EXPECT_EQ(file.peek(kRoiWinCtrl) & 1, 1u) << "master enable stays set";

        // The enable sequence clears master enable, then the done bit.
        file.write(kRoiWinCtrl, file.read(kRoiWinCtrl) & ~1u);
        // Each clear is a read-modify-write through the bus, and after both clears the register
        // reads 0 again.
        file.write(kRoiWinCtrl, file.read(kRoiWinCtrl) & ~2u);
        EXPECT_EQ(file.read(kRoiWinCtrl), 0u);
    }
}

// The sensor takes the window registers when the window is done, not when
// they are written; what it took stays until the next window is done.
TEST(RegisterFileTest, SensorTakesTheWindowWhenItIsDone) {
    constexpr uint32_t kStart = 0x38;
    constexpr uint32_t kEnd = 0x3C;
    const struct {
        bool completes;
        unsigned readsUntilDone;
        bool takenBeforeReads;
        bool takenAfterReads;
    } cases[] = {
        {true, 0, true, true},
        {true, 2, false, true},
        {false, 0, false, false},
    };
    // With 0 reads to go, the window is taken at the enable write and keeps the start value
    // 0x00320064. With 2 reads to go, it is taken during the reads, after start has been
    // overwritten with 0. A window that never completes takes nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "completes " << c.completes << " after " << c.readsUntilDone);
        RegisterFile file;
        file.setRoiWindowBehaviour(c.completes, c.readsUntilDone);
        EXPECT_FALSE(file.takenRoiWindow()) << "none since power-on";
        file.write(kStart, 0x00320064);
        file.write(kEnd, 0x00FA01F4);
        EXPECT_FALSE(file.takenRoiWindow()) << "writing the registers alone does nothing";
        file.write(kRoiWinCtrl, 0x1);
        EXPECT_EQ(file.takenRoiWindow().has_value(), c.takenBeforeReads);
        file.write(kStart, 0);  // too late for this window
        for (int i = 0; i < 3; ++i) file.read(kRoiWinCtrl);
        ASSERT_EQ(file.takenRoiWindow().has_value(), c.takenAfterReads);
        if (c.takenAfterReads) {
            EXPECT_EQ(file.takenRoiWindow()->start, c.takenBeforeReads ? 0x00320064u : 0u);
            EXPECT_EQ(file.takenRoiWindow()->end, 0x00FA01F4u);
        }
        file.write(kRoiWinCtrl, 0x0);  // the enable sequence clears master enable: the window stays
        EXPECT_EQ(file.takenRoiWindow().has_value(), c.takenAfterReads);
        // reset also forgets the taken window.
        file.reset();
        EXPECT_FALSE(file.takenRoiWindow());
    }
}

// AFK initialization powers on with done set and STC's does not. Writing the done bit as 1
// acknowledges the flag and clears it. By default a request completes at once, so the next read
// shows done with the request bit cleared.
TEST(RegisterFileTest, InitFlagsRiseOnRequestAndClearWhenWrittenOne) {
    RegisterFile file;
    EXPECT_EQ(file.read(kAfkInit) & kInitDone, kInitDone) << "the AFK block comes up initialised";
    EXPECT_EQ(file.read(kStcInit) & kInitDone, 0u);

    for (uint32_t address : {kAfkInit, kStcInit}) {
        SCOPED_TRACE(testing::Message() << std::hex << address);
        file.write(address, file.read(address) | kInitDone);  // acknowledge: clears the flag
        EXPECT_EQ(file.read(address), 0u);
        file.write(address, 0x1);  // request
        EXPECT_EQ(file.read(address), kInitDone) << "done, and the request bit cleared";
    }

    // With two reads of delay, the first two reads still show the pending request 0x1 and the
    // third shows done.
    file.setInitFlagBehaviour(true, 2);
    // Acknowledges the flag left over from the loop so that the reads below reflect only the new
    // request.
    file.write(kStcInit, kInitDone);
    file.write(kStcInit, 0x1);
    std::vector<uint32_t> reads;
    for (int i = 0; i < 4; ++i) reads.push_back(file.read(kStcInit));
    EXPECT_THAT(reads, ElementsAre(0x1, 0x1, kInitDone, kInitDone));
}

TEST(RegisterFileTest, InitFlagsThatNeverCompleteReadZero) {
    RegisterFile file;
    // Turning completion off also clears AFK's done flag from power-on, so it reads 0 straight
    // away.
    file.setInitFlagBehaviour(false);
    EXPECT_EQ(file.read(kAfkInit) & kInitDone, 0u);
    file.write(kStcInit, 0x1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(file.read(kStcInit), 0x1u) << "the request stays pending";
    file.write(kAfkInit, 0x1);
    EXPECT_EQ(file.read(kAfkInit) & kInitDone, 0u);
}

// The flags as the tools drive them: field writes through the controller.
TEST(RegisterFileTest, InitFlagsThroughFieldWrites) {
    // RegisterController looks up the names in the IMX636 table and reaches the RegisterFile held
    // by the model interface, which the test also drives directly through registers().
    auto camera = test::RegisterModelInterface::create();
    RegisterController controller(camera, Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
    uint32_t flag = 0;
    controller.readRegisterField("afk/initialization", "afk_flag_init_done", flag);
    EXPECT_EQ(flag, 1u);

    // A delay of one read: the first field read after the request sees 0 and the second sees 1.
    camera->registers().setInitFlagBehaviour(true, 1);
    controller.writeRegisterField("stc/initialization", "stc_flag_init_done", 1);
    controller.writeRegisterField("stc/initialization", "stc_req_init", 1);
    std::vector<uint32_t> flags;
    for (int i = 0; i < 2; ++i) {
        controller.readRegisterField("stc/initialization", "stc_flag_init_done", flag);
        flags.push_back(flag);
    }
    EXPECT_THAT(flags, ElementsAre(0, 1));
}

// An observer receives the address and value after the value is stored, so eventOutputEnabled
// already reflects the start value (true) and then the stop value (false). The four little-endian
// bytes make 0x0022C724 and reach the observer as one word write. Once the observer is removed,
// the write to 0x30 is not seen.
TEST(RegisterFileTest, ObserversSeeWritesAfterTheyAreStored) {
    RegisterFile file;
    std::vector<std::pair<uint32_t, uint32_t>> seen;
    std::vector<bool> outputOn;
    const int id = file.addWriteObserver([&](uint32_t address, uint32_t value) {
        seen.emplace_back(address, value);
        outputOn.push_back(file.eventOutputEnabled());  // calling back in must not deadlock
    });
    file.write(RegisterFile::kEventOutputAddress, 0x0022C724);  // start sequence
    file.write(RegisterFile::kEventOutputAddress, 0x0022C324);  // stop sequence
    const uint8_t bytes[4] = {0x24, 0xC7, 0x22, 0x00};
    file.writeBytes(RegisterFile::kEventOutputAddress, bytes, 4);
    file.removeWriteObserver(id);
    file.write(0x30, 1);

    EXPECT_THAT(seen, ElementsAre(std::pair<uint32_t, uint32_t>{0x2C, 0x0022C724},
                                  std::pair<uint32_t, uint32_t>{0x2C, 0x0022C324},
                                  std::pair<uint32_t, uint32_t>{0x2C, 0x0022C724}));
    EXPECT_THAT(outputOn, ElementsAre(true, false, true));
}

// Each of the four threads uses its own register outside the table. Every access is logged, 2 × 4
// × 500 = 4000 in all, and each of the 2000 writes is observed. Each register ends at the last
// value its thread wrote, 499.
TEST(RegisterFileTest, ConcurrentAccessesAreAllLogged) {
    RegisterFile file;
    std::atomic<int> observed{0};
    file.addWriteObserver([&](uint32_t, uint32_t) { observed.fetch_add(1); });
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&file, t] {
            for (int i = 0; i < kPerThread; ++i) {
                file.write(0x1000000 + 4 * t, i);
                file.read(0x1000000 + 4 * t);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(file.accesses().size(), size_t{2 * kThreads * kPerThread});
    EXPECT_EQ(observed.load(), kThreads * kPerThread);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(file.peek(0x1000000 + 4 * t), uint32_t{kPerThread - 1});
}

}  // namespace
}  // namespace vantrel
