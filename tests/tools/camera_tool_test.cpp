// The parameter vocabulary and the descriptor-based tool base.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "tools/tool_log.h"
#include "vantrel/hal/tools/camera_tool.h"

namespace vantrel {
namespace {

using test::LogCapture;
using test::occurrences;

// The alternative orders are part of the interface: index-based code and
// configuration files rely on them.
static_assert(std::is_same_v<std::variant_alternative_t<0, ParamValue>, int32_t>);
static_assert(std::is_same_v<std::variant_alternative_t<1, ParamValue>, float>);
static_assert(std::is_same_v<std::variant_alternative_t<2, ParamValue>, bool>);
static_assert(std::is_same_v<std::variant_alternative_t<3, ParamValue>, std::string>);
// In the description variant enum comes before string, while ParamValue has no enum alternative:
// enum values are held in its string alternative.
static_assert(std::is_same_v<std::variant_alternative_t<3, decltype(FullParameterInfo::info)>, EnumParameterInfo>);
static_assert(std::is_same_v<std::variant_alternative_t<4, decltype(FullParameterInfo::info)>, StringParameterInfo>);
// Pins the numeric values of these two tool types, not only their order.
static_assert(EVENT_TRAIL_FILTER == 4 && EVENT_RATE_CONTROL == 5);

// Values outside the named tool types, such as 7 and -1, are spelt UNKNOWN rather than rejected.
TEST(ToolVocabulary, ToolTypeTexts) {
    const std::pair<int32_t, const char*> cases[] = {
        {BIAS, "BIAS"},
        {TRIGGER_IN, "TRIGGER_IN"},
        {SYNC, "SYNC"},
        {ANTI_FLICKER, "ANTI_FLICKER"},
        {EVENT_TRAIL_FILTER, "EVENT_TRAIL_FILTER"},
        {EVENT_RATE_CONTROL, "EVENT_RATE_CONTROL"},
        {ROI, "ROI"},
        {7, "UNKNOWN"},
        {-1, "UNKNOWN"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(to_string(static_cast<ToolType>(value)), text) << value;
    }
}

// 5 is outside the named parameter types and gives UNKNOWN.
TEST(ToolVocabulary, ParameterTypeTexts) {
    const std::pair<uint32_t, const char*> cases[] = {
        {INT, "INT"}, {FLOAT, "FLOAT"}, {BOOL, "BOOL"}, {STRING, "STRING"}, {ENUM, "ENUM"}, {5, "UNKNOWN"},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(ToolParameterTypeToString(static_cast<ToolParameterType>(value)), text) << value;
    }
}

// A default-constructed ParamValue holds the int32 alternative 0. defaultValueFromConstraint
// returns the constraint's default without checking it: 42 beyond 0..10, -2.5 below 0..1 and C
// outside the choices A and B all come back unchanged.
TEST(ToolVocabulary, InitialValueIsTheConstraintDefaultEvenOutsideTheRange) {
    EXPECT_EQ(ParamValue(), ParamValue(int32_t{0}));
    const std::pair<ParamConstraint, ParamValue> cases[] = {
        {{ParamConstraint::IntRange{0, 10, 42}}, ParamValue(int32_t{42})},
        {{ParamConstraint::FloatRange{0.0f, 1.0f, -2.5f}}, ParamValue(-2.5f)},
        {{ParamConstraint::BoolDef{true}}, ParamValue(true)},
        {{ParamConstraint::EnumDef{{"A", "B"}, "C"}}, ParamValue(std::string("C"))},
        {{ParamConstraint::StringDef{"text"}}, ParamValue(std::string("text"))},
    };
    for (const auto& [constraint, expected] : cases) {
        // The variant index in the failure message shows which constraint case failed.
        EXPECT_EQ(defaultValueFromConstraint(constraint), expected) << constraint.definition.index();
    }
}

// Descriptor tools answer the information queries themselves; these tests
// do not need them.
class DescriptorTool : public CameraTool {
public:
    using CameraTool::CameraTool;
    ToolInfo getToolInfo() override { return {BIAS, "Test", {}, ""}; }
    std::map<std::string, BasicParameterInfo> getAllParamInfo() override { return {}; }
    bool getParamInfo(std::string, IntParameterInfo&) override { return false; }
    bool getParamInfo(std::string, FloatParameterInfo&) override { return false; }
    bool getParamInfo(std::string, BoolParameterInfo&) override { return false; }
    bool getParamInfo(std::string, EnumParameterInfo&) override { return false; }
    bool getParamInfo(std::string, StringParameterInfo&) override { return false; }
};

// A descriptor tool with one parameter of each kind. Its hook records every
// call and can be told to refuse; its read hook can report a "hardware" value
// for one parameter.
class TestTool : public DescriptorTool {
public:
    // One call of the change hook, as recorded by TestTool.
    struct Change {
        uint8_t index;
        ParamValue oldValue;
        ParamValue newValue;
        std::optional<ParamValue> seenByGet;  // what get() reported inside the hook
    };

    // Registration order fixes the indices the hook receives: count 0, gain 1, on 2, mode 3, label
    // 4.
    TestTool() : DescriptorTool("test/") {
        registerParam({"count", INT, "Count.", "pixel", {ParamConstraint::IntRange{0, 1280, 640}}});
        registerParam({"gain", FLOAT, "Gain.", "dB", {ParamConstraint::FloatRange{-5.0f, 5.0f, 1.5f}}});
        registerParam({"on", BOOL, "On.", "", {ParamConstraint::BoolDef{false}}});
        registerParam({"mode", ENUM, "Mode.", "", {ParamConstraint::EnumDef{{"ROI", "RONI"}, "ROI"}}});
        registerParam({"label", STRING, "Label.", "", {ParamConstraint::StringDef{"cam"}}});
    }

    // Records the call before deciding, so a refused change is still listed; returning false makes
    // setParam fail and put the old value back.
    bool onParamChanged(uint8_t index, const ParamValue& oldValue, const ParamValue& newValue) override {
        changes.push_back({index, oldValue, newValue, get(descriptors()[index].name)});
        return !refuse;
    }
    // Returning false leaves the stored value to answer the read; returning true substitutes the
    // given value in getParam and toJson.
    bool onParamRead(uint8_t index, ParamValue& value) const override {
        if (!hardware || hardware->first != index) return false;
        value = hardware->second;
        return true;
    }

    using CameraTool::registerParam;

    bool refuse = false;
    // When set, reads of that index are answered with the paired value instead of the stored one.
    std::optional<std::pair<uint8_t, ParamValue>> hardware;
    std::vector<Change> changes;
};

std::string storedText(const TestTool& tool, const std::string& name) {
    std::optional<ParamValue> value = tool.get(name);
    if (!value) return "<none>";
    return std::visit([](const auto& v) { return nlohmann::json(v).dump(); }, *value);
}

using WriteInput = std::variant<int, float, double, bool, const char*, std::string>;

// Each input alternative reaches a different setParam overload (int, float, double, bool and both
// string forms), so the cases show which overloads accept which kinds.
struct WriteCase {
    const char* name;
    WriteInput input;
    bool accepted;
    std::optional<ParamValue> stored;  // value afterwards, when the name exists
    std::string log;                   // expected error or warning text, empty for none
};

// No write converts between kinds: a float to count, an int to gain or on, and an int to label are
// refused with the value unchanged and nothing logged. Ranges clamp with one warning, infinity
// included, but NaN is refused. Enum choices match exactly, case and spaces included, and unknown
// names, also matched by case, log the kind of setter tried.
TEST(CameraTool, TypedWritesValidateClampAndReport) {
    const WriteCase cases[] = {
        {"count", 300, true, ParamValue(300), ""},
        // A value outside the range is applied as the nearest bound, never in silence.
        {"count", 5000, true, ParamValue(1280), "Parameter 'count': 5000 is outside its range 0..1280; 1280 applied"},
        {"count", -7, true, ParamValue(0), "Parameter 'count': -7 is outside its range 0..1280; 0 applied"},
        {"count", 2.5f, false, ParamValue(640), ""},
        {"count", 2.5, false, ParamValue(640), ""},
        {"count", true, false, ParamValue(640), ""},
        {"gain", -3.7, true, ParamValue(static_cast<float>(-3.7)), ""},
        {"gain", 99.0f, true, ParamValue(5.0f), "Parameter 'gain': 99 is outside its range -5..5; 5 applied"},
        {"gain", std::numeric_limits<double>::infinity(), true, ParamValue(5.0f),
         "Parameter 'gain': inf is outside its range -5..5; 5 applied"},
        {"gain", std::nanf(""), false, ParamValue(1.5f), ""},
        {"gain", 5, false, ParamValue(1.5f), ""},
        {"on", true, true, ParamValue(true), ""},
        {"on", 1, false, ParamValue(false), ""},
        {"mode", "RONI", true, ParamValue(std::string("RONI")), ""},
        {"mode", std::string("roni"), false, ParamValue(std::string("ROI")), ""},
        {"mode", "ROI ", false, ParamValue(std::string("ROI")), ""},
        {"label", "anything at all", true, ParamValue(std::string("anything at all")), ""},
        {"label", 3, false, ParamValue(std::string("cam")), ""},
        {"missing", 1, false, std::nullopt, "Set int parameter 'missing' not implemented"},
        {"missing", 1.0f, false, std::nullopt, "Set float parameter 'missing' not implemented"},
        {"missing", 1.0, false, std::nullopt, "Set float parameter 'missing' not implemented"},
        {"missing", false, false, std::nullopt, "Set bool parameter 'missing' not implemented"},
        {"missing", "x", false, std::nullopt, "Set string parameter 'missing' not implemented"},
        {"Count", 1, false, std::nullopt, "Set int parameter 'Count' not implemented"},
    };
    for (const WriteCase& c : cases) {
        // &c - cases is the case's position in the array, which tells apart the cases that share a
        // name.
        SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases));
        TestTool tool;
        LogCapture log;
        // std::visit calls the setParam overload that matches the input's alternative.
        bool result = std::visit([&](const auto& v) { return tool.setParam(c.name, v); }, c.input);
        EXPECT_EQ(result, c.accepted);
        EXPECT_EQ(tool.get(c.name), c.stored);
        if (c.log.empty()) {
            EXPECT_EQ(log.text(), "");
        } else {
            // Exactly one occurrence, so a message logged twice also fails.
            EXPECT_EQ(occurrences(log.text(), c.log), 1u) << log.text();
        }
        // The hook runs for every validated value and sees it already stored.
        if (c.accepted) {
            ASSERT_EQ(tool.changes.size(), 1u);
            EXPECT_EQ(tool.changes[0].newValue, *c.stored);
            EXPECT_EQ(tool.changes[0].seenByGet, c.stored);
            EXPECT_EQ(tool.changes[0].index, *tool.findParamIndex(c.name));
        } else {
            EXPECT_TRUE(tool.changes.empty());
        }
    }
}

using ReadOutput = std::variant<int, float, bool, std::string>;

struct ReadCase {
    const char* name;
    ReadOutput expected;  // the sentinel's kind selects the overload
    bool found;
    std::string log;
};

// An enum parameter reads through the string overload but not through int, and a bool does not
// read as a string; every mismatch returns false with one 'Get ... not implemented' line.
TEST(CameraTool, TypedReadsNeverConvertBetweenKinds) {
    const ReadCase cases[] = {
        {"count", 640, true, ""},
        {"gain", 1.5f, true, ""},
        {"on", false, true, ""},
        {"mode", std::string("ROI"), true, ""},
        {"label", std::string("cam"), true, ""},
        {"count", 0.0f, false, "Get float parameter 'count' not implemented"},
        {"gain", 0, false, "Get int parameter 'gain' not implemented"},
        {"mode", 0, false, "Get int parameter 'mode' not implemented"},
        {"count", true, false, "Get bool parameter 'count' not implemented"},
        {"on", std::string(), false, "Get string parameter 'on' not implemented"},
        {"missing", std::string(), false, "Get string parameter 'missing' not implemented"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestTool tool;
        // A failed read leaves the sentinel in place.
        ReadOutput out = std::visit([](const auto& v) -> ReadOutput {
            using T = std::decay_t<decltype(v)>;
            // The sentinel is 'sentinel', true, or -99 in whichever number kind the case expects;
            // comparing against it afterwards shows that a failed read wrote nothing.
            if constexpr (std::is_same_v<T, std::string>) return std::string("sentinel");
            else if constexpr (std::is_same_v<T, bool>) return true;
            else return T(-99);
        }, c.expected);
        ReadOutput sentinel = out;
        LogCapture log;
        // The lambda takes the alternative by reference so getParam writes straight into out.
        bool found = std::visit([&](auto& v) { return tool.getParam(c.name, v); }, out);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(out, c.found ? c.expected : sentinel);
        if (c.log.empty()) {
            EXPECT_EQ(log.text(), "");
        } else {
            EXPECT_EQ(occurrences(log.text(), c.log), 1u) << log.text();
        }
    }
}

// The refused write still reaches the hook with old 100 and new 200, yet count reads 100
// afterwards.
TEST(CameraTool, RefusingHookRestoresThePreviousValue) {
    TestTool tool;
    ASSERT_TRUE(tool.setParam("count", 100));
    tool.refuse = true;
    EXPECT_FALSE(tool.setParam("count", 200));
    ASSERT_EQ(tool.changes.size(), 2u);
    EXPECT_EQ(tool.changes[1].oldValue, ParamValue(100));
    EXPECT_EQ(tool.changes[1].newValue, ParamValue(200));
    int value = 0;
    EXPECT_TRUE(tool.getParam("count", value));
    EXPECT_EQ(value, 100);
}

// The hook answers index 0, count, with 77 for both getParam and toJson. Once it stops answering,
// get still gives the 100 set before, so the hook's value was never stored.
TEST(CameraTool, ReadHookReportsHardwareWithoutTouchingTheStoredValue) {
    TestTool tool;
    ASSERT_TRUE(tool.setParam("count", 100));
    tool.hardware = {{uint8_t{0}, ParamValue(77)}};
    int value = 0;
    EXPECT_TRUE(tool.getParam("count", value));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(tool.toJson()["count"], 77);
    tool.hardware.reset();
    EXPECT_EQ(tool.get("count"), ParamValue(100));
}

// A second count is registered at a later index but never found: lookup returns the first, index 0
// with its 640. Only whole names match, so a prefix and a name with a trailing NUL both miss.
TEST(CameraTool, LookupIsExactAndFirstRegisteredWins) {
    TestTool tool;
    tool.registerParam({"count", INT, "Shadowed.", "", {ParamConstraint::IntRange{0, 1, 1}}});
    EXPECT_EQ(tool.findParamIndex("count"), uint8_t{0});
    EXPECT_EQ(tool.get("count"), ParamValue(640));
    EXPECT_EQ(tool.findParamIndex("coun"), std::nullopt);
    EXPECT_EQ(tool.findParamIndex(std::string_view("count\0", 6)), std::nullopt);
    EXPECT_EQ(tool.findParamIndex("label"), uint8_t{4});
}

// Names p5 upward are registered at indices equal to their number, up to one past the limit. The
// expectations hold only when kMaxParams is 256, the count of uint8_t indices: p255 lands at 255
// and p256 is refused with a log line naming it.
TEST(CameraTool, HoldsAtMostTheIndexableNumberOfParameters) {
    TestTool tool;
    LogCapture log;
    for (size_t i = tool.descriptors().size(); i <= CameraTool::kMaxParams; ++i) {
        // Appended rather than "p" + ...: GCC 12 at -O3 warns about an overlap that cannot happen.
        const std::string name = std::string("p").append(std::to_string(i));
        tool.registerParam({name, INT, "", "", {ParamConstraint::IntRange{0, 1, 0}}});
    }
    EXPECT_EQ(tool.descriptors().size(), CameraTool::kMaxParams);
    EXPECT_EQ(tool.findParamIndex("p255"), uint8_t{255});
    EXPECT_EQ(tool.findParamIndex("p256"), std::nullopt);
    EXPECT_TRUE(log.contains("p256"));
    EXPECT_TRUE(tool.setParam("p255", 1));
    // The highest index, 255, reaches the hook unchanged.
    EXPECT_EQ(tool.changes.back().index, 255);
}

// Keys come out in alphabetical order, not registration order, and 1.5 prints as is; a tool with
// no parameters gives an empty object.
TEST(CameraTool, JsonFormHoldsEveryParameterByName) {
    TestTool tool;
    EXPECT_EQ(tool.toJson().dump(), R"({"count":640,"gain":1.5,"label":"cam","mode":"ROI","on":false})");

    DescriptorTool none("none/");
    EXPECT_EQ(none.toJson().dump(), "{}");
}

struct FromJsonCase {
    const char* json;
    const char* name;
    const char* stored;  // JSON text of the value afterwards
    bool clamped = false;  // applied as the range's bound, with a warning
};

// Integers are cut to their low 32 bits before the range check: 4294967297 is 2^32 + 1 and stores
// 1 silently, while 18446744073709551615 has all 64 bits set, reads as -1 and clamps to 0 with a
// warning. An integral JSON number is taken for a float, unlike setParam with an int. Mismatched
// kinds, unknown enum choices, null, unknown keys and non-object documents are skipped without a
// log.
TEST(CameraTool, FromJsonAppliesFittingKindsOnly) {
    const FromJsonCase cases[] = {
        {R"({"count": 4294967297})", "count", "1"},
        {R"({"count": -1})", "count", "0", true},
        {R"({"count": 2.5})", "count", "640"},
        {R"({"count": "5"})", "count", "640"},
        {R"({"count": 18446744073709551615})", "count", "0", true},
        {R"({"gain": 2})", "gain", "2.0"},
        {R"({"gain": -0.25})", "gain", "-0.25"},
        {R"({"gain": 1e300})", "gain", "5.0", true},
        {R"({"gain": true})", "gain", "1.5"},
        {R"({"on": 1})", "on", "false"},
        {R"({"on": true})", "on", "true"},
        {R"({"mode": "RONI"})", "mode", "\"RONI\""},
        {R"({"mode": "other"})", "mode", "\"ROI\""},
        {R"({"label": null})", "label", "\"cam\""},
        {R"({"label": "x", "unknown": 3})", "label", "\"x\""},
        {R"([1, 2, 3])", "count", "640"},
        {R"(7)", "count", "640"},
    };
    for (const FromJsonCase& c : cases) {
        SCOPED_TRACE(c.json);
        TestTool tool;
        LogCapture log;
        // fromJson returns true in every case here, even when it applies nothing.
        EXPECT_TRUE(tool.fromJson(nlohmann::json::parse(c.json)));
        EXPECT_EQ(storedText(tool, c.name), c.stored);
        if (c.clamped) {
            // Exactly one warning line, the one from the clamp.
            EXPECT_EQ(log.countLines("WARN|"), 1) << log.text();
            EXPECT_TRUE(log.contains("is outside its range")) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

// -4.125 is exact in a float, so going through JSON text loses nothing; the copy starts from
// defaults, so each value must come from the text.
TEST(CameraTool, JsonRoundTripRestoresEveryValue) {
    TestTool source;
    ASSERT_TRUE(source.setParam("count", 17));
    ASSERT_TRUE(source.setParam("gain", -4.125));
    ASSERT_TRUE(source.setParam("on", true));
    ASSERT_TRUE(source.setParam("mode", "RONI"));
    ASSERT_TRUE(source.setParam("label", "left"));
    TestTool copy;
    // The return value of fromJson is not checked here; the comparison below is the test.
    copy.fromJson(nlohmann::json::parse(source.toJson().dump()));
    EXPECT_EQ(copy.toJson(), source.toJson());
}

}  // namespace
}  // namespace vantrel
