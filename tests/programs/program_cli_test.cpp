// The programs' command lines and exit statuses, run as the user runs them
// but without a display: every case here ends before a window would open. The
// live sample runs on a rig of virtual cameras where it needs a camera bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "driver/file_reader/raw_fixture.h"
#include "support/not_a_recording.h"
#include "support/program_runner.h"
#include "support/read_file.h"
#include "vantrel/base/define/ev_file_info.h"

namespace vantrel::samples {
namespace {

namespace fs = std::filesystem;
using vantrel::test::ProgramRun;
using vantrel::test::runProgram;

struct CliCase {
    std::string label;
    std::vector<std::string> args;
    int status;
    std::optional<std::string> out;  // the whole standard output
    std::optional<std::string> err;  // the whole standard error
    std::string outHas;              // a part of the standard output
    std::string errHas;              // a part of the standard error
};

class ProgramCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeText("notes.txt", "not a recording\n");
        EvFileInfo info;
        info.startTimestamp = 1000;
        info.serialNumber = "00000000";
        // A header whose start timestamp is not a number: parsing it throws.
        writeText("malformed.raw", "% evt 3.0\n% format EVT3;height=720;width=1280\n% start_timestamp soon\n% end\n");
        // A recording without events; it opens, so only cases that fail earlier use it.
        writeText("header_only.raw", generateEvFileHeader(info));
    }
    // A short recording with events: it opens, so a viewer gets as far as its window.
    void writeRecording(const std::string& name) {
        emulator::SceneOptions scene;
        scene.eventRate = 100000;
        const vantrel::test::RawFixture fixture = vantrel::test::sceneFixture(name, scene, 1000000, 1100000, 1000000);
        vantrel::test::writeRawFile(temp_.path(name), fixture.info, fixture.body);
    }
    void writeText(const std::string& name, const std::string& text) {
        std::ofstream(temp_.path(name), std::ios::binary) << text;
    }

    void check(const std::string& program, const CliCase& c) {
        const ProgramRun run = runProgram(program, c.args, temp_.path(""));
        EXPECT_EQ(run.status, c.status) << c.label << "\nstdout: " << run.out << "\nstderr: " << run.err;
        if (c.out) {
            EXPECT_EQ(run.out, *c.out) << c.label;
        }
        if (c.err) {
            EXPECT_EQ(run.err, *c.err) << c.label;
        }
        EXPECT_NE(run.out.find(c.outHas), std::string::npos) << c.label << "\nstdout: " << run.out;
        EXPECT_NE(run.err.find(c.errHas), std::string::npos) << c.label << "\nstderr: " << run.err;
    }

    // As check(), with a display named: the viewers look for one before they
    // load the file, so their file errors show only where a window could open.
    // No window opens on it: every case given here ends before that.
    void checkWithDisplay(const std::string& program, CliCase c) {
        c.args.insert(c.args.begin(), {"DISPLAY=:vantrel-test", program});
        check("/usr/bin/env", c);
    }

    std::vector<std::string> filesInDir() const { return vantrel::test::fileNamesIn(temp_.path("")); }

    vantrel::test::TempDir temp_;
};

TEST_F(ProgramCliTest, RawPlaybackViewerRefusesMissingAndUnreadableFiles) {
    const std::string program = RAW_PLAYBACK_VIEWER;
    const std::string help =
        "RAW file interactive playback viewer.\nPress 'q' or ESC to quit.\n"
        "Space: Play/Pause  +/-: Speed  Arrow: Seek +/-1s  R: Reset speed\n";
    const std::vector<CliCase> cases = {
        {"no argument", {}, 1, help, "Usage: " + program + " <event_file_path>\n", "", ""},
        {"not a .raw path", {"notes.txt"}, 1, help + "\nEvent file: notes.txt\n", std::nullopt, "",
         "Failed to create file reader: notes.txt"},
        {"no such file", {"missing.raw"}, 1, std::nullopt, std::nullopt, "Event file: missing.raw", "open() failed!"},
        {"header that does not parse", {"malformed.raw"}, 1, std::nullopt, std::nullopt, "", "open() failed!"},
        {"--help", {"--help"}, 1, help, "Usage: " + program + " <event_file_path>\n", "", ""},
        {"-h after a file", {"header_only.raw", "-h"}, 1, help, "Usage: " + program + " <event_file_path>\n", "", ""},
    };
    for (const CliCase& c : cases) checkWithDisplay(program, c);
}

// The line after the first line holding `marker`, empty when there is none.
std::string lineAfter(const std::string& text, const std::string& marker) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    const size_t start = text.find('\n', at);
    if (start == std::string::npos) return "";
    const size_t end = text.find('\n', start + 1);
    return text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Both viewers keep their published failure line and give the reader's
// reason, the text the CLI and Python give, on the line after it.
TEST_F(ProgramCliTest, ViewersGiveTheReadersReasonAfterTheirOpenFailure) {
    vantrel::test::writeNotARecordings(temp_.path(""));
    for (const vantrel::test::NotARecording& bad : vantrel::test::notARecordings()) {
        const std::string reason = "ERR| " + bad.name + ": " + bad.cause;
        const ProgramRun playback =
            runProgram("/usr/bin/env", {"DISPLAY=:vantrel-test", RAW_PLAYBACK_VIEWER, bad.name}, temp_.path(""));
        EXPECT_EQ(playback.status, 1) << bad.name;
        EXPECT_TRUE(lineAfter(playback.err, "ERR| open() failed!").ends_with(reason)) << bad.name << "\n" << playback.err;
        const ProgramRun slow = runProgram("/usr/bin/env", {"DISPLAY=:vantrel-test", SLOW_MOTION_VIEWER, bad.name, "out.mp4"},
                                           temp_.path(""));
        EXPECT_EQ(slow.status, 1) << bad.name;
        EXPECT_TRUE(lineAfter(slow.err, "ERR| Failed to open RAW file: " + bad.name).ends_with(reason))
            << bad.name << "\n" << slow.err;
    }
    EXPECT_FALSE(fs::exists(temp_.path("out.mp4")));
}

// Without a display the window would abort the program; it says so instead.
TEST_F(ProgramCliTest, ViewersWithoutADisplaySaySoAndWriteNoVideo) {
    writeRecording("sweep.raw");
    const std::string noDisplay = "no display: set DISPLAY or run under xvfb-run\n";
    check(RAW_PLAYBACK_VIEWER, {"playback", {"sweep.raw"}, 1, std::nullopt, std::nullopt, "Event file: sweep.raw", noDisplay});
    check(SLOW_MOTION_VIEWER, {"slow motion", {"sweep.raw", "out.mp4", "4"}, 1, "", std::nullopt, "", noDisplay});
    EXPECT_FALSE(fs::exists(temp_.path("out.mp4")));
}

// The display is looked for before the file is loaded: a file that is not
// there is not even opened.
TEST_F(ProgramCliTest, ViewersWithoutADisplaySaySoBeforeLoadingTheFile) {
    const std::string noDisplay = "no display: set DISPLAY or run under xvfb-run\n";
    check(RAW_PLAYBACK_VIEWER, {"playback", {"missing.raw"}, 1, std::nullopt, noDisplay, "", ""});
    check(SLOW_MOTION_VIEWER, {"slow motion", {"missing.raw", "out.mp4", "4"}, 1, "", noDisplay, "", ""});
}

TEST_F(ProgramCliTest, SlowMotionViewerRefusesBadArgumentsAndFilesWithoutWritingAVideo) {
    const std::string program = SLOW_MOTION_VIEWER;
    const std::string usage = "Usage: " + program + " <path_to_raw_file> [output_video_path] [slow_factor]\n" +
                              "   or: " + program + " <path_to_raw_file> [slow_factor]\n";
    const std::vector<CliCase> cases = {
        {"no argument", {}, 1, "", usage, "", ""},
        {"slow factor 0", {"header_only.raw", "out.mp4", "0"}, 1, "", "Invalid slow_factor: 0\n", "", ""},
        {"slow factor not a number", {"header_only.raw", "out.mp4", "4x"}, 1, "", "Invalid slow_factor: 4x\n", "", ""},
        {"--help", {"--help"}, 1, "", usage, "", ""},
        {"-h among other arguments", {"header_only.raw", "-h", "4"}, 1, "", usage, "", ""},
        {"no such file", {"missing.raw", "out.mp4"}, 1, "", std::nullopt, "", "Failed to open RAW file: missing.raw"},
        {"not a .raw path", {"notes.txt", "4"}, 1, "", std::nullopt, "", "Failed to open RAW file: notes.txt"},
        {"header that does not parse", {"malformed.raw"}, 1, "", std::nullopt, "",
         "Failed to open RAW file: malformed.raw"},
    };
    for (const CliCase& c : cases) checkWithDisplay(program, c);
    for (const std::string& name : filesInDir()) {
        EXPECT_NE(fs::path(name).extension(), ".mp4") << "no video is written: " << name;
    }
}

TEST_F(ProgramCliTest, SyncRecordSampleRefusesBadArgumentsMissingAndUnknownCameras) {
    const std::string program = SYNC_RECORD_SAMPLE;
    const std::string usage = "Usage: " + program + " <mode> <serial_number>\n" +
                              "  mode: MASTER / SLAVE / STANDALONE\n" + "  serial_number: camera serial number\n" +
                              "\nExample:\n" + "  " + program + " MASTER 00000000\n" + "  " + program +
                              " SLAVE 11111111\n";
    const std::string invalid = "Valid modes: MASTER, SLAVE, STANDALONE\n";
    const std::vector<CliCase> cases = {
        {"no argument", {}, 1, usage, "", "", ""},
        {"mode only", {"MASTER"}, 1, usage, "", "", ""},
        {"lower-case mode", {"master", "VTLCAMERA0001"}, 1, "", "Error: Invalid mode 'master'\n" + invalid, "", ""},
        {"unknown mode", {"LEADER", "VTLCAMERA0001"}, 1, "", "Error: Invalid mode 'LEADER'\n" + invalid, "", ""},
    };
    for (const CliCase& c : cases) check(program, c);

    // On the rig: its cameras, then "--" and the program's own command line.
    const std::vector<CliCase> rigCases = {
        {"no camera on the bus", {"--", program, "MASTER", "VTLCAMERA0001"}, 1, "", std::nullopt, "",
         "Error: No camera found\nHint: without hardware, vantrel_virtual_camera provides virtual cameras, for example\n"
         "  vantrel_virtual_camera --camera evk4:VTLCAM00001 -- sync_record_sample MASTER VTLCAM00001\n"},
        {"unknown serial",
         {"--camera", "VTLCAMERA0002", "--camera", "VTLCAMERA0001", "--", program, "SLAVE", "VTLCAMERA0003"},
         1,
         "Available cameras:\n  - VTLCAMERA0001\n  - VTLCAMERA0002\n",
         std::nullopt,
         "",
         "Error: Camera with serial 'VTLCAMERA0003' not found\n"},
    };
    for (const CliCase& c : rigCases) check(VIRTUAL_RIG, c);

    // Without a display: said before the camera is touched, so its time base
    // keeps the value it has at power-on (no role at all) rather than MASTER.
    const ProgramRun run =
        runProgram(VIRTUAL_RIG, {"--camera", "VTLCAMERA0001", "--", program, "MASTER", "VTLCAMERA0001"}, temp_.path(""));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("no display: set DISPLAY or run under xvfb-run\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("final VTLCAMERA0001 OTHER(0x0)\n"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace vantrel::samples
