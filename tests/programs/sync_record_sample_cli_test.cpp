// sync_record_sample's command line and the failures before its window: run
// as processes, without a display, on a rig of virtual cameras where one is needed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/file_reader/raw_fixture.h"
#include "program_runner.h"

namespace vantrel::samples {
namespace {

using test::ProgramRun;
using test::runProgram;

// One command-line case. When cameras is set, the program runs under VIRTUAL_RIG with these
// arguments ahead of its own. When err is unset, standard error is checked only for errHas.
struct CliCase {
    std::string label;
    std::vector<std::string> cameras;  // empty: run without a rig
    std::vector<std::string> args;
    int status;
    std::string out;  // the whole standard output
    std::optional<std::string> err;  // the whole standard error
    // An empty errHas is found in any text, so such cases add no check.
    std::string errHas;
};

TEST(SyncRecordSampleCliTest, RefusesBadArgumentsMissingAndUnknownCameras) {
    // The usage text names the program by the same path the test runs it with.
    const std::string program = SYNC_RECORD_SAMPLE;
    const std::string usage = "Usage: " + program + " <mode> <serial_number>\n" +
                              "  mode: MASTER / SLAVE / STANDALONE\n" + "  serial_number: camera serial number\n" +
                              "\nExample:\n" + "  " + program + " MASTER 00000000\n" + "  " + program +
                              " SLAVE 11111111\n";
    const std::string invalid = "Valid modes: MASTER, SLAVE, STANDALONE\n";
    // Cases with a wrong argument count print usage on standard output. Cases with a bad mode
    // print on standard error. Every case exits with 1.
    const std::vector<CliCase> cases = {
        {"no argument", {}, {}, 1, usage, "", ""},
        {"mode only", {}, {"MASTER"}, 1, usage, "", ""},
        {"lower-case mode", {}, {"master", "VTLCAMERA0001"}, 1, "", "Error: Invalid mode 'master'\n" + invalid, ""},
        {"unknown mode", {}, {"LEADER", "VTLCAMERA0001"}, 1, "", "Error: Invalid mode 'LEADER'\n" + invalid, ""},
        {"no camera on the bus", {"--"}, {"MASTER", "VTLCAMERA0001"}, 1, "", std::nullopt, "Error: No camera found\n"},
        {"unknown serial",
         {"--camera", "VTLCAMERA0002", "--camera", "VTLCAMERA0001", "--"},
         {"SLAVE", "VTLCAMERA0003"},
         1,
         "Available cameras:\n  - VTLCAMERA0001\n  - VTLCAMERA0002\n",
         std::nullopt,
         "Error: Camera with serial 'VTLCAMERA0003' not found\n"},
    };
    // The temporary directory is the working directory of every run, so anything the program
    // writes lands there.
    vantrel::test::TempDir dir;
    for (const CliCase& c : cases) {
        ProgramRun run;
        if (c.cameras.empty()) {
            run = runProgram(program, c.args, dir.path(""));
        } else {
            std::vector<std::string> args = c.cameras;
            args.push_back(program);
            args.insert(args.end(), c.args.begin(), c.args.end());
            // The rig's own options come first, then the program and its arguments after the "--".
            run = runProgram(VIRTUAL_RIG, args, dir.path(""));
        }
        EXPECT_EQ(run.status, c.status) << c.label << "\nstdout: " << run.out << "\nstderr: " << run.err;
        EXPECT_EQ(run.out, c.out) << c.label;
        if (c.err) {
            EXPECT_EQ(run.err, *c.err) << c.label;
        }
        // The errHas check runs for every case, including those whose whole standard error was
        // already compared.
        EXPECT_NE(run.err.find(c.errHas), std::string::npos) << c.label << "\nstderr: " << run.err;
    }
}

}  // namespace
}  // namespace vantrel::samples
