// The README's list of tools is generated from the tools themselves. This
// test fails when the two differ; run scripts/update-readme-tools.sh (or this
// test with VANTREL_UPDATE_README=1) to write the generated block.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/read_file.h"
#include "support/tool_camera.h"

namespace vantrel {
namespace {

// Both markers are matched with their trailing newline. The text between them is what the test
// compares and what the update mode replaces.
const char* const kBegin = "<!-- tools: generated from getToolsInfo() by scripts/update-readme-tools.sh -->\n";
const char* const kEnd = "<!-- tools: end -->\n";

// Formats through nlohmann::json, so the output does not depend on the stream's locale or
// precision settings.
std::string number(double value) { return nlohmann::json(value).dump(); }

// Yields, for example, "ROI", "RONI" with the quotes, separated by a comma and a space. An empty
// list gives an empty string.
std::string quotedList(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += (out.empty() ? "\"" : ", \"") + text + "\"";
    return out;
}

// One markdown table per tool, parameters in the tool's own order.
std::string generatedBlock(ICamera& camera) {
    std::ostringstream out;
    for (const ToolInfo& info : camera.getToolsInfo()) {
        // Each tool is fetched by the kind reported in its own info.
        std::shared_ptr<CameraTool> tool = camera.getTool(info.type);
        const auto basics = tool->getAllParamInfo();
        out << "\n**" << info.name << "** (`" << to_string(info.type) << "`): " << info.description << "\n\n";
        out << "| parameter | kind | values | unit | description |\n|---|---|---|---|---|\n";
        for (const std::string& name : info.parameters) {
            // at() throws if a listed parameter is not described, so such a mismatch fails the
            // test.
            const BasicParameterInfo& basic = basics.at(name);
            std::string values;
            std::string unit;
            switch (basic.type) {
                case INT: {
                    IntParameterInfo p;
                    // The result is not checked; if the call fails, `p` keeps its
                    // default-constructed values.
                    tool->getParamInfo(name, p);
                    values = std::to_string(p.min) + " to " + std::to_string(p.max);
                    unit = p.unit;
                    break;
                }
                case FLOAT: {
                    FloatParameterInfo p;
                    tool->getParamInfo(name, p);
                    values = number(p.min) + " to " + number(p.max);
                    unit = p.unit;
                    break;
                }
                case BOOL: values = "true, false"; break;
                case ENUM: {
                    EnumParameterInfo p;
                    tool->getParamInfo(name, p);
                    values = quotedList(p.options);
                    break;
                }
                case STRING: values = "text"; break;
            }
            // A unit of blanks says nothing.
            if (unit.find_first_not_of(' ') == std::string::npos) unit.clear();
            out << "| `" << name << "` | " << ToolParameterTypeToString(basic.type) << " | " << values << " | "
                << unit << " | " << basic.description << " |\n";
        }
    }
    out << "\n";
    return out.str();
}

TEST(ReadmeTools, ListsEveryToolAsTheToolsDescribeThemselves) {
    test::ToolCamera camera;
    ASSERT_TRUE(camera.init());
    const std::string generated = generatedBlock(camera);

    // VANTREL_SOURCE_DIR is defined at build time.
    const std::string path = std::string(VANTREL_SOURCE_DIR) + "/README.md";
    std::string readme = test::readFile(path);
    const size_t begin = readme.find(kBegin);
    const size_t end = readme.find(kEnd);
    ASSERT_NE(begin, std::string::npos) << "README.md lacks the line " << kBegin;
    ASSERT_NE(end, std::string::npos) << "README.md lacks the line " << kEnd;
    ASSERT_LT(begin, end);
    // The block starts after the begin marker's newline and stops just before the end marker, so
    // both markers stay untouched.
    const size_t from = begin + std::string(kBegin).size();
    const std::string current = readme.substr(from, end - from);

    const char* update = std::getenv("VANTREL_UPDATE_README");
    // Only the exact value "1" switches to update mode.
    if (update && std::string(update) == "1") {
        readme.replace(from, end - from, generated);
        // Opened in binary mode so the README's line endings are written back unchanged. The early
        // return means the update run does not compare the old text.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << readme;
        return;
    }
    EXPECT_EQ(current, generated) << "README.md's tool list is out of date: run scripts/update-readme-tools.sh";
}

}  // namespace
}  // namespace vantrel
