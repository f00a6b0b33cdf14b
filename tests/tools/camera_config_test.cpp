// Camera configuration files: export, import, and their round trip.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/read_file.h"
#include "support/tool_camera.h"
#include "tools/tool_settings.h"
#include "tools/tool_log.h"
#include "vantrel/hal/tools/camera_tool_private.h"

namespace vantrel {
namespace {

using test::LogCapture;
using test::occurrences;
using test::readFile;
using test::ToolCamera;
using namespace test::tool_settings;

// Makes a fresh directory under /tmp for one test and deletes it with all its contents when
// destroyed, so files written by one test never meet another's.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vantrel_config_XXXXXX";
        // mkdtemp fills in the six X characters of the local array in place and returns a pointer
        // to it; path_ keeps its own copy of the text, so the array may go out of scope
        // afterwards.
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // Joins a file name onto the directory; the file itself is not created here.
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Writes text exactly as given, replacing any earlier file at that path; binary mode keeps newline
// translation out of the bytes the import reads.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The exact bytes expected from exporting kConfigured: tools and their parameters in alphabetical
// key order, four-space indentation, floats with a fraction, and no final newline.
const char* const kConfiguredText = R"({
    "AntiFlicker": {
        "duty_cycle": 31.25,
        "enable": true,
        "fliter_mode": "Band pass",
        "high_frequency": 400,
        "low_frequency": 100,
        "start_threshold": 5,
        "stop_threshold": 2
    },
    "Biases": {
        "bias_diff": 5,
        "bias_diff_off": 0,
        "bias_diff_on": 0,
        "bias_fo": 0,
        "bias_hpf": 0,
        "bias_refr": -3
    },
    "EventRateControl": {
        "enable": true,
        "max_event_rate": 100
    },
    "EventTrailFilter": {
        "enable": true,
        "threshold": 20,
        "type": "STC_CUT_TRAIL"
    },
    "ROI": {
        "enable": true,
        "height": 480,
        "mode": "ROI",
        "width": 640,
        "x": 10,
        "y": 20
    },
    "Sync": {
        "mode": "MASTER"
    },
    "TriggerIn": {
        "enable": true
    }
})";

// Each test gets its own temporary directory and an initialised camera; members are destroyed in
// reverse order, so the camera goes before dir removes the files.
class CameraConfigTest : public ::testing::Test {
protected:
    // An ASSERT inside SetUp stops the test before its body runs if init fails.
    void SetUp() override { ASSERT_TRUE(camera.init()); }

    // The camera's configuration as exported, parsed.
    nlohmann::json snapshot(ICamera& cam) {
        // Every call overwrites the same file; the parsed result is what the caller keeps.
        const std::string path = dir.file("snapshot.json");
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value; a failed export is still recorded.
        EXPECT_TRUE(cam.exportCameraConfig(path));
        return nlohmann::json::parse(readFile(path));
    }

    TempDir dir;
    ToolCamera camera;
};

// The export must match kConfiguredText byte for byte, and the log must name the file written.
TEST_F(CameraConfigTest, ExportWritesTheSpecifiedText) {
    configure(camera, kConfigured);
    const std::string path = dir.file("camera.json");
    LogCapture log;
    ASSERT_TRUE(camera.exportCameraConfig(path));
    EXPECT_EQ(readFile(path), kConfiguredText);
    EXPECT_TRUE(log.contains("Save param path " + path)) << log.text();
}

// Whole numbers are written as 50.0 and 100.0, not 50 and 100. The value exported need not be the
// one set, as the 1.0 case shows, so each case names the line expected rather than deriving it
// from the input.
TEST_F(CameraConfigTest, FloatsAlwaysCarryAFraction) {
    const std::pair<double, const char*> cases[] = {
        {50.0, "\"duty_cycle\": 50.0,"},
        {100.0, "\"duty_cycle\": 100.0,"},
        {1.0, "\"duty_cycle\": 6.25,"},
    };
    // The same path is reused, so each export replaces the previous file before it is read.
    for (const auto& [set, line] : cases) {
        configure(camera, {{"AntiFlicker", "duty_cycle", set}});
        const std::string path = dir.file("floats.json");
        ASSERT_TRUE(camera.exportCameraConfig(path));
        EXPECT_TRUE(readFile(path).find(line) != std::string::npos) << readFile(path);
    }
}

// The missing subdirectory is not created; the export returns false and logs the path.
TEST_F(CameraConfigTest, ExportToAMissingDirectoryFails) {
    const std::string path = dir.file("missing/camera.json");
    LogCapture log;
    EXPECT_FALSE(camera.exportCameraConfig(path));
    EXPECT_TRUE(log.contains("Failed to open " + path + " file for writing.")) << log.text();
}

// Importing a camera's own export sets each parameter once and leaves the state as it was. The 26
// Set lines are the parameters in kConfiguredText: 7 AntiFlicker, 6 Biases, 2 EventRateControl, 3
// EventTrailFilter, 6 ROI, 1 Sync and 1 TriggerIn.
TEST_F(CameraConfigTest, ImportOnTheSameCameraChangesNothing) {
    configure(camera, kConfigured);
    const std::string path = dir.file("camera.json");
    ASSERT_TRUE(camera.exportCameraConfig(path));
    LogCapture log;
    ASSERT_TRUE(camera.importCameraConfig(path));
    size_t setLines = 0;
    // Matches only log lines of the form '| Set Tool.param = ', one per parameter written.
    const std::regex setLine(R"(\| Set \w+\.\w+ = )");
    for (const std::string& line : log.lines()) setLines += std::regex_search(line, setLine) ? 1 : 0;
    EXPECT_EQ(setLines, 26u) << log.text();
    EXPECT_TRUE(log.contains("Set ROI.width = 640"));
    // String values are logged with their JSON quotes; numbers and booleans are logged without
    // quotes.
    EXPECT_TRUE(log.contains("Set Sync.mode = \"MASTER\""));
    EXPECT_TRUE(log.contains("Set AntiFlicker.duty_cycle = 31.25"));
    EXPECT_TRUE(log.contains("Load param path " + path));
    const std::string again = dir.file("again.json");
    ASSERT_TRUE(camera.exportCameraConfig(again));
    // Re-exporting after the import must give the same bytes as before it.
    EXPECT_EQ(readFile(again), kConfiguredText);
}

// Each of the five states is exported and imported into each of the five, 25 pairs including every
// state into itself, so the import cannot rely on the target already matching.
TEST(CameraConfigRoundTrip, ImportRestoresTheExportedStateFromAnyStartingState) {
    const std::pair<const char*, const std::vector<Setting>*> states[] = {
        {"defaults", &kDefaults},
        {"configured", &kConfigured},
        {"corner window", &kCornerWindow},
        {"high band", &kHighBand},
        {"low band, small window", &kLowBandSmallWindow},
    };
    TempDir dir;
    for (const auto& [exportedName, exported] : states) {
        for (const auto& [startName, start] : states) {
            SCOPED_TRACE(std::string("export ") + exportedName + ", import into " + startName);
            // A fresh source and target camera for every pair keep one pair's settings from
            // leaking into the next.
            ToolCamera source;
            ASSERT_TRUE(source.init());
            configure(source, *exported);
            const std::string saved = dir.file("saved.json");
            ASSERT_TRUE(source.exportCameraConfig(saved));

            ToolCamera target;
            ASSERT_TRUE(target.init());
            configure(target, *start);
            ASSERT_TRUE(target.importCameraConfig(saved));
            const std::string restored = dir.file("restored.json");
            ASSERT_TRUE(target.exportCameraConfig(restored));
            // Comparing the two export texts checks every parameter at once, including key order
            // and formatting.
            EXPECT_EQ(readFile(restored), readFile(saved));
        }
    }
}

// A tool whose setter throws, to show that one failing parameter does not
// stop the import.
class ThrowingTool : public CameraToolRegisterWithCallback {
public:
    // Parameter a always reads 0 and throws on every write; parameter b is stored in the member b,
    // so a successful write shows up in the export.
    ThrowingTool() : CameraToolRegisterWithCallback(nullptr, "") {
        // The comma expression stores 0 into v and then yields true.
        addRegister2Map({"a", "", INT, IntParameterInfo{0, 9, 0, "", [](int& v) { return (v = 0, true); },
                                                         [](int) -> bool { throw std::runtime_error("boom"); }}});
        addRegister2Map({"b", "", INT, IntParameterInfo{0, 9, 0, "", [this](int& v) { return (v = b, true); },
                                                         [this](int v) { return (b = v, true); }}});
    }
    // Thrower is the key the import cases use for this tool, and a and b are the parameter names
    // it lists.
    ToolInfo getToolInfo() override { return {static_cast<ToolType>(42), "Thrower", {"a", "b"}, ""}; }
    int b = 0;
};

// One import scenario: its file text, the return value expected, log fragments that must each
// appear, and the changes from the snapshot taken before the import.
struct ImportCase {
    const char* what;
    const char* text;
    bool result;
    std::vector<std::string> logs;  // expected fragments
    nlohmann::json changes;         // merged into the snapshot taken before
};

// Each case runs on its own camera, so a case's changes are measured only against that camera's
// state before the import.
TEST_F(CameraConfigTest, ImportCases) {
    // 4294967936 is 2^32 + 640, so keeping the low 32 bits leaves 640. A number too big for a
    // double and a document that is not an object make the whole import return false, while an
    // unknown tool or parameter is skipped and the rest still applies. An integral 40 for the
    // float duty_cycle is refused by kind and changes nothing.
    const ImportCase cases[] = {
        {"one parameter of one tool", R"({"ROI": {"width": 640}})", true, {"Set ROI.width = 640"},
         {{"ROI", {{"width", 640}}}}},
        {"misspelt tool", R"({"Biasses": {"bias_fo": -1}, "ROI": {"width": 100}})", true,
         {"Tool not found: Biasses, skipping...", "Set ROI.width = 100"}, {{"ROI", {{"width", 100}}}}},
        {"null and array values", R"({"ROI": {"width": null, "height": [1], "x": {}, "enable": true}})", true,
         {"Unsupported parameter type for ROI.width, skipped.", "Unsupported parameter type for ROI.height, skipped.",
          "Unsupported parameter type for ROI.x, skipped.", "Set ROI.enable = true"},
         {{"ROI", {{"enable", true}}}}},
        {"unknown parameter of a map tool", R"({"TriggerIn": {"nope": 1}})", true,
         {"Set TriggerIn.nope = 1", "Parameter nope not found"}, nlohmann::json::object()},
        {"unknown parameter of a descriptor tool", R"({"ROI": {"nope": true}})", true,
         {"Set ROI.nope = true", "Set bool parameter 'nope' not implemented"}, nlohmann::json::object()},
        {"integral number for a float", R"({"AntiFlicker": {"duty_cycle": 40}})", true,
         {"Parameter duty_cycle is not of type INT"}, nlohmann::json::object()},
        {"integer beyond 32 bits keeps its low bits", R"({"ROI": {"width": 4294967936}})", true,
         {"Set ROI.width = 4294967936"}, {{"ROI", {{"width", 640}}}}},
        {"huge float", R"({"AntiFlicker": {"duty_cycle": 1e300}})", true, {"The duty cycle value is incorrect"},
         nlohmann::json::object()},
        {"tool value that is not an object", R"({"ROI": 5, "Sync": {"mode": "SLAVE"}})", true,
         {"Tool ROI is not a JSON object, skipping..."}, {{"Sync", {{"mode", "SLAVE"}}}}},
        {"array document", R"([{"ROI": {"width": 640}}])", false, {"does not hold a JSON object"},
         nlohmann::json::object()},
        {"number document", "3", false, {"does not hold a JSON object"}, nlohmann::json::object()},
        {"number beyond a double", R"({"ROI": {"width": 640}, "Sync": {"mode": 1e400}})", false,
         {"Failed to read config file", "number overflow"}, nlohmann::json::object()},
        {"empty object", "{}", true, {"Load param path"}, nlohmann::json::object()},
        {"a throwing setter", R"({"Thrower": {"a": 1, "b": 2}})", true,
         {"Failed to set Thrower.a: boom", "Set Thrower.b = 2"}, {{"Thrower", {{"a", 0}, {"b", 2}}}}},
    };
    for (const ImportCase& c : cases) {
        SCOPED_TRACE(c.what);
        ToolCamera cam;
        ASSERT_TRUE(cam.init());
        // Registered before the first snapshot, so the baseline and the result are exported from
        // the same set of tools.
        cam.toolMap()[static_cast<ToolType>(42)] = std::make_shared<ThrowingTool>();
        nlohmann::json expected = snapshot(cam);
        // merge_patch replaces or adds only the keys named in changes; an empty object leaves the
        // baseline itself as the expected state.
        expected.merge_patch(c.changes);
        const std::string path = dir.file("import.json");
        writeFile(path, c.text);
        LogCapture log;
        EXPECT_EQ(cam.importCameraConfig(path), c.result);
        // Each fragment must appear somewhere in the log; their order is not checked.
        for (const std::string& fragment : c.logs) EXPECT_TRUE(log.contains(fragment)) << fragment << "\n" << log.text();
        EXPECT_EQ(snapshot(cam), expected);
    }
}

// Keys are read in alphabetical order: high_frequency 100 comes first and is refused while low is
// 400, low_frequency 60 is applied, and the retry then takes high 100. stop_threshold 9 is refused
// on both passes and is not tried a third time, so each of these two appears in the log exactly
// twice.
TEST_F(CameraConfigTest, RefusedValuesAreTriedOnceMoreOnly) {
    configure(camera, {{"AntiFlicker", "low_frequency", 400}});
    const std::string path = dir.file("band.json");
    // high 100 is below the present low 400 until low is applied.
    writeFile(path, R"({"AntiFlicker": {"high_frequency": 100, "low_frequency": 60, "stop_threshold": 9}})");
    LogCapture log;
    ASSERT_TRUE(camera.importCameraConfig(path));
    EXPECT_EQ(occurrences(log.text(), "Set AntiFlicker.high_frequency = 100"), 2u) << log.text();
    EXPECT_EQ(occurrences(log.text(), "Set AntiFlicker.stop_threshold = 9"), 2u) << log.text();
    nlohmann::json now = snapshot(camera);
    EXPECT_EQ(now["AntiFlicker"]["high_frequency"], 100);
    EXPECT_EQ(now["AntiFlicker"]["low_frequency"], 60);
    // The refused stop_threshold leaves the exported value at 4.
    EXPECT_EQ(now["AntiFlicker"]["stop_threshold"], 4);
}

// The report is emptied at the start of each import, as the stale 'left from before' entry shows.
// Refusals appear in file key order, each with its reason; a tool whose value is not an object is
// reported by its name alone.
TEST_F(CameraConfigTest, ImportReportsEachValueAppliedAndEachNotWithTheReason) {
    const std::string path = dir.file("mixed.json");
    writeFile(path, R"({"EventTrailFilter": {"threshold": 500}, "Nope": {"a": 1},
                        "ROI": {"colour": 3, "width": null}, "Sync": {"mode": "MASTER"}, "TriggerIn": 5})");
    ConfigImportReport report;
    report.applied = {"left from before"};
    ASSERT_TRUE(camera.importCameraConfig(path, report));
    EXPECT_EQ(report.applied, std::vector<std::string>{"Sync.mode"});
    EXPECT_EQ(report.refused, (std::vector<std::string>{
                                  "EventTrailFilter.threshold = 500: refused by the tool",
                                  "Nope: no tool of that name",
                                  "ROI.colour = 3: the tool has no such parameter",
                                  "ROI.width = null: a JSON null is no parameter value",
                                  "TriggerIn: not a JSON object of parameters",
                              }));
    EXPECT_EQ(snapshot(camera)["Sync"]["mode"], "MASTER");

    // A value refused at first and taken on the second try counts as applied.
    configure(camera, {{"AntiFlicker", "low_frequency", 400}});
    writeFile(path, R"({"AntiFlicker": {"high_frequency": 100, "low_frequency": 60}})");
    ASSERT_TRUE(camera.importCameraConfig(path, report));
    // The retried high_frequency is listed after low_frequency, in the order the values were
    // finally applied, and its first refusal leaves no refused entry.
    EXPECT_EQ(report.applied, (std::vector<std::string>{"AntiFlicker.low_frequency", "AntiFlicker.high_frequency"}));
    EXPECT_TRUE(report.refused.empty());
}

// Each truncation, from an empty file to one missing only its closing brace, makes
// importCameraConfig throw parse_error instead of returning false. The camera is first set away
// from the saved file, so any partial application would show in the snapshot.
TEST_F(CameraConfigTest, TruncatedFileThrowsBeforeChangingAnything) {
    configure(camera, kConfigured);
    const std::string good = dir.file("good.json");
    ASSERT_TRUE(camera.exportCameraConfig(good));
    configure(camera, {{"ROI", "enable", false}, {"Sync", "mode", "SLAVE"}});
    const nlohmann::json before = snapshot(camera);
    const std::string text = readFile(good);
    for (size_t cut : {size_t{0}, size_t{1}, text.size() / 2, text.size() - 1}) {
        SCOPED_TRACE(cut);
        const std::string path = dir.file("truncated.json");
        writeFile(path, text.substr(0, cut));
        EXPECT_THROW(camera.importCameraConfig(path), nlohmann::json::parse_error);
        EXPECT_EQ(snapshot(camera), before);
    }
}

// A file that cannot be opened gives false and names the path in the log.
TEST_F(CameraConfigTest, MissingFileFails) {
    const std::string path = dir.file("absent.json");
    LogCapture log;
    EXPECT_FALSE(camera.importCameraConfig(path));
    EXPECT_TRUE(log.contains("Failed to open config file: " + path)) << log.text();
}

}  // namespace
}  // namespace vantrel
