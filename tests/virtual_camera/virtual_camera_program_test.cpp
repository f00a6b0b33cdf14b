// The vantrel_virtual_camera program: runs a command with virtual cameras on its bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "evt3_encoder/synthetic_scene.h"

#if defined(VANTREL_TEST_VIDEO)
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace {

struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and standard error
};

// The shell's 2>&1 merges standard error into the captured output, which is read until end of
// file. The status is the exit code, or -1 if popen failed or the program did not exit normally.
ProgramRun run(const std::string& arguments) {
    ProgramRun result;
    const std::string command = std::string(VANTREL_VIRTUAL_CAMERA) + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The probe is run as the command under the virtual camera program.
const std::string kProbe = VANTREL_VIRTUAL_CAMERA_PROBE;

// Three cameras on one bus, each listed by the probe with serial, product, maker, ids and
// firmware. The hex serial 0x1A2B is shown as eight hex digits, and the EVK4 line's firmware field
// is expected empty. The last line checked is the program's own report of the rdk3 camera.
TEST(VirtualCameraProgram, CommandSeesTheCamerasGiven) {
    const ProgramRun result = run("--camera evk4:VTL-EVK4-00001 --camera rdk3:0x1A2B --camera stratox1:VTL-STRX-000042 "
                           "--firmware-version 3.1.4 -- " + kProbe + " list");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, testing::HasSubstr("camera VTL-EVK4-00001|EVK4|Prophesee|04b4:00f5|\n"));
    EXPECT_THAT(result.output, testing::HasSubstr("camera 00001a2b|RDK3|Prophesee|04b4:00f4|3.1.4\n"));
    EXPECT_THAT(result.output, testing::HasSubstr("camera VTL-STRX-000042|StratoX1|Vantrel|04b4:0101|3.1.4\n"));
    EXPECT_THAT(result.output, testing::HasSubstr("rdk3 camera, serial 00001a2b, at bus 001 device 002"));
}

// The program ends with its command's status. A command killed by SIGTERM gives 128 + 15 = 143,
// and one that cannot be run gives 127.
TEST(VirtualCameraProgram, EndsWithTheCommandsStatus) {
    EXPECT_EQ(run("--camera lume:VTL-LUME-00001 -- sh -c 'exit 7'").status, 7);
    EXPECT_EQ(run("--camera lume:VTL-LUME-00001 -- true").status, 0);
    EXPECT_EQ(run("--camera lume:VTL-LUME-00001 -- sh -c 'kill -TERM $$'").status, 128 + 15);
    EXPECT_EQ(run("--camera lume:VTL-LUME-00001 -- /nonexistent/program").status, 127);
}

// Every bad command line ends with status 2 and its message. A 17-digit hex serial does not fit in
// 64 bits. A RAW or video file that cannot be opened ends with status 1 instead.
TEST(VirtualCameraProgram, RefusesBadCommandLines) {
    struct Case {
        const char* arguments;
        const char* message;
    };
    const Case cases[] = {
        {"--camera evk9:VTL-EVK9-00001 -- true", "unknown camera model 'evk9'"},
        {"--camera evk4 -- true", "--camera takes MODEL:SERIAL"},
        {"--camera evk4:SN123 -- true", "needs at least 9 characters"},
        {"--camera evk4:0x12345678901234567 -- true", "is not a 64-bit hexadecimal serial"},
        {"--camera evk4:0xZZ -- true", "is not a 64-bit hexadecimal serial"},
        {"--camera evk4:VTL-EVK4-00001", "no command to run"},
        {"-- true", "no camera"},
        {"--camera evk4:VTL-EVK4-00001 --scene sunset -- true", "unknown scene 'sunset'"},
        {"--camera evk4:VTL-EVK4-00001 --rate -5 -- true", "--rate takes a number"},
        {"--camera evk4:VTL-EVK4-00001 --rate", "--rate needs a value"},
        {"--camera evk4:VTL-EVK4-00001 --firmware-version 1.2 -- true", "is not X.Y.Z"},
        {"--camera evk4:VTL-EVK4-00001 --bogus -- true", "unknown option '--bogus'"},
        {"--camera evk4:VTL-EVK4-00001 --raw a.raw --video b.avi -- true", "--raw and --video exclude each other"},
        {"--camera evk4:VTL-EVK4-00001 --faults lightning -- true", "--faults: unknown fault 'lightning'"},
        {"--camera evk4:VTL-EVK4-00001 --faults stall:2 -- true", "--faults: fault rate '2' is not a number"},
        {"--camera evk4:VTL-EVK4-00001 --fault-seed x -- true", "--fault-seed takes a whole number"},
    };
    for (const Case& c : cases) {
        const ProgramRun result = run(c.arguments);
        EXPECT_EQ(result.status, 2) << c.arguments;
        EXPECT_THAT(result.output, testing::HasSubstr(c.message)) << c.arguments;
    }
    const ProgramRun missingRaw = run("--camera evk4:VTL-EVK4-00001 --raw /nonexistent.raw -- true");
    EXPECT_EQ(missingRaw.status, 1);
    EXPECT_THAT(missingRaw.output, testing::HasSubstr("cannot open /nonexistent.raw"));
    const ProgramRun missingVideo = run("--camera evk4:VTL-EVK4-00001 --video /nonexistent.avi -- true");
    EXPECT_EQ(missingVideo.status, 1);
    EXPECT_THAT(missingVideo.output, testing::HasSubstr("cannot open video /nonexistent.avi"));
}

// Help exits with 0 and names the options, models, scenes and fault kinds.
TEST(VirtualCameraProgram, Help) {
    const ProgramRun result = run("--help");
    EXPECT_EQ(result.status, 0);
    for (const char* text : {"--camera MODEL:SERIAL", "--scene NAME", "--raw FILE", "--video FILE",
                             "--rate EVENTS_PER_SECOND", "evk4, evk5, lume, rdk3, stratox1", "moving-edge",
                             "rotating-disc", "moving-text", "flicker", "--faults KIND[:RATE]", "--fault-seed N",
                             "control-lost", "control-late"})
        EXPECT_THAT(result.output, testing::HasSubstr(text));
}

// The probe must start the sensor and decode 20000 events before its 20 s deadline.
TEST(VirtualCameraProgram, StreamsASceneOnceTheSensorStarts) {
    const ProgramRun result =
        run("--camera evk5:VTL-EVK5-00001 --scene moving-edge --rate 200000 -- " + kProbe + " stream VTL-EVK5-00001 20000");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, testing::HasSubstr("events "));
}

// With 30% short and 20% empty transfers from seed 7, the probe must still reach 200000 events. At
// exit the program prints this camera's fault counts: short and empty nonzero, every other kind 0.
TEST(VirtualCameraProgram, StreamsThroughRandomFaultsAndListsThemAtExit) {
    const ProgramRun result = run("--camera evk5:VTL-EVK5-00001 --scene moving-edge --rate 500000 "
                                  "--faults short:0.3,empty:0.2 --fault-seed 7 -- " + kProbe +
                                  " stream VTL-EVK5-00001 200000");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_THAT(result.output, testing::ContainsRegex("VTL-EVK5-00001 faults: stall 0, timeout 0, short [1-9][0-9]*, "
                                                      "empty [1-9][0-9]*, control-lost 0, control-late 0"));
}

TEST(VirtualCameraProgram, StreamsTheScenesOfTheSensorModel) {
    for (const char* scene : {"rotating-disc", "moving-text", "flicker"}) {
        const ProgramRun result = run(std::string("--camera evk4:VTL-EVK4-00001 --scene ") + scene +
                                      " --rate 500000 -- " + kProbe + " stream VTL-EVK4-00001 100000");
        EXPECT_EQ(result.status, 0) << scene << ": " << result.output;
    }
}

#if defined(VANTREL_TEST_VIDEO)
// The bar is 8 pixels wide and moves 4 pixels per frame, from x = 0 to x = 116. The inner block
// closes the writer so the file is complete before the program opens it.
TEST(VirtualCameraProgram, StreamsAVideoThroughTheSensorModel) {
    // Thirty frames of a bright bar crossing a grey picture, at 30 fps.
    const std::string path = testing::TempDir() + "/virtual_camera_program.avi";
    {
        cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, cv::Size(128, 72), true);
        ASSERT_TRUE(writer.isOpened());
        for (int frame = 0; frame < 30; ++frame) {
            cv::Mat image(72, 128, CV_8UC3, cv::Scalar(80, 80, 80));
            image(cv::Rect(4 * frame, 0, 8, 72)).setTo(cv::Scalar(240, 240, 240));
            writer.write(image);
        }
    }
    const ProgramRun result =
        run("--camera evk4:VTL-EVK4-00001 --video " + path + " -- " + kProbe + " stream VTL-EVK4-00001 20000");
    EXPECT_EQ(result.status, 0) << result.output;
    std::remove(path.c_str());
}
#endif

// The inner block closes the file before the program reads it. The header and a body from the
// noise scene must hold more than 5000 events.
TEST(VirtualCameraProgram, StreamsARawFileInALoop) {
    const std::string path = testing::TempDir() + "/virtual_camera_program.raw";
    {
        std::ofstream file(path, std::ios::binary);
        file << "% camera_integrator_name ev_camera\n% evt 3.0\n% end\n";
        vantrel::emulator::SceneOptions options;
        options.kind = vantrel::emulator::SceneKind::Noise;
        options.eventRate = 100000;
        const auto stats =
            vantrel::emulator::writeSyntheticRawBody(file, vantrel::emulator::SyntheticScene(options), 0, 100000);
        ASSERT_GT(stats.events, 5000u);
    }
    // More events than the file holds: only a loop delivers them.
    const ProgramRun result = run("--camera lume:VTL-LUME-00001 --raw " + path + " --rate 400000 -- " + kProbe +
                           " stream VTL-LUME-00001 30000");
    EXPECT_EQ(result.status, 0) << result.output;
    std::remove(path.c_str());
}

}  // namespace
