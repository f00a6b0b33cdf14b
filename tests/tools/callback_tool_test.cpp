// Map-based tools: information from the definitions, typed access through the
// definitions' getters and setters.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/tool_log.h"
#include "vantrel/hal/tools/camera_tool_private.h"

namespace vantrel {
namespace {

using test::LogCapture;
using test::occurrences;
using ::testing::ElementsAre;

// Keeps its values in members; getters and setters can be told to fail. The
// definitions are added out of name order on purpose.
class TestCallbackTool : public CameraToolRegisterWithCallback {
public:
    // Builds five definitions whose getter and setter lambdas capture this and route to the member
    // templates below, so every access through the map bumps calls and honours fail.
    TestCallbackTool() : CameraToolRegisterWithCallback(nullptr, "test/") {
        FullParameterInfo ratio{"ratio", "Ratio.", FLOAT, FloatParameterInfo{0.0f, 1.0f, 0.5f, "%", {}, {}}};
        auto& r = std::get<FloatParameterInfo>(ratio.info);
        r.getter = [this](float& v) { return read(ratio_, v); };
        r.setter = [this](float v) { return write(ratio_, v); };
        FullParameterInfo enable{"enable", "Enable.", BOOL, BoolParameterInfo{false, {}, {}}};
        auto& e = std::get<BoolParameterInfo>(enable.info);
        e.getter = [this](bool& v) { return read(enable_, v); };
        e.setter = [this](bool v) { return write(enable_, v); };
        FullParameterInfo mode{"mode", "Mode.", ENUM, EnumParameterInfo{{"A", "B"}, "A", {}, {}}};
        auto& m = std::get<EnumParameterInfo>(mode.info);
        m.getter = [this](std::string& v) { return read(mode_, v); };
        m.setter = [this](std::string v) { return write(mode_, v); };
        FullParameterInfo level{"level", "Level.", INT, IntParameterInfo{0, 10, 3, "ms", {}, {}}};
        auto& l = std::get<IntParameterInfo>(level.info);
        l.getter = [this](int& v) { return read(level_, v); };
        l.setter = [this](int v) { return write(level_, v); };
        FullParameterInfo label{"label", "Label.", STRING, StringParameterInfo{"cam", {}, {}}};
        auto& s = std::get<StringParameterInfo>(label.info);
        s.getter = [this](std::string& v) { return read(label_, v); };
        s.setter = [this](std::string v) { return write(label_, v); };
        // Added as ratio, enable, mode, level, label, so the alphabetical listing the first test
        // expects must come from the tool, not from insertion order.
        for (const FullParameterInfo* info : {&ratio, &enable, &mode, &level, &label}) addRegister2Map(*info);
    }

    ToolInfo getToolInfo() override { return {TRIGGER_IN, "Test", {}, ""}; }

    // Exposes the protected adder so a test can offer a second definition under a name already
    // taken.
    bool add(const FullParameterInfo& info) { return addRegister2Map(info); }

    bool fail = false;
    int calls = 0;
    float ratio_ = 0.5f;
    bool enable_ = false;
    std::string mode_ = "A";
    int level_ = 3;
    std::string label_ = "cam";

private:
    // The call is counted before fail is checked, so a failing callable still counts as reached;
    // on failure the target is left untouched.
    template <typename T>
    bool read(const T& member, T& out) {
        ++calls;
        if (fail) return false;
        out = member;
        return true;
    }
    template <typename T>
    bool write(T& member, const T& in) {
        ++calls;
        if (fail) return false;
        member = in;
        return true;
    }
};

// Each key must equal the name inside its record, and the keys must come out alphabetically.
TEST(CallbackTool, AllParamInfoIsSortedByName) {
    TestCallbackTool tool;
    std::vector<std::string> names;
    for (const auto& [key, info] : tool.getAllParamInfo()) {
        EXPECT_EQ(key, info.name);
        names.push_back(key);
    }
    EXPECT_THAT(names, ElementsAre("enable", "label", "level", "mode", "ratio"));
    auto all = tool.getAllParamInfo();
    EXPECT_EQ(all["level"].description, "Level.");
    EXPECT_EQ(all["level"].type, INT);
    EXPECT_EQ(all["mode"].type, ENUM);
}

// The duplicate is accepted (true), yet the INT definition stays and the count remains five.
TEST(CallbackTool, FirstDefinitionOfANameStays) {
    TestCallbackTool tool;
    EXPECT_TRUE(tool.add({"level", "Other.", BOOL, BoolParameterInfo{}}));
    EXPECT_EQ(tool.getAllParamInfo()["level"].type, INT);
    EXPECT_EQ(tool.getAllParamInfo().size(), 5u);
}

using Value = std::variant<int, float, double, bool, const char*, std::string>;

struct AccessCase {
    const char* name;
    Value value;          // written, or (for reads) the kind read
    bool ok;
    int setterCalls;      // calls reaching the tool's callables
    std::vector<std::string> logs;
};

// Each case uses a new tool and log capture, so calls and log lines count that one setParam alone.
// A double reaches the FLOAT ratio, but int 1 is not widened to FLOAT. A string literal tries
// ENUM, then STRING. For level both tries fail and are logged; for label the ENUM miss is logged
// before STRING succeeds; mode succeeds as ENUM at once. For a missing name, a literal logs not
// found twice, once per try.
TEST(CallbackTool, WritesReachTheSetterOnlyForTheRightKind) {
    const AccessCase cases[] = {
        {"level", 42, true, 1, {}},  // no clamp here: the setter decides
        {"level", 2.5, false, 0, {"Parameter level is not of type FLOAT"}},
        {"level", true, false, 0, {"Parameter level is not of type BOOL"}},
        {"level", "5", false, 0, {"Parameter level is not of type ENUM", "Parameter level is not of type STRING"}},
        {"ratio", 0.25, true, 1, {}},
        {"ratio", 1, false, 0, {"Parameter ratio is not of type INT"}},
        {"enable", true, true, 1, {}},
        {"mode", "anything", true, 1, {}},
        {"mode", std::string("B"), true, 1, {}},
        {"label", "left", true, 1, {"Parameter label is not of type ENUM"}},
        {"missing", 1, false, 0, {"Parameter missing not found"}},
        {"missing", "x", false, 0, {"Parameter missing not found", "Parameter missing not found"}},
    };
    for (const AccessCase& c : cases) {
        // &c - cases is the case's index in the table, shown when an expectation fails.
        SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases));
        TestCallbackTool tool;
        LogCapture log;
        bool ok = std::visit([&](const auto& v) { return tool.setParam(c.name, v); }, c.value);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(tool.calls, c.setterCalls);
        size_t expectedLines = 0;
        for (const std::string& line : c.logs) {
            // Each expected line must occur as often as it is listed, and the total line count
            // then rules out any extra line.
            EXPECT_EQ(occurrences(log.text(), line), static_cast<size_t>(std::count(c.logs.begin(), c.logs.end(), line)))
                << log.text();
            ++expectedLines;
        }
        EXPECT_EQ(log.lines().size(), expectedLines) << log.text();
    }
    // After the table, accepted writes must land in the members: 42 is kept though the declared
    // max is 10, and 0.25 is stored as a float.
    TestCallbackTool tool;
    ASSERT_TRUE(tool.setParam("level", 42));
    ASSERT_TRUE(tool.setParam("ratio", 0.25));
    ASSERT_TRUE(tool.setParam("mode", "anything"));
    EXPECT_EQ(tool.level_, 42);
    EXPECT_EQ(tool.ratio_, 0.25f);
    EXPECT_EQ(tool.mode_, "anything");
}

// Each case starts from a sentinel; a failed read, whether from a wrong kind, a missing name or a
// failing getter, must leave it unchanged. A getter failure logs nothing, since the kind matched
// and the refusal comes from the callable.
TEST(CallbackTool, ReadsGoThroughTheGetterAndKeepTheCallersValueOnFailure) {
    using Out = std::variant<int, float, bool, std::string>;
    struct ReadCase {
        const char* name;
        Out sentinel;
        bool fail;
        bool ok;
        Out expected;
        const char* log;
    };
    const ReadCase cases[] = {
        {"level", -1, false, true, 3, nullptr},
        {"ratio", -1.0f, false, true, 0.5f, nullptr},
        {"enable", true, false, true, false, nullptr},
        {"mode", std::string("?"), false, true, std::string("A"), nullptr},
        {"label", std::string("?"), false, true, std::string("cam"), "Parameter label is not of type ENUM"},
        {"enable", -1.0f, false, false, -1.0f, "Parameter enable is not of type FLOAT"},
        {"level", true, false, false, true, "Parameter level is not of type BOOL"},
        {"level", -1, true, false, -1, nullptr},
        {"mode", std::string("?"), true, false, std::string("?"), nullptr},
        {"missing", std::string("?"), false, false, std::string("?"), "Parameter missing not found"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases));
        TestCallbackTool tool;
        tool.fail = c.fail;
        Out out = c.sentinel;
        LogCapture log;
        // Visits by reference, so getParam writes into the alternative the variant holds; that
        // alternative chooses the parameter type asked for.
        bool ok = std::visit([&](auto& v) { return tool.getParam(c.name, v); }, out);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(out, c.expected);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        } else {
            EXPECT_EQ(log.text(), "");
        }
    }
}

TEST(CallbackTool, InformationRecordsCarryTheDefinitionAndActOnTheLiveTool) {
    auto tool = std::make_shared<TestCallbackTool>();
    IntParameterInfo level;
    // The record copies min, max, default and unit from the definition, and its setter and getter
    // act on this same tool instance.
    ASSERT_TRUE(tool->getParamInfo("level", level));
    EXPECT_EQ(level.min, 0);
    EXPECT_EQ(level.max, 10);
    EXPECT_EQ(level.defaultValue, 3);
    EXPECT_EQ(level.unit, "ms");
    ASSERT_TRUE(level.setter(7));
    EXPECT_EQ(tool->level_, 7);
    int value = 0;
    ASSERT_TRUE(level.getter(value));
    EXPECT_EQ(value, 7);

    EnumParameterInfo mode;
    ASSERT_TRUE(tool->getParamInfo("mode", mode));
    EXPECT_THAT(mode.options, ElementsAre("A", "B"));
    EXPECT_EQ(mode.defaultValue, "A");
    StringParameterInfo label;
    ASSERT_TRUE(tool->getParamInfo("label", label));
    EXPECT_EQ(label.defaultValue, "cam");

    LogCapture log;
    FloatParameterInfo wrongKind;
    EXPECT_FALSE(tool->getParamInfo("level", wrongKind));
    // A kind mismatch returns false and leaves the caller's record with no getter.
    EXPECT_FALSE(wrongKind.getter);
    BoolParameterInfo missing;
    EXPECT_FALSE(tool->getParamInfo("missing", missing));
    EXPECT_TRUE(log.contains("Parameter level is not of type FLOAT"));
    EXPECT_TRUE(log.contains("Parameter missing not found"));
}

// Once the last outside shared_ptr is gone, the record's callables still work and keep the tool
// alive; only replacing the record lets it expire.
TEST(CallbackTool, InformationRecordsKeepTheirToolAlive) {
    auto tool = std::make_shared<TestCallbackTool>();
    std::weak_ptr<TestCallbackTool> watch = tool;
    BoolParameterInfo enable;
    ASSERT_TRUE(tool->getParamInfo("enable", enable));
    tool.reset();  // the camera let go of the tool
    ASSERT_FALSE(watch.expired());
    EXPECT_TRUE(enable.setter(true));
    bool value = false;
    EXPECT_TRUE(enable.getter(value));
    EXPECT_TRUE(value);
    enable = BoolParameterInfo{};
    EXPECT_TRUE(watch.expired());
}

// toJson gives an empty object, fromJson accepts a document yet leaves level at 3, and there are
// no descriptors.
TEST(CallbackTool, DescriptorMachineryIsInert) {
    TestCallbackTool tool;
    EXPECT_EQ(tool.toJson().dump(), "{}");
    EXPECT_TRUE(tool.fromJson(nlohmann::json::parse(R"({"level": 9})")));
    EXPECT_EQ(tool.level_, 3);
    EXPECT_TRUE(tool.descriptors().empty());
}

}  // namespace
}  // namespace vantrel
