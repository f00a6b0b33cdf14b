// The preload a command gets on a virtual bus: a sanitizer runtime it links
// dynamically first, then what the caller preloads, then umockdev's preload.

#include "virtual_camera/command_preload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace vantrel::emulator {
namespace {

// Both probe paths come from build definitions; the sanitized probe links libasan dynamically and
// the plain one does not, which the first test checks before the others rely on it.
const std::string kSanitizedProbe = VANTREL_SANITIZED_PROBE;
const std::string kPlainProbe = VANTREL_VIRTUAL_CAMERA_PROBE;
const std::string kUmockdev = "libumockdev-preload.so.0";

// The sanitized probe's AddressSanitizer runtime, as it names it.
std::string asanRuntime() {
    // rfind with position 0 is a prefix test, so a versioned name such as libasan.so.8 matches;
    // the first match is returned and an empty string means none, which the runtime test refuses
    // before its cases run.
    for (const std::string& library : neededLibraries(kSanitizedProbe))
        if (library.rfind("libasan.so", 0) == 0) return library;
    return "";
}

TEST(CommandPreload, NeededLibrariesComeFromTheProgramsDynamicSection) {
    EXPECT_THAT(neededLibraries(kSanitizedProbe), testing::Contains(testing::StartsWith("libasan.so")));
    EXPECT_THAT(neededLibraries(kSanitizedProbe), testing::Contains(testing::StartsWith("libusb-1.0.so")));
    EXPECT_THAT(neededLibraries(kPlainProbe), testing::Contains("libvantrel_driver.so"));
    EXPECT_THAT(neededLibraries(kPlainProbe), testing::Not(testing::Contains(testing::StartsWith("libasan"))));

    // A shell script has no dynamic section and a missing path cannot be opened; both must give an
    // empty list rather than an error.
    const std::string text = testing::TempDir() + "/not_a_program.sh";
    std::ofstream(text) << "#!/bin/sh\nexit 0\n";
    EXPECT_TRUE(neededLibraries(text).empty());
    EXPECT_TRUE(neededLibraries("/nonexistent/program").empty());
}

TEST(CommandPreload, ASanitizerRuntimeGoesFirstOnce) {
    const std::string runtime = asanRuntime();
    ASSERT_FALSE(runtime.empty());
    struct Case {
        const char* what;
        std::string program;
        std::string existing;
        std::string expected;
    };
    // Each case gives the program, the caller's existing preload and the result: the sanitizer
    // runtime first, the existing entries next, umockdev's preload last. An existing preload that
    // already names a libasan path stays as it is and no second runtime is added; an empty program
    // adds nothing before umockdev.
    const std::vector<Case> cases = {
        {"plain program", kPlainProbe, "", kUmockdev},
        {"plain program under a preload", kPlainProbe, "libfoo.so", "libfoo.so:" + kUmockdev},
        {"sanitized program", kSanitizedProbe, "", runtime + ":" + kUmockdev},
        {"sanitized program under a preload", kSanitizedProbe, "libfoo.so", runtime + ":libfoo.so:" + kUmockdev},
        {"runtime already preloaded", kSanitizedProbe, "/usr/lib/libasan.so", "/usr/lib/libasan.so:" + kUmockdev},
        {"program not found", "", "", kUmockdev},
    };
    for (const Case& c : cases) EXPECT_EQ(commandPreload(c.program, c.existing, kUmockdev), c.expected) << c.what;
}

TEST(CommandPreload, ProgramsAreFoundAsExecvpFindsThem) {
    EXPECT_EQ(findProgram(kPlainProbe), kPlainProbe);
    // sh is looked up through PATH, so only the suffix can be checked.
    EXPECT_THAT(findProgram("sh"), testing::EndsWith("/sh"));
    EXPECT_EQ(findProgram("no-such-program-on-this-path"), "");
}

TEST(CommandPreload, ASanitizedCommandRunsUnderTheVirtualCamera) {
    // 2>&1 brings the probe's stderr into the pipe, so a sanitizer report shows in the failure
    // message.
    const std::string command = std::string(VANTREL_VIRTUAL_CAMERA) + " --camera evk4:VTL-EVK4-00001 -- " +
                                kSanitizedProbe + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    const int status = pclose(pipe);
    // WIFEXITED is false if the child died from a signal; exit status 0 plus the count line show
    // that libusb listed exactly one device.
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_THAT(output, testing::HasSubstr("devices 1\n"));
}

}  // namespace
}  // namespace vantrel::emulator
