/*
 * Holds the four IMX636 register scripts as lists of plain writes, masked writes and pauses.
 * RegisterController::applyRegisterOperationSequence replays each list entry by entry in list
 * order. Imx6x6Sensor::init replays stop, destroy and then init, and startStreaming and
 * stopStreaming replay start and stop. The masked writes in stop clear exactly the bits that the
 * masked writes in start set. In ro/time_base_ctrl, mask 0x1 takes bit 0 from 0x645 (set) in start
 * and from 0x644 (clear) in stop. In roi_ctrl, mask 0x400 takes bit 10 from 0xF0005442 (set) and
 * from 0xF0005042 (clear). Pauses are replayed in whole milliseconds, so delayUs(1000000) waits
 * 1000 ms while delayUs(300) or delayUs(500) adds no wait.
 */
#include "vantrel/hal/sensor/imx636_register_scripts.h"

#include <cstdint>

namespace vantrel {

namespace {

// The initialiser is positional: type, address, value, mask, then delay in microseconds, matching
// how modify and delayUs place their arguments. A plain write replaces the whole 32-bit register,
// so mask and delay stay 0.
constexpr RegisterOperation write(uint32_t address, uint32_t value) { return {WRITE, address, value, 0, 0}; }

// On replay the register is read, the bits outside mask are kept and only the bits inside mask
// come from value, as (current & ~mask) | (value & mask). For roi_ctrl in start, a current
// 0xF0005042 becomes 0xF0005442. If the read fails, the entry writes nothing rather than clearing
// the register's other bits.
constexpr RegisterOperation modify(uint32_t address, uint32_t value, uint32_t mask) {
    return {READ_MODIFY_WRITE, address, value, mask, 0};
}

// Pauses below 1 ms are kept as the sequences list them; the replay skips them.
constexpr RegisterOperation delayUs(uint32_t microseconds) { return {DELAY, 0, 0, 0, microseconds}; }

}  // namespace

// Power-up: sensor reset and supplies, output interface and clock set-up, then
// the readout, event formatter and bias settings.
const std::vector<RegisterOperation> issd_evk3_imx636_init = {
    write(0x0000001C, 0x00000001),
    delayUs(1000000),
    write(0x00400004, 0x00000001),
    delayUs(500000),
    write(0x00400004, 0x00000000),
    delayUs(1000000),
    write(0x0000B000, 0x00000158),  // mipi_csi/mipi_control
    delayUs(300),
    write(0x0000B044, 0x00000000),
    write(0x0000B004, 0x0000000A),
    write(0x0000B040, 0x00000000),
    write(0x0000B0C8, 0x00000000),
    write(0x0000B040, 0x00000000),
    write(0x0000B040, 0x00000000),
    write(0x00000000, 0x4F006442),
    write(0x00000000, 0x0F006442),
    write(0x000000B8, 0x00000400),
    write(0x000000B8, 0x00000400),
    write(0x0000B07C, 0x00000000),
    write(0x0000B074, 0x00000002),
    write(0x0000B078, 0x000000A0),
    write(0x000000C0, 0x00000110),
    write(0x000000C0, 0x00000210),
    write(0x0000B120, 0x00000001),
    write(0x0000E120, 0x00000000),
    write(0x0000B068, 0x00000004),
    write(0x0000B07C, 0x00000001),
    delayUs(10),
    write(0x0000B07C, 0x00000003),
    delayUs(1000),
    write(0x000000B8, 0x00000401),
    write(0x000000B8, 0x00000409),
    write(0x00000000, 0x4F006442),
    write(0x00000000, 0x4F00644A),
    write(0x0000B080, 0x00000077),
    write(0x0000B084, 0x0000000F),
    write(0x0000B088, 0x00000037),
    write(0x0000B08C, 0x00000037),
    write(0x0000B090, 0x000000DF),
    write(0x0000B094, 0x00000057),
    write(0x0000B098, 0x00000037),
    write(0x0000B09C, 0x00000067),
    write(0x0000B0A0, 0x00000037),
    write(0x0000B0A4, 0x0000002F),
    write(0x0000B0AC, 0x00000028),
    write(0x0000B0CC, 0x00000001),
    write(0x0000B000, 0x000002F8),  // mipi_csi/mipi_control
    write(0x0000B004, 0x0000008A),
    write(0x0000B01C, 0x00000030),
    write(0x0000B020, 0x00002000),  // mipi_csi/mipi_packet_size
    write(0x0000B02C, 0x000000FF),  // mipi_csi/mipi_line_blanking
    write(0x0000B030, 0x00003E80),  // mipi_csi/mipi_frame_blanking
    write(0x0000B028, 0x00000FA0),  // mipi_csi/mipi_frame_period
    write(0x0000A000, 0x000B0501),
    delayUs(200),
    write(0x0000A008, 0x00002405),
    delayUs(200),
    write(0x0000A004, 0x000B0501),
    delayUs(200),
    write(0x0000A020, 0x00000150),
    delayUs(200),
    write(0x0000B040, 0x00000007),
    write(0x0000B064, 0x00000006),
    write(0x0000B040, 0x0000000F),
    delayUs(100),
    write(0x0000B004, 0x0000008A),
    delayUs(200),
    write(0x0000B0C8, 0x00000003),
    delayUs(200),
    write(0x0000B044, 0x00000001),
    write(0x0000B000, 0x000002F9),  // mipi_csi/mipi_control
    write(0x00007008, 0x00000001),
    write(0x00007000, 0x00070001),  // edf/pipeline_control
    write(0x00008000, 0x0001E085),  // eoi/Reserved_8000
    write(0x00009008, 0x00000644),  // ro/time_base_ctrl
    write(0x00000004, 0xF0005042),  // roi_ctrl
    write(0x00000018, 0x00000200),  // spare0
    write(0x00001014, 0x11A1504D),  // bias/bias_diff
    write(0x00009004, 0x00000000),  // ro/ro_fsm_ctrl
    delayUs(1000),
    write(0x00009000, 0x00000200),  // ro/readout_ctrl
};

// MIPI output on, readout enabled, time base on, event output on, pixel reset released.
const std::vector<RegisterOperation> issd_evk3_imx636_start = {
    write(0x0000B000, 0x000002F9),  // mipi_csi/mipi_control
    write(0x00009028, 0x00000000),  // ro/ro_ctrl
    modify(0x00009008, 0x00000645, 0x00000001),  // ro/time_base_ctrl
    write(0x0000002C, 0x0022C724),
    modify(0x00000004, 0xF0005442, 0x00000400),  // roi_ctrl
};

// The start sequence undone in reverse order.
const std::vector<RegisterOperation> issd_evk3_imx636_stop = {
    modify(0x00000004, 0xF0005042, 0x00000400),  // roi_ctrl
    write(0x0000002C, 0x0022C324),
    write(0x00009028, 0x00000002),  // ro/ro_ctrl
    delayUs(1000),
    modify(0x00009008, 0x00000644, 0x00000001),  // ro/time_base_ctrl
    write(0x0000B000, 0x000002F8),  // mipi_csi/mipi_control
    delayUs(300),
};

// Power-down, run before every init so that a sensor left running starts clean.
const std::vector<RegisterOperation> issd_evk3_imx636_destroy = {
    write(0x00000070, 0x00400008),
    write(0x0000006C, 0x0EE47114),
    delayUs(500),
    write(0x0000A00C, 0x00020400),
    delayUs(500),
    write(0x0000A010, 0x00008068),
    delayUs(200),
    write(0x00001104, 0x00000000),
    delayUs(200),
    write(0x0000A020, 0x00000050),
    delayUs(200),
    write(0x0000A004, 0x000B0500),
    delayUs(200),
    write(0x0000A008, 0x00002404),
    delayUs(200),
    write(0x0000A000, 0x000B0500),
    write(0x0000B044, 0x00000000),
    write(0x0000B004, 0x0000000A),
    write(0x0000B040, 0x0000000E),
    write(0x0000B0C8, 0x00000000),
    write(0x0000B040, 0x00000006),
    write(0x0000B040, 0x00000004),
    write(0x00000000, 0x4F006442),
    write(0x00000000, 0x0F006442),
    write(0x000000B8, 0x00000401),
    write(0x000000B8, 0x00000400),
    write(0x0000B07C, 0x00000000),
};
}  // namespace vantrel
