/*
 * Checks the bit arithmetic of Register::Field and how RegisterMap builds registers from a flat
 * table of rows. The first value of each row picks its kind. 0 starts a register (name, address);
 * 1 adds a field (name, position, width, default) to the latest register; 2 adds an alias (name,
 * value) to the latest field; other kinds are skipped. A field's mask is derived by initMask from
 * position and width and then drives set and get.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantrel/hal/sensor/register.h"
#include "vantrel/hal/sensor/register_map.h"

namespace vantrel {
namespace {

// Every field made here is named "f", so two of them added to one register replace each other.
// initMask runs after position and width are set because the mask is derived from them.
Register::Field makeField(uint8_t position, uint8_t width) {
    Register::Field field;
    field.name = "f";
    field.position = position;
    field.width = width;
    field.initMask();
    return field;
}

struct MaskCase {
    uint8_t position;
    uint8_t width;
    uint32_t mask;
};

TEST(RegisterFieldTest, MaskCoversWidthBitsFromPosition) {
    // {3, 29} puts 29 ones from bit 3, giving 0xFFFFFFF8; {40, 4} lands like {8, 4} because 40
    // wraps to 8; {16, 32} keeps only the 16 bits that fit from bit 16 up.
    const std::vector<MaskCase> cases = {
        {8, 4, 0x00000F00}, {0, 32, 0xFFFFFFFF}, {0, 1, 0x00000001}, {31, 1, 0x80000000},
        {16, 16, 0xFFFF0000}, {3, 29, 0xFFFFFFF8}, {5, 0, 0x00000000},
        // Positions wrap at 32; bits pushed past bit 31 are lost.
        {40, 4, 0x00000F00}, {16, 32, 0xFFFF0000},
    };
    for (const MaskCase& c : cases) {
        EXPECT_EQ(makeField(c.position, c.width).mask, c.mask)
            << "position " << int(c.position) << " width " << int(c.width);
    }
}

struct BitfieldCase {
    uint8_t position;
    uint8_t width;
    uint32_t fieldValue;
    uint32_t registerValue;
    uint32_t written;  // setBitfieldInValue(fieldValue, registerValue)
    uint32_t read;     // getBitfieldInValue(registerValue)
};

TEST(RegisterFieldTest, SetAndGetTouchOnlyTheFieldBits) {
    // {8, 4, 0x1F}: the value is cut to 4 bits, 0xF, which replaces the 6 in bits 8 to 11 of
    // 0x12345678. {1, 19, 10000}: mask 0x000FFFFE clears 0xFFFFFFFF to 0xFFF00001, and 10000
    // shifted left one (0x4E20) then gives 0xFFF04E21; reading all ones gives 19 ones, 0x7FFFF.
    const std::vector<BitfieldCase> cases = {
        {8, 4, 0x1F, 0x12345678, 0x12345F78, 0x6},
        {0, 32, 0xCAFEBABE, 0x12345678, 0xCAFEBABE, 0x12345678},
        {31, 1, 1, 0x00000000, 0x80000000, 0},
        {31, 1, 0, 0xFFFFFFFF, 0x7FFFFFFF, 1},
        {10, 1, 1, 0xF0005042, 0xF0005442, 0},
        {1, 19, 10000, 0xFFFFFFFF, 0xFFF04E21, 0x7FFFF},
    };
    for (const BitfieldCase& c : cases) {
        const Register::Field field = makeField(c.position, c.width);
        EXPECT_EQ(field.setBitfieldInValue(c.fieldValue, c.registerValue), c.written) << std::hex << c.written;
        EXPECT_EQ(field.getBitfieldInValue(c.registerValue), c.read) << std::hex << c.read;
    }
}

TEST(RegisterFieldTest, AliasLookup) {
    Register::Field field = makeField(0, 16);
    field.aliases["disable"] = 0xFFFF;
    field.aliases["enable"] = 0;
    EXPECT_EQ(field["disable"], 0xFFFFu);
    EXPECT_EQ(field.getAliasValue("enable"), 0u);
    // getAliasValue returns 0xFFFFFFFF for an unknown alias, while operator[] throws.
    EXPECT_EQ(field.getAliasValue("on"), 0xFFFFFFFFu);
    try {
        field["on"];
        FAIL() << "an unknown alias must throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Register::Field: Alias not found");
    }
}

TEST(RegisterTest, AddFieldReplacesAFieldOfTheSameName) {
    Register reg;
    Register::Field first = makeField(0, 4);
    first.aliases["a"] = 1;
    reg.addField(std::move(first));
    Register::Field second = makeField(8, 2);
    second.defaultValue = 3;
    reg.addField(std::move(second));

    // The second field replaces the first outright: position, mask and default come from it, and
    // the first field's alias is not merged in.
    ASSERT_EQ(reg.fields.size(), 1u);
    const Register::Field& field = reg.field("f");
    EXPECT_EQ(field.position, 8);
    EXPECT_EQ(field.mask, 0x300u);
    EXPECT_EQ(field.defaultValue, 3u);
    EXPECT_TRUE(field.aliases.empty());
}

void expectThrowsWith(const std::function<void()>& call, const std::string& message) {
    EXPECT_THAT(call, ::testing::ThrowsMessage<std::runtime_error>(::testing::StrEq(message)));
}

TEST(RegisterMapTest, BuildsRegistersFieldsAndAliasesFromRowsInOrder) {
    // {1, "mode", 4, 3, 5} means position 4, width 3, default 5, so its mask is 0x70. Alias rows
    // attach to the last field added, which is why "on" and "off" land on "en" and not on "mode".
    // The type 7 row is skipped without error.
    const RegisterInfo rows[] = {
        {0, "ctrl", 0x10, 0, 0},
        {1, "en", 0, 1, 1},
        {2, "on", 1, 0, 0},
        {2, "off", 0, 0, 0},
        {2, "on", 7, 0, 0},  // a later alias of the same name wins
        {1, "mode", 4, 3, 5},
        {7, "ignored", 0, 0, 0},
        {0, "empty", 0x14, 0, 0},
        {0, "status", 0x18, 0, 0},
        {1, "done", 2, 1, 0},
    };
    const RegisterMap map(rows, std::size(rows), "test");

    ASSERT_EQ(map.size(), 3u);
    ASSERT_EQ(map.count("ctrl"), 1u);
    const Register* ctrl = &map.at("ctrl");
    EXPECT_EQ(ctrl->address, 0x10u);
    ASSERT_EQ(ctrl->fields.size(), 2u);
    EXPECT_EQ(ctrl->field("en").aliases, (std::map<std::string, uint32_t>{{"off", 0}, {"on", 7}}));
    EXPECT_EQ(ctrl->field("mode").mask, 0x70u);
    EXPECT_EQ(ctrl->field("mode").defaultValue, 5u);
    EXPECT_TRUE(ctrl->field("mode").aliases.empty());

    // A register row followed directly by the next one has no fields.
    ASSERT_NE(map.find("empty"), map.end());
    expectThrowsWith([&] { map.find("empty")->second.field("en"); }, "Register: Field not found");
    // Fields belong only to the register row above them.
    expectThrowsWith([&] { map.at("status").field("en"); }, "Register: Field not found");
    // done at position 2 with width 1 gives mask 0x4.
    EXPECT_EQ(map.at("status").field("done").mask, 0x4u);
    EXPECT_EQ(map.find("ignored"), map.end());
}

TEST(RegisterMapTest, LaterRegisterOfTheSameNameReplacesTheEarlierOne) {
    const RegisterInfo rows[] = {
        {0, "reg", 0x10, 0, 0}, {1, "old", 0, 1, 0},
        {0, "reg", 0x20, 0, 0}, {1, "new", 0, 1, 0},
    };
    const RegisterMap map(rows, std::size(rows), "test");
    // The second "reg" row replaces the whole register, fields included, not just its address.
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map.at("reg").address, 0x20u);
    EXPECT_EQ(map.at("reg").fields.count("old"), 0u);
    EXPECT_EQ(map.at("reg").fields.count("new"), 1u);
}

TEST(RegisterMapTest, RowsOutOfOrderThrow) {
    // A field row before any register row has nowhere to attach, so construction throws.
    const RegisterInfo fieldFirst[] = {{1, "f", 0, 1, 0}, {0, "reg", 0x10, 0, 0}};
    expectThrowsWith([&] { RegisterMap(fieldFirst, std::size(fieldFirst), "t"); },
                     "RegisterMap: Field without register");

    const RegisterInfo aliasFirst[] = {{2, "on", 1, 0, 0}};
    expectThrowsWith([&] { RegisterMap(aliasFirst, std::size(aliasFirst), "t"); },
                     "RegisterMap: Alias without register");

    // The alias of the previous register's field does not carry over to a new register.
    const RegisterInfo aliasAfterRegister[] = {
        {0, "a", 0x10, 0, 0}, {1, "f", 0, 1, 0}, {0, "b", 0x14, 0, 0}, {2, "on", 1, 0, 0}};
    expectThrowsWith([&] { RegisterMap(aliasAfterRegister, std::size(aliasAfterRegister), "t"); },
                     "RegisterMap: Alias without register");
}

TEST(RegisterMapTest, EmptyTableGivesEmptyMap) {
    // A null table with a count of zero builds an empty map without throwing.
    EXPECT_EQ(RegisterMap(nullptr, 0, "none").size(), 0u);
}

}  // namespace
}  // namespace vantrel
