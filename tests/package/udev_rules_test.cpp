// The cameras' udev rules: one rule per model of the USB id table.
#include "udev_rules.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel/hal/common/usb_camera_ids.h"

namespace vantrel::packaging {
namespace {

std::vector<std::string> ruleLines(const std::string& rules) {
    std::vector<std::string> lines;
    std::istringstream text(rules);
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

TEST(UdevRulesTest, OneRulePerCameraModelForThePlugdevGroup) {
    const std::string rules = cameraUdevRules();
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(rules.back(), '\n');
    const std::vector<std::string> lines = ruleLines(rules);
    ASSERT_EQ(lines.size(), std::size(kUsbCameraModels));
    for (const UsbCameraModel& model : kUsbCameraModels) {
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", MODE=\"0660\", "
                      "GROUP=\"plugdev\"",
                      model.vendorId, model.productId);
        int found = 0;
        for (const std::string& line : lines) found += line == expected;
        EXPECT_EQ(found, 1) << model.name << ": " << expected;
    }
}

TEST(UdevRulesTest, EveryRuleIsWellFormed) {
    // Comma-separated keys: matches with ==, assignments with =, values quoted.
    const std::regex key(R"re(\s*[A-Z]+(\{[A-Za-z]+\})?(==|=)"[^"]*"\s*)re");
    for (const std::string& line : ruleLines(cameraUdevRules())) {
        std::istringstream keys(line);
        int count = 0;
        for (std::string part; std::getline(keys, part, ',');) {
            EXPECT_TRUE(std::regex_match(part, key)) << "'" << part << "' in " << line;
            ++count;
        }
        EXPECT_EQ(count, 5) << line;
    }
}

}  // namespace
}  // namespace vantrel::packaging
