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

// Keeps rule lines only: empty lines and lines starting with '#' are skipped as comments.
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
    // The text must end with a newline so the last rule is a complete line.
    EXPECT_EQ(rules.back(), '\n');
    const std::vector<std::string> lines = ruleLines(rules);
    // With one line per model, and exactly one match per model below, there can be no extra or
    // duplicate rules.
    ASSERT_EQ(lines.size(), std::size(kUsbCameraModels));
    for (const UsbCameraModel& model : kUsbCameraModels) {
        char expected[200];
        // Ids are written as four lowercase hex digits, so vendor 0x04B4 appears as "04b4".
        std::snprintf(expected, sizeof expected,
                      "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", MODE=\"0660\", "
                      "GROUP=\"plugdev\"",
                      model.vendorId, model.productId);
        int found = 0;
        // Counts exact matches: a duplicated line would give 2, and a rule with another mode or
        // group would give 0.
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
        // Five keys per rule: SUBSYSTEM, idVendor, idProduct, MODE and GROUP.
        EXPECT_EQ(count, 5) << line;
    }
}

TEST(UdevRulesTest, PostinstTriggersTheSupportedCamerasOnly) {
    const std::string script = packagePostinst();
    // rfind starting at position 0 can only match at the start, so this checks that the script
    // begins with the shell line.
    ASSERT_EQ(script.rfind("#!/bin/sh\n", 0), 0u);
    EXPECT_TRUE(script.ends_with("\nfi\nexit 0\n")) << script;
    std::vector<std::string> triggers;
    std::istringstream text(script);
    for (std::string line; std::getline(text, line);) {
        if (line.find("udevadm trigger") != std::string::npos) triggers.push_back(line);
    }
    // One trigger per model, matched on both identifiers: a vendor's other
    // devices (0x04b4 makes many) get no event either.
    ASSERT_EQ(triggers.size(), std::size(kUsbCameraModels));
    // Triggers must follow the order of kUsbCameraModels, each indented four spaces and ending in
    // "|| true" so that a failing trigger does not fail the script.
    for (size_t i = 0; i < triggers.size(); ++i) {
        char expected[200];
        std::snprintf(expected, sizeof expected,
                      "    udevadm trigger --action=change --subsystem-match=usb --attr-match=idVendor=%04x "
                      "--attr-match=idProduct=%04x || true",
                      kUsbCameraModels[i].vendorId, kUsbCameraModels[i].productId);
        EXPECT_EQ(triggers[i], expected);
    }
    // The reload comes first, inside the guard for a running udev.
    const size_t guard = script.find("if [ \"$1\" = configure ] && [ -d /run/udev ]");
    const size_t reload = script.find("udevadm control --reload-rules");
    ASSERT_NE(guard, std::string::npos);
    ASSERT_NE(reload, std::string::npos);
    EXPECT_LT(guard, reload);
    EXPECT_LT(reload, script.find("udevadm trigger"));
    // The last trigger comes before the first "fi" line, so every trigger sits inside the guard.
    EXPECT_LT(script.rfind("udevadm trigger"), script.find("\nfi\n"));
}

}  // namespace
}  // namespace vantrel::packaging
