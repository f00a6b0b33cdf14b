/*
 * Checks the IMX636 register table, a flat array of register, field and alias rows, and the
 * RegisterMap that is built from it. The tests cover row counts, the order and alignment of
 * registers, the address range and counts of each block, field layout, how reserved registers are
 * named, sampled masks and defaults, the ROI mask aliases, and the names the library addresses.
 * imx636Map builds the map once and every test shares it, iterating it as name-to-Register pairs
 * whose fields in turn map names to Field. blockOf splits off a name's block prefix so that
 * registers can be grouped by block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/sensor/register_map.h"

namespace vantrel {
namespace {

// The function-local static is built on first use and then reused, so the 2879 rows are parsed
// only once per test run.
const RegisterMap& imx636Map() {
    static const RegisterMap map(Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
    return map;
}

// Keeps the slash, so "bias/bias_fo" gives "bias/". A top-level name such as "roi_ctrl" gives "",
// which the first block case below matches.
std::string blockOf(const std::string& name) {
    const size_t slash = name.find('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

// The type is used as an index into counts, so it must be below 3 before the increment. ASSERT
// stops at the first bad row instead of indexing out of range. The three expected counts, 742 +
// 2011 + 126, add up to 2879.
TEST(Imx636RegisterTableTest, RowCountsByType) {
    EXPECT_EQ(Imx636RegisterInfoNum, 2879u);
    unsigned counts[3] = {0, 0, 0};
    for (unsigned i = 0; i < Imx636RegisterInfoNum; ++i) {
        ASSERT_LT(Imx636RegisterInfos[i].type, 3u) << "row " << i;
        ASSERT_NE(Imx636RegisterInfos[i].name, nullptr) << "row " << i;
        ++counts[Imx636RegisterInfos[i].type];
    }
    EXPECT_EQ(counts[REGISTER_ROW], 742u);
    EXPECT_EQ(counts[FIELD_ROW], 2011u);
    EXPECT_EQ(counts[ALIAS_ROW], 126u);
}

// Only register rows are checked. Their a value must be a multiple of 4 and must rise strictly
// from one register row to the next; first skips the comparison for the first of them.
TEST(Imx636RegisterTableTest, RegistersAreUniqueAscendingAndWordAligned) {
    EXPECT_EQ(Imx636RegisterInfos[0].type, static_cast<uint32_t>(REGISTER_ROW));
    std::set<std::string> names;
    bool first = true;
    uint32_t previous = 0;
    for (unsigned i = 0; i < Imx636RegisterInfoNum; ++i) {
        const RegisterInfo& row = Imx636RegisterInfos[i];
        if (row.type != REGISTER_ROW) continue;
        EXPECT_EQ(row.a % 4, 0u) << row.name;
        if (!first) {
            EXPECT_GT(row.a, previous) << row.name;
        }
        EXPECT_TRUE(names.insert(row.name).second) << "duplicate " << row.name;
        first = false;
        previous = row.a;
    }
    // A map of 742 entries matches the register-row count, so each register row became one entry.
    EXPECT_EQ(imx636Map().size(), 742u);
}

// The expected address range and the register, field and alias counts for one name prefix.
struct BlockCase {
    std::string prefix;
    uint32_t firstAddress;
    uint32_t lastAddress;
    size_t registers;
    size_t fields;
    size_t aliases;
};

// Each case scans the whole map. got starts with firstAddress 0xFFFFFFFF and lastAddress 0 so that
// min and max take the first match. The register counts sum to 742, the field counts to 2011 and
// the alias count to 126, the same as the row counts. covered is compared with the map size to
// catch any register outside these prefixes.
TEST(Imx636RegisterTableTest, BlocksHaveTheirRangesAndCounts) {
    const std::vector<BlockCase> cases = {
        {"", 0x0004, 0x00C8, 22, 76, 0},       {"bias/", 0x1004, 0x1100, 7, 20, 0},
        {"roi/", 0x2000, 0x4058, 63, 69, 126}, {"erc/", 0x6000, 0x6B94, 511, 1509, 0},
        {"edf/", 0x7000, 0x7004, 2, 7, 0},     {"eoi/", 0x8000, 0x8000, 1, 1, 0},
        {"ro/", 0x9000, 0x9244, 100, 247, 0},  {"mipi_csi/", 0xB000, 0xB030, 6, 16, 0},
        {"afk/", 0xC000, 0xC0E8, 11, 26, 0},   {"stc/", 0xD000, 0xD0EC, 13, 29, 0},
        {"slvs/", 0xE000, 0xE150, 6, 11, 0},
    };
    size_t covered = 0;
    for (const BlockCase& c : cases) {
        // The starting values 0xFFFFFFFF and 0 let min and max take the first matching address.
        BlockCase got{c.prefix, 0xFFFFFFFF, 0, 0, 0, 0};
        for (const auto& [name, reg] : imx636Map()) {
            if (blockOf(name) != c.prefix) continue;
            got.firstAddress = std::min(got.firstAddress, reg.address);
            got.lastAddress = std::max(got.lastAddress, reg.address);
            ++got.registers;
            got.fields += reg.fields.size();
            for (const auto& [fieldName, field] : reg.fields) got.aliases += field.aliases.size();
        }
        SCOPED_TRACE("block \"" + c.prefix + "\"");
        EXPECT_EQ(got.firstAddress, c.firstAddress);
        EXPECT_EQ(got.lastAddress, c.lastAddress);
        EXPECT_EQ(got.registers, c.registers);
        EXPECT_EQ(got.fields, c.fields);
        EXPECT_EQ(got.aliases, c.aliases);
        covered += got.registers;
    }
    EXPECT_EQ(covered, imx636Map().size()) << "a register outside the known blocks";
}

// used collects the masks of the fields seen so far, so a field sharing a bit with an earlier one
// fails. The default round trip stores it into 0 and reads it back; a default wider than its field
// would come back truncated.
TEST(Imx636RegisterTableTest, FieldsFitTheirRegisterWithoutOverlapping) {
    for (const auto& [name, reg] : imx636Map()) {
        uint32_t used = 0;
        for (const auto& [fieldName, field] : reg.fields) {
            SCOPED_TRACE(name + "." + fieldName);
            EXPECT_GE(field.width, 1);
            EXPECT_LE(field.position + field.width, 32);
            EXPECT_EQ(used & field.mask, 0u);
            EXPECT_EQ(field.getBitfieldInValue(field.setBitfieldInValue(field.defaultValue, 0)), field.defaultValue)
                << "default does not fit";
            used |= field.mask;
        }
    }
}

// rfind with position 0 tests for a prefix. %04X gives four uppercase hex digits, so address
// 0x602C must be named "Reserved_602C", and the 16-byte buffer holds that with room to spare.
TEST(Imx636RegisterTableTest, ReservedRegistersAreNamedByTheirAddress) {
    size_t reserved = 0;
    for (const auto& [name, reg] : imx636Map()) {
        const std::string bare = name.substr(blockOf(name).size());
        if (bare.rfind("Reserved_", 0) != 0) continue;
        char expected[16];
        std::snprintf(expected, sizeof expected, "Reserved_%04X", reg.address);
        EXPECT_EQ(bare, expected);
        ++reserved;
    }
    // Reserved_0014, erc/Reserved_6000, erc/Reserved_602C, the 230 of the erc bank, eoi/Reserved_8000.
    EXPECT_EQ(reserved, 234u);
}

// One sampled field: its register's name and address, and the field's mask and default.
struct FieldCase {
    std::string reg;
    uint32_t address;
    std::string field;
    uint32_t mask;
    uint32_t defaultValue;
};

// The samples sit at block edges, such as the first and last registers, the last ROI mask and the
// split between the t_drop_lut registers. The absent names include neighbours just past a range
// and a name without its "erc/" prefix, which shows that lookups need the full name.
TEST(Imx636RegisterTableTest, SampledRegistersAndFields) {
    const std::vector<FieldCase> cases = {
        {"roi_ctrl", 0x0004, "px_td_rstn", 0x00000400, 0},
        {"roi_ctrl", 0x0004, "Reserved_17_11", 0x0003F800, 0xA},
        {"Reserved_0014", 0x0014, "Reserved_31_0", 0xFFFFFFFF, 0xA0401806},
        {"roi_win_ctrl", 0x0034, "roi_win_done", 0x00000002, 0},
        {"roi_win_end_addr", 0x003C, "roi_win_end_y", 0x03FF0000, 0x2CF},
        {"dig_pad2_ctrl", 0x0044, "pad_sync", 0x000F0000, 0xF},
        {"stop_sequence_control", 0x00C8, "Reserved_15_8", 0x0000FF00, 0x1},
        {"bias/bias_diff", 0x1014, "idac_ctl", 0x000000FF, 0x4D},
        {"bias/bias_refr", 0x1020, "Reserved_27_8", 0x0FFFFF00, 0x38296},
        {"roi/td_roi_x00", 0x2000, "effective", 0xFFFFFFFF, 0},
        {"roi/td_roi_x39", 0x209C, "effective", 0xFFFFFFFF, 0},
        {"roi/td_roi_y21", 0x4054, "effective", 0xFFFFFFFF, 0},
        {"roi/td_roi_y22", 0x4058, "effective", 0x0000FFFF, 0},
        {"roi/td_roi_y22", 0x4058, "Reserved_19_18", 0x000C0000, 0x3},
        {"erc/td_target_event_rate", 0x600C, "target_event_rate", 0x003FFFFF, 0x80},
        {"erc/h_drop_lut_07", 0x609C, "hlut31", 0x1F000000, 0},
        {"erc/v_drop_lut_00", 0x60C0, "vlut02", 0x001F0000, 0},
        {"erc/t_drop_lut_99", 0x658C, "tlut199", 0x01FF0000, 0},
        {"erc/t_drop_lut_100", 0x6590, "tlut200", 0x000001FF, 0},
        {"erc/t_drop_lut_100", 0x6590, "tlut201", 0x01FF0000, 0},
        {"erc/t_drop_lut_255", 0x67FC, "tlut511", 0x01FF0000, 0},
        {"erc/Reserved_6B94", 0x6B94, "Reserved_29_24", 0x3F000000, 0},
        {"edf/trigger_in", 0x7004, "enable", 0x00000400, 1},
        {"ro/time_base_ctrl", 0x9008, "Reserved_10_4", 0x000007F0, 0x64},
        {"ro/digital_mask_pixel_63", 0x91FC, "valid", 0x80000000, 0},
        {"ro/area_cnt15", 0x923C, "area_cnt_val_15", 0xFFFFFFFF, 0},
        {"mipi_csi/mipi_frame_period", 0xB028, "mipi_frame_period", 0x0000FFF0, 0x7D},
        {"afk/initialization", 0xC0C4, "afk_flag_init_done", 0x00000004, 0},
        {"stc/stc_param", 0xD004, "stc_threshold", 0x000FFFFE, 0x2710},
        {"stc/initialization", 0xD0C4, "stc_req_init", 0x00000001, 0},
        {"slvs/slvs_phy_logic_ctrl_00", 0xE150, "oportsel", 0x00000003, 0},
    };
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(c.reg + "." + c.field);
        const auto found = imx636Map().find(c.reg);
        ASSERT_NE(found, imx636Map().end());
        const Register* reg = &found->second;
        EXPECT_EQ(reg->address, c.address);
        // Checking for exactly one match first means field() is only called for a name that
        // exists.
        ASSERT_EQ(reg->fields.count(c.field), 1u);
        EXPECT_EQ(reg->field(c.field).mask, c.mask);
        EXPECT_EQ(reg->field(c.field).defaultValue, c.defaultValue);
    }
    for (const char* absent : {"erc/t_drop_lut_0", "td_target_event_rate", "roi/td_roi_x40", "roi/td_roi_y23",
                               "erc/Reserved_6B98", "ro/area_cnt16"}) {
        EXPECT_EQ(imx636Map().count(absent), 0u) << absent;
    }
}

// Any field other than "effective" on a roi/td_roi_ register must have no aliases. On every mask,
// "disable" is all ones across the field's width and "enable" is 0. The 63 masks with two aliases
// each give the 126 alias rows. td_roi_y22 is the exception: its effective field is 16 bits wide
// and it has six other fields.
TEST(Imx636RegisterTableTest, OnlyRoiMasksHaveAliasesEnableAndDisable) {
    size_t masks = 0;
    for (const auto& [name, reg] : imx636Map()) {
        const bool isMask = name.rfind("roi/td_roi_", 0) == 0;
        for (const auto& [fieldName, field] : reg.fields) {
            if (!isMask || fieldName != "effective") {
                EXPECT_TRUE(field.aliases.empty()) << name << "." << fieldName;
            }
        }
        if (!isMask) continue;
        ++masks;
        SCOPED_TRACE(name);
        const bool last = name == "roi/td_roi_y22";
        EXPECT_EQ(reg.fields.size(), last ? 7u : 1u);
        const Register::Field& effective = reg.field("effective");
        EXPECT_EQ(effective.width, last ? 16 : 32);
        EXPECT_EQ(effective.aliases,
                  (std::map<std::string, uint32_t>{{"disable", last ? 0xFFFFu : 0xFFFFFFFFu}, {"enable", 0}}));
    }
    EXPECT_EQ(masks, 63u);
}

// Every register and field that the sensor code and the tools address by name.
TEST(Imx636RegisterTableTest, NamesUsedByTheLibraryExist) {
    // Full prefixed register names, each paired with the fields addressed in it.
    const std::vector<std::pair<std::string, std::vector<std::string>>> used = {
        {"adc_control", {"adc_en", "adc_clk_en"}},
        {"adc_misc_ctrl", {"adc_buf_cal_en"}},
        {"temp_ctrl", {"temp_buf_en", "temp_buf_cal_en"}},
        {"iph_mirr_ctrl", {"iph_mirr_en", "iph_mirr_amp_en"}},
        {"lifo_ctrl", {"lifo_en", "lifo_out_en", "lifo_cnt_en"}},
        {"ro/time_base_ctrl", {"time_base_mode", "external_mode", "external_mode_enable", "Reserved_10_4"}},
        {"dig_pad2_ctrl", {"pad_sync"}},
        {"roi_ctrl", {"roi_td_en", "td_roi_roni_n_en", "px_td_rstn", "roi_td_shadow_trigger"}},
        {"roi_win_ctrl", {"roi_master_en", "roi_win_done"}},
        {"roi_win_start_addr", {"roi_win_start_x", "roi_win_start_y"}},
        {"roi_win_end_addr", {"roi_win_end_x", "roi_win_end_y"}},
        {"edf/trigger_in", {"enable"}},
        {"afk/pipeline_control", {"Reserved_0", "Reserved_1", "afk_bypass"}},
        {"afk/param", {"counter_low", "counter_high", "invert"}},
        {"afk/filter_period", {"min_cutoff_period", "max_cutoff_period", "inverted_duty_cycle"}},
        {"afk/invalidation", {"dt_fifo_wait_time"}},
        {"afk/initialization", {"afk_flag_init_done"}},
        {"stc/pipeline_control", {"Reserved_0", "Reserved_1", "stc_trail_bypass"}},
        {"stc/stc_param", {"stc_enable", "stc_threshold", "disable_stc_cut_trail"}},
        {"stc/trail_param", {"trail_enable", "trail_threshold"}},
        {"stc/timestamping", {"prescaler", "multiplier", "enable_last_ts_update_at_every_event"}},
        {"stc/invalidation", {"dt_fifo_timeout"}},
        {"stc/initialization", {"stc_req_init", "stc_flag_init_done"}},
        {"erc/reference_period", {"erc_reference_period"}},
        {"erc/td_target_event_rate", {"target_event_rate"}},
        {"erc/erc_enable", {"erc_en"}},
        {"bias/bias_fo", {"idac_ctl"}},
        {"bias/bias_hpf", {"idac_ctl"}},
        {"bias/bias_diff_on", {"idac_ctl"}},
        {"bias/bias_diff", {"idac_ctl"}},
        {"bias/bias_diff_off", {"idac_ctl"}},
        {"bias/bias_refr", {"idac_ctl"}},
    };
    for (const auto& [regName, fields] : used) {
        const auto found = imx636Map().find(regName);
        // ASSERT stops the current register before it is dereferenced when the name is missing.
        ASSERT_NE(found, imx636Map().end()) << regName;
        const Register* reg = &found->second;
        for (const std::string& field : fields) EXPECT_EQ(reg->fields.count(field), 1u) << regName << "." << field;
    }
}

}  // namespace
}  // namespace vantrel
