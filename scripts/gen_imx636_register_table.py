#!/usr/bin/env python3
"""Writes src/hal/sensor/imx636_register_table.cpp, the IMX636/IMX646 register table.

The table is a constant array; this script only spells out its regular families
(ROI masks, ERC look-up tables, pixel masks, counters) so that nobody types 645
near-identical registers by hand. The generated file is committed.

    scripts/gen_imx636_register_table.py            rewrite the file
    scripts/gen_imx636_register_table.py --check    exit 1 if the committed file differs
"""

import argparse
import pathlib
import sys

# Registers that follow no family rule, in address order:
#   <address> <register name>
#       <field name> <position>+<width>=<default>
SINGLE_REGISTERS = """
0x0004 roi_ctrl
    roi_td_en 1+1=0x0
    roi_td_shadow_trigger 5+1=0x0
    td_roi_roni_n_en 6+1=0x1
    Reserved_8 8+1=0x0
    px_td_rstn 10+1=0x0
    Reserved_17_11 11+7=0xA
    Reserved_25 25+1=0x0
    Reserved_29_28 28+2=0x3
    Reserved_31_30 30+2=0x3
0x000C lifo_ctrl
    lifo_en 0+1=0x0
    lifo_out_en 1+1=0x0
    lifo_cnt_en 2+1=0x0
    Reserved_31_3 3+29=0x0
0x0010 lifo_status
    lifo_ton 0+29=0x0
    lifo_ton_valid 29+1=0x0
    Reserved_30 30+1=0x0
0x0014 Reserved_0014
    Reserved_31_0 0+32=0xA0401806
0x0018 spare0
    Reserved_19_0 0+20=0x0
    gcd_rstn 20+1=0x0
    Reserved_31_21 21+11=0x0
0x0020 refractory_ctrl
    refr_counter 0+28=0x0
    refr_valid 28+1=0x0
    Reserved_29 29+1=0x0
    refr_cnt_en 30+1=0x0
    refr_en 31+1=0x0
0x0034 roi_win_ctrl
    roi_master_en 0+1=0x0
    roi_win_done 1+1=0x0
0x0038 roi_win_start_addr
    roi_win_start_x 0+11=0x0
    roi_win_start_y 16+10=0x0
0x003C roi_win_end_addr
    roi_win_end_x 0+11=0x4FF
    roi_win_end_y 16+10=0x2CF
0x0044 dig_pad2_ctrl
    Reserved_15_0 0+16=0xFCCF
    pad_sync 16+4=0xF
    Reserved_31_20 20+12=0xCCF
0x004C adc_control
    adc_en 0+1=0x0
    adc_clk_en 1+1=0x0
    adc_start 2+1=0x0
    Reserved_31_3 3+29=0xEC8
0x0050 adc_status
    adc_dac_dyn 0+10=0x0
    Reserved_10 10+1=0x0
    adc_done_dyn 11+1=0x0
    Reserved_31_12 12+20=0x0
0x0054 adc_misc_ctrl
    Reserved_0 0+1=0x0
    adc_buf_cal_en 1+1=0x0
    Reserved_9_2 2+8=0x84
    adc_rng 10+2=0x0
    adc_temp 12+1=0x0
    Reserved_14_13 13+2=0x0
0x005C temp_ctrl
    temp_buf_cal_en 0+1=0x0
    temp_buf_en 1+1=0x0
    Reserved_31_2 2+30=0x20
0x0074 iph_mirr_ctrl
    iph_mirr_en 0+1=0x0
    iph_mirr_amp_en 1+1=0x1
    Reserved_31_2 2+30=0x0
0x0078 gcd_ctrl1
    gcd_en 0+1=0x0
    gcd_diffamp_en 1+1=0x0
    gcd_lpf_en 2+1=0x0
    Reserved_31_3 3+29=0x8003BE9
0x0088 reqy_qmon_ctrl
    reqy_qmon_en 0+1=0x0
    reqy_qmon_rstn 1+1=0x0
    Reserved_3_2 2+2=0x0
    reqy_qmon_interrupt_en 4+1=0x0
    reqy_qmon_trip_ctl 10+10=0x0
    Reserved_31_16 20+12=0x0
0x008C reqy_qmon_status
    Reserved_15_0 0+16=0x0
    reqy_qmon_sum_irq 16+10=0x0
    reqy_qmon_trip_irq 26+1=0x0
0x0090 gcd_shadow_ctrl
    Reserved_0 0+1=0x0
    gcd_irq_sw_override 1+1=0x0
    gcd_reset_on_copy 2+1=0x0
0x0094 gcd_shadow_status
    gcd_shadow_valid 0+1=0x0
    Reserved_31_1 1+31=0x0
0x0098 gcd_shadow_counter
    gcd_shadow_cnt_off 0+16=0x0
    gcd_shadow_cnt_on 16+16=0x0
0x00C8 stop_sequence_control
    stop_sequence_start 0+1=0x0
    Reserved_15_8 8+8=0x1
0x1004 bias/bias_fo
    idac_ctl 0+8=0x0
    Reserved_27_8 8+20=0x3A1E8
    single_transfer 28+1=0x0
0x100C bias/bias_hpf
    idac_ctl 0+8=0x0
    Reserved_27_8 8+20=0x3A1FF
    single_transfer 28+1=0x0
0x1010 bias/bias_diff_on
    idac_ctl 0+8=0x0
    Reserved_27_8 8+20=0x1A163
    single_transfer 28+1=0x0
0x1014 bias/bias_diff
    idac_ctl 0+8=0x4D
    Reserved_27_8 8+20=0x1A150
    single_transfer 28+1=0x0
0x1018 bias/bias_diff_off
    idac_ctl 0+8=0x0
    Reserved_27_8 8+20=0x1A137
    single_transfer 28+1=0x0
0x1020 bias/bias_refr
    idac_ctl 0+8=0x14
    Reserved_27_8 8+20=0x38296
    single_transfer 28+1=0x0
0x1100 bias/bgen_ctrl
    burst_transfer 0+1=0x0
    Reserved_2_1 1+2=0x0
0x6000 erc/Reserved_6000
    Reserved_1_0 0+2=0x0
0x6004 erc/in_drop_rate_control
    cfg_event_delay_fifo_en 0+1=0x0
    Reserved_1 1+1=0x0
    Reserved_10_2 2+9=0x0
0x6008 erc/reference_period
    erc_reference_period 0+10=0x80
0x600C erc/td_target_event_rate
    target_event_rate 0+22=0x80
0x6028 erc/erc_enable
    erc_en 0+1=0x0
    Reserved_1 1+1=0x0
    Reserved_2 2+1=0x0
0x602C erc/Reserved_602C
    Reserved_0 0+1=0x0
0x6050 erc/t_dropping_control
    t_dropping_en 0+1=0x0
0x6060 erc/h_dropping_control
    h_dropping_en 0+1=0x0
0x6070 erc/v_dropping_control
    v_dropping_en 0+1=0x0
0x7000 edf/pipeline_control
    Reserved_0 0+1=0x1
    format 1+1=0x0
    Reserved_2 2+1=0x0
    Reserved_3 3+1=0x0
    Reserved_4 4+1=0x0
    Reserved_31_16 16+16=0xFFFF
0x7004 edf/trigger_in
    enable 10+1=0x1
0x8000 eoi/Reserved_8000
    Reserved_7_6 6+2=0x2
0x9000 ro/readout_ctrl
    Reserved_0 0+1=0x0
    ro_td_self_test_en 1+1=0x0
    Reserved_3 3+1=0x1
    Reserved_4 4+1=0x0
    ro_inv_pol_td 5+1=0x0
    Reserved_7_6 6+2=0x0
    Reserved_31_8 8+24=0x2
0x9004 ro/ro_fsm_ctrl
    readout_wait 0+16=0x1E
    Reserved_31_16 16+16=0x0
0x9008 ro/time_base_ctrl
    time_base_enable 0+1=0x0
    time_base_mode 1+1=0x0
    external_mode 2+1=0x0
    external_mode_enable 3+1=0x0
    Reserved_10_4 4+7=0x64
0x900C ro/dig_ctrl
    dig_crop_enable 0+3=0x0
    dig_crop_reset_orig 4+1=0x0
    Reserved_31_5 5+27=0x0
0x9010 ro/dig_start_pos
    dig_crop_start_x 0+11=0x0
    dig_crop_start_y 16+10=0x0
0x9014 ro/dig_end_pos
    dig_crop_end_x 0+11=0x0
    dig_crop_end_y 16+10=0x0
0x9028 ro/ro_ctrl
    area_cnt_en 0+1=0x0
    output_disable 1+1=0x0
    keep_th 2+1=0x0
0x902C ro/area_x0_addr
    x0_addr 0+11=0x0
0x9030 ro/area_x1_addr
    x1_addr 0+11=0x140
0x9034 ro/area_x2_addr
    x2_addr 0+11=0x280
0x9038 ro/area_x3_addr
    x3_addr 0+11=0x3C0
0x903C ro/area_x4_addr
    x4_addr 0+11=0x500
0x9040 ro/area_y0_addr
    y0_addr 0+11=0x0
0x9044 ro/area_y1_addr
    y1_addr 0+11=0xB4
0x9048 ro/area_y2_addr
    y2_addr 0+11=0x168
0x904C ro/area_y3_addr
    y3_addr 0+11=0x21C
0x9050 ro/area_y4_addr
    y4_addr 0+11=0x2D0
0x9054 ro/counter_ctrl
    count_en 0+1=0x0
    Reserved_1 1+1=0x0
    Reserved_2 2+1=0x1
0x9058 ro/counter_timer_threshold
    timer_threshold 0+32=0x3E8
0x9244 ro/evt_vector_cnt_val
    evt_vector_cnt_val 0+32=0x0
0xB000 mipi_csi/mipi_control
    mipi_csi_enable 0+1=0x0
    Reserved_1 1+1=0x0
    Reserved_2 2+1=0x0
    mipi_data_lane1 3+1=0x1
    mipi_data_lane2 4+1=0x1
    mipi_packet_timeout_enable 5+1=0x0
    line_blanking_clk_disable 6+1=0x1
    Reserved_7 7+1=0x0
    line_blanking_en 8+1=0x1
    frame_blanking_en 9+1=0x0
    Reserved_31_10 10+22=0x0
0xB020 mipi_csi/mipi_packet_size
    mipi_packet_size 0+15=0x2000
0xB024 mipi_csi/mipi_packet_timeout
    mipi_packet_timeout 0+16=0x40
0xB028 mipi_csi/mipi_frame_period
    mipi_frame_period 4+12=0x7D
0xB02C mipi_csi/mipi_line_blanking
    mipi_line_blanking 0+8=0xA
0xB030 mipi_csi/mipi_frame_blanking
    mipi_frame_blanking 0+16=0x0
0xC000 afk/pipeline_control
    Reserved_0 0+1=0x0
    Reserved_1 1+1=0x0
    afk_bypass 2+1=0x0
0xC004 afk/param
    counter_low 0+3=0x4
    counter_high 3+3=0x6
    invert 6+1=0x0
    drop_disable 7+1=0x0
0xC008 afk/filter_period
    min_cutoff_period 0+8=0xF
    max_cutoff_period 8+8=0x9C
    inverted_duty_cycle 16+4=0x8
0xC0C0 afk/invalidation
    dt_fifo_wait_time 0+12=0x5A0
    Reserved_23_12 12+12=0x5A
    Reserved_27_24 24+4=0xA
    Reserved_28 28+1=0x0
0xC0C4 afk/initialization
    afk_req_init 0+1=0x0
    Reserved_1 1+1=0x0
    afk_flag_init_done 2+1=0x0
0xC0D4 afk/shadow_ctrl
    timer_en 0+1=0x0
    Reserved_31_1 1+31=0x2
0xC0D8 afk/shadow_timer_threshold
    timer_threshold 0+32=0x3E8
0xC0DC afk/shadow_status
    shadow_valid 0+1=0x0
    shadow_overrun 1+1=0x0
    Reserved_31_2 2+30=0x0
0xC0E0 afk/total_evt_count
    total_evt_count 0+32=0x0
0xC0E4 afk/flicker_evt_count
    flicker_evt_count 0+32=0x0
0xC0E8 afk/vector_evt_count
    vector_evt_count 0+32=0x0
0xD000 stc/pipeline_control
    Reserved_0 0+1=0x0
    Reserved_1 1+1=0x0
    stc_trail_bypass 2+1=0x0
0xD004 stc/stc_param
    stc_enable 0+1=0x0
    stc_threshold 1+19=0x2710
    disable_stc_cut_trail 24+1=0x0
0xD008 stc/trail_param
    trail_enable 0+1=0x0
    trail_threshold 1+19=0x186A0
0xD00C stc/timestamping
    prescaler 0+5=0xD
    multiplier 5+4=0x1
    Reserved_9 9+1=0x1
    enable_last_ts_update_at_every_event 16+1=0x0
0xD0C0 stc/invalidation
    dt_fifo_wait_time 0+12=0x4
    dt_fifo_timeout 12+12=0x118
    Reserved_27_24 24+4=0xA
    Reserved_28 28+1=0x0
0xD0C4 stc/initialization
    stc_req_init 0+1=0x0
    Reserved_1 1+1=0x0
    stc_flag_init_done 2+1=0x0
0xD0D4 stc/shadow_ctrl
    timer_en 0+1=0x0
    Reserved_31_1 1+31=0x2
0xD0D8 stc/shadow_timer_threshold
    timer_threshold 0+32=0x3E8
0xD0DC stc/shadow_status
    shadow_valid 0+1=0x0
    shadow_overrun 1+1=0x0
    Reserved_31_2 2+30=0x0
0xD0E0 stc/total_evt_count
    total_evt_count 0+32=0x0
0xD0E4 stc/stc_evt_count
    stc_evt_count 0+32=0x0
0xD0E8 stc/trail_evt_count
    trail_evt_count 0+32=0x0
0xD0EC stc/output_vector_count
    output_vector_count 0+32=0x0
0xE000 slvs/slvs_control
    slvs_llp_enable 0+1=0x0
    Reserved_1 1+1=0x0
    Reserved_2 2+1=0x1
    slvs_packet_timeout_enable 5+1=0x0
    slvs_line_blanking_en 8+1=0x1
    slvs_frame_blanking_en 9+1=0x0
0xE020 slvs/slvs_packet_size
    slvs_packet_size 0+14=0x1000
0xE024 slvs/slvs_packet_timeout
    slvs_packet_timeout 0+16=0x40
0xE02C slvs/slvs_line_blanking
    slvs_line_blanking 0+8=0xA
0xE030 slvs/slvs_frame_blanking
    slvs_frame_blanking 0+16=0x0
0xE150 slvs/slvs_phy_logic_ctrl_00
    oportsel 0+2=0x0
"""

REGISTER_ROW, FIELD_ROW, ALIAS_ROW = 0, 1, 2


def parse_single_registers():
    registers = []
    for line in SINGLE_REGISTERS.strip("\n").splitlines():
        if not line.startswith(" "):
            address, name = line.split()
            registers.append((int(address, 16), name, []))
            continue
        name, spec = line.split()
        bits, default = spec.split("=")
        position, width = bits.split("+")
        registers[-1][2].append((name, int(position), int(width), int(default, 16), []))
    return registers


def roi_masks():
    enable_disable = [("enable", 0x0), ("disable", 0xFFFFFFFF)]
    for i in range(40):
        yield (0x2000 + 4 * i, f"roi/td_roi_x{i:02d}", [("effective", 0, 32, 0x0, enable_disable)])
    for i in range(22):
        yield (0x4000 + 4 * i, f"roi/td_roi_y{i:02d}", [("effective", 0, 32, 0x0, enable_disable)])
    yield (0x4058, "roi/td_roi_y22", [
        ("effective", 0, 16, 0x0, [("enable", 0x0), ("disable", 0xFFFF)]),
        ("Reserved_16", 16, 1, 0x1, []),
        ("Reserved_17", 17, 1, 0x1, []),
        ("Reserved_19_18", 18, 2, 0x3, []),
        ("Reserved_21_20", 20, 2, 0x3, []),
        ("Reserved_22", 22, 1, 0x1, []),
        ("Reserved_23", 23, 1, 0x1, []),
    ])


def erc_tables():
    for family, base, entry in (("h", 0x6080, "hlut"), ("v", 0x60C0, "vlut")):
        for i in range(8):
            fields = [(f"{entry}{4 * i + k:02d}", 8 * k, 5, 0x0, []) for k in range(4)]
            yield (base + 4 * i, f"erc/{family}_drop_lut_{i:02d}", fields)
    for i in range(256):
        fields = [(f"tlut{2 * i:03d}", 0, 9, 0x0, []), (f"tlut{2 * i + 1:03d}", 16, 9, 0x0, [])]
        yield (0x6400 + 4 * i, f"erc/t_drop_lut_{i:02d}", fields)
    for i in range(230):
        address = 0x6800 + 4 * i
        fields = [(f"Reserved_{low + 5}_{low}", low, 6, 0x0, []) for low in (0, 8, 16, 24)]
        yield (address, f"erc/Reserved_{address:04X}", fields)


def readout_families():
    for i in range(64):
        yield (0x9100 + 4 * i, f"ro/digital_mask_pixel_{i:02d}",
               [("x", 0, 11, 0x0, []), ("y", 16, 11, 0x0, []), ("valid", 31, 1, 0x0, [])])
    for i in range(16):
        yield (0x9200 + 4 * i, f"ro/area_cnt{i:02d}", [(f"area_cnt_val_{i:02d}", 0, 32, 0x0, [])])


def all_registers():
    registers = parse_single_registers()
    registers += roi_masks()
    registers += erc_tables()
    registers += readout_families()
    registers.sort(key=lambda r: r[0])
    return registers


# block prefix: (first address, last address, registers, field rows, alias rows)
EXPECTED_BLOCKS = {
    "": [(0x0004, 0x00C8), 22, 76, 0],
    "bias/": [(0x1004, 0x1100), 7, 20, 0],
    "roi/": [(0x2000, 0x4058), 63, 69, 126],
    "erc/": [(0x6000, 0x6B94), 511, 1509, 0],
    "edf/": [(0x7000, 0x7004), 2, 7, 0],
    "eoi/": [(0x8000, 0x8000), 1, 1, 0],
    "ro/": [(0x9000, 0x9244), 100, 247, 0],
    "mipi_csi/": [(0xB000, 0xB030), 6, 16, 0],
    "afk/": [(0xC000, 0xC0E8), 11, 26, 0],
    "stc/": [(0xD000, 0xD0EC), 13, 29, 0],
    "slvs/": [(0xE000, 0xE150), 6, 11, 0],
}


def block_of(name):
    return name[: name.index("/") + 1] if "/" in name else ""


def check(registers):
    addresses = [r[0] for r in registers]
    assert addresses == sorted(set(addresses)), "addresses must be unique and ascending"
    assert all(a % 4 == 0 for a in addresses), "addresses must be multiples of 4"
    names = [r[1] for r in registers]
    assert len(names) == len(set(names)), "register names must be unique"
    for _, name, fields in registers:
        field_names = [f[0] for f in fields]
        assert len(field_names) == len(set(field_names)), f"duplicate field in {name}"
        used = 0
        for field, position, width, default, _ in fields:
            assert 0 <= position <= 31 and 1 <= width and position + width <= 32, f"{name}.{field}"
            assert default < (1 << width), f"{name}.{field} default does not fit"
            mask = ((1 << width) - 1) << position
            assert used & mask == 0, f"{name}.{field} overlaps another field"
            used |= mask
    for block, (span, register_count, field_count, alias_count) in EXPECTED_BLOCKS.items():
        members = [r for r in registers if block_of(r[1]) == block]
        got = (
            (min(r[0] for r in members), max(r[0] for r in members)),
            len(members),
            sum(len(r[2]) for r in members),
            sum(len(f[4]) for r in members for f in r[2]),
        )
        assert got == (span, register_count, field_count, alias_count), f"block '{block}': {got}"
    assert len(registers) == 742
    assert sum(len(r[2]) for r in registers) == 2011
    assert sum(len(f[4]) for r in registers for f in r[2]) == 126


def render(registers):
    rows = []
    for address, name, fields in registers:
        rows.append(f'    {{R, "{name}", 0x{address:04X}, 0, 0}},')
        for field, position, width, default, aliases in fields:
            rows.append(f'    {{F, "{field}", {position}, {width}, 0x{default:X}}},')
            for alias, value in aliases:
                rows.append(f'    {{A, "{alias}", 0x{value:X}, 0, 0}},')
    assert len(rows) == 2879
    return (
        "// Generated by scripts/gen_imx636_register_table.py; edit the script, not this file.\n"
        '#include "vantrel/hal/sensor/imx636_register_table.h"\n'
        "\n"
        "#include <cstdint>\n"
        "#include <iterator>\n"
        "\n"
        "namespace {\n"
        "constexpr uint32_t R = 0;  // register row: name, address\n"
        "constexpr uint32_t F = 1;  // field row: name, position, width, default\n"
        "constexpr uint32_t A = 2;  // alias row: name, value\n"
        "}  // namespace\n"
        "\n"
        "const RegisterInfo Imx636RegisterInfos[Imx636RegisterInfoNum] = {\n"
        + "\n".join(rows)
        + "\n};\n"
        "\n"
        "static_assert(std::size(Imx636RegisterInfos) == Imx636RegisterInfoNum);\n"
    )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the committed file instead of writing")
    parser.add_argument("--output", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent / "src/hal/sensor/imx636_register_table.cpp")
    args = parser.parse_args()

    registers = all_registers()
    check(registers)
    text = render(registers)
    if args.check:
        if not args.output.exists() or args.output.read_text() != text:
            print(f"{args.output} is out of date: run {sys.argv[0]}", file=sys.stderr)
            return 1
        return 0
    args.output.write_text(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
