// The vantrel command on virtual cameras: the command runs as a process of
// its own and sees the cameras this test puts on the bus (it inherits the
// umockdev preload and the testbed's directory).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utils/byte_order.h"
#include "driver/file_reader/raw_fixture.h"
#include "support/fifo_drain.h"
#include "support/fx3_image_builder.h"
#include "support/program_runner.h"
#include "support/read_file.h"
#include "support/virtual_camera_testbed.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// VANTREL_PROGRAM is set by the build, naming the command the tests run.
const std::string kVantrel = VANTREL_PROGRAM;

// The sensor's time-base control register and the bits of the MASTER role.
constexpr uint32_t kTimeBaseCtrl = 0x9008;
// Bits 1, 2 and 3 give 0x2 | 0x4 | 0x8 = 0xE. The tests mask the register with it and require all
// three bits set.
constexpr uint32_t kMasterBits = (1u << 1) | (1u << 2) | (1u << 3);

// The rows of `vantrel list`'s table, each as its blank-separated cells.
std::vector<std::vector<std::string>> tableRows(const std::string& out) {
    // Cells are split by stream extraction, so any run of blanks separates them. An empty line
    // still adds an empty row, which counts toward the number of rows.
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream cells(line);
        std::vector<std::string> row;
        for (std::string cell; cells >> cell;) row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

class VantrelCameraTest : public ::testing::Test {
protected:
    // The command runs with temp_ as its working directory, so relative names in args, such as
    // "rec.raw", are read and written there.
    ProgramRun vantrel(const std::vector<std::string>& args) { return runProgram(kVantrel, args, temp_.path("")); }

    std::vector<std::string> files() const { return fileNamesIn(temp_.path("")); }

    // Waits (up to a minute) until a recording in progress, still under its
    // staged name, holds at least `bytes`: then data flows into it.
    bool waitForRecordedBytes(const std::string& name, uintmax_t bytes) const {
        // A staged recording is named "." + name + "." followed by more text; its final name
        // appears only once the recording ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string& file : files()) {
                std::error_code error;
                // The error_code overload keeps a file that vanishes between listing and sizing
                // from throwing.
                if (file.rfind("." + name + ".", 0) == 0 && fs::file_size(temp_.path(file), error) >= bytes) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // Checks a recording the camera made: its header names the camera, its
    // body is the camera's first streaming transfers (from the run's first
    // time-high word, where the stream is joined), and the events of
    // the stream slices wholly inside that run follow one another in the file
    // as the camera sent them. A transfer may end inside a slice, so the file
    // may hold a few more events at either end; and as the endpoint flush at
    // the start of streaming takes the stream's first time-high word, events
    // before the next one (at most 4096 us later) carry the time base the
    // recording starts from: the comparison begins at that word.
    void expectRecordingOf(const VirtualCamera& camera, const std::string& name, const std::string& serial) {
        const std::string path = temp_.path(name);
        std::ifstream file(path, std::ios::binary);
        EvFileInfo info;
        ASSERT_TRUE(RawFileReader::readFileHeader(file, info));
        EXPECT_EQ(info.serialNumber, serial);
        // After readFileHeader the stream sits at the end of the header, so body is the byte count
        // of everything after it.
        const uint64_t body = fs::file_size(path) - static_cast<uint64_t>(file.tellg());
        ASSERT_GT(body, 0u);

        // The flush reads in small transfers; streaming proper uses the
        // largest ones, and the recording holds them from the first on.
        const std::vector<emulator::DataTransferRecord> transfers = camera.dataTransfers();
        // The largest requested size is taken as the streaming transfer size. The flush's smaller
        // reads are thereby left out, and first is the first transfer of that size.
        uint32_t streaming = 0;
        for (const auto& transfer : transfers) streaming = std::max(streaming, transfer.requested);
        size_t first = 0;
        while (first < transfers.size() && transfers[first].requested != streaming) ++first;
        // A run joins the stream at its first time-high word, so the file may
        // begin inside the first streaming transfer, at that word.
        ASSERT_LT(first, transfers.size());
        // Transfer byte counts are summed from first until they reach the body's size. last is the
        // transfer where that happens; if none does, the body holds more bytes than the camera
        // sent.
        uint64_t bytes = 0;
        size_t last = first;
        for (; last < transfers.size(); ++last) {
            bytes += transfers[last].endByte - transfers[last].beginByte;
            if (bytes >= body) break;
        }
        ASSERT_LT(last, transfers.size()) << "the body holds more than the camera sent";
        // The join point lies in the first streaming transfer that carried data.
        size_t firstWithData = first;
        // Transfers that carried no bytes are skipped, so the size check below uses the first
        // transfer that carried data.
        while (firstWithData < last && transfers[firstWithData].endByte == transfers[firstWithData].beginByte) {
            ++firstWithData;
        }
        // skipped is how far the summed transfers exceed the body, which is the bytes the run left
        // out before its join word. With 16384-byte transfers and a 40000-byte body, three
        // transfers sum to 49152 and skipped is 9152, less than one transfer, as required.
        const uint64_t skipped = bytes - body;
        ASSERT_TRUE(skipped == 0 || skipped < transfers[firstWithData].endByte - transfers[firstWithData].beginByte)
            << "the body is not the camera's first streaming transfers (" << skipped << " bytes short)";
        const std::vector<Event2D> sent =
            camera.eventsBetween(transfers[first].beginByte + skipped, transfers[last].endByte);
        ASSERT_FALSE(sent.empty());
        // This rounds the first event's time up to the next multiple of 4096 us, strictly above
        // it: t=5000 gives 8192, and t=4096 also gives 8192.
        const uint64_t timed = ((sent.front().t >> 12) + 1) << 12;
        const auto from = std::find_if(sent.begin(), sent.end(), [&](const Event2D& e) { return e.t >= timed; });
        ASSERT_NE(from, sent.end());
        const std::vector<Event2D> recorded = readRecordingEvents(path);
        // Events are compared field by field on t, x, y and p.
        auto same = [](const Event2D& a, const Event2D& b) { return a.t == b.t && a.x == b.x && a.y == b.y && a.p == b.p; };
        // std::search requires the sent events from `from` onward to appear in the file as one
        // contiguous run, in order, while allowing extra recorded events before or after that run.
        EXPECT_NE(std::search(recorded.begin(), recorded.end(), from, sent.end(), same), recorded.end())
            << (sent.end() - from) << " events sent from t=" << from->t << " are not in the " << recorded.size()
            << " events of the file, in order";
    }

    VirtualCameraTestbed testbed_;
    TempDir temp_;
};

TEST_F(VantrelCameraTest, ListShowsEveryCameraWithItsStateAndHintsWhenThereIsNone) {
    ProgramRun none = vantrel({"list"});
    EXPECT_EQ(none.status, 0) << none.err;
    // rfind(..., 0) == 0 tests that the output starts with the hint, leaving the rest of the
    // message free.
    EXPECT_EQ(none.out.rfind("No camera found (without hardware, vantrel_virtual_camera provides virtual cameras", 0), 0u)
        << none.out;

    testbed_.addCamera("evk4", "VTL-EVK4-0001");
    // A camera given only a number shows it as eight lowercase hex digits, so 0x1A2B is listed as
    // "00001a2b"; this model also reports firmware "2.10.5".
    testbed_.addCameraWithNumber("rdk3", 0x1A2B);
    auto held = testbed_.addCamera("stratox1", "VTL-STRATO-01");
    // A camera held by another process is listed as "busy", with "-" for the serial and firmware
    // it cannot read.
    held->setHeldByOtherProcess(0, true);
    const ProgramRun listed = vantrel({"list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    std::vector<std::vector<std::string>> rows = tableRows(listed.out);
    // Four rows means the header plus one per camera; an empty line in the output would add a
    // fifth.
    ASSERT_EQ(rows.size(), 4u) << listed.out;
    EXPECT_EQ(rows[0], (std::vector<std::string>{"MODEL", "SERIAL", "FIRMWARE", "STATE"}));
    // Sorting the rows below the header keeps the check independent of the order the cameras are
    // listed in; evk4, rdk3 and stratox1 then sort as expected.
    std::sort(rows.begin() + 1, rows.end());
    EXPECT_EQ(rows[1], (std::vector<std::string>{"evk4", "VTL-EVK4-0001", "-", "free"}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"rdk3", "00001a2b", "2.10.5", "free"}));
    EXPECT_EQ(rows[3], (std::vector<std::string>{"stratox1", "-", "-", "busy"}));
}

TEST_F(VantrelCameraTest, UnknownCamerasAndUnwritableOutputsFailWithoutTouchingAnything) {
    testbed_.addCamera("evk4", "VTL-EVK4-0001");
    testbed_.addCamera("lume", "VTL-LUME-0001")->setHeldByOtherProcess(0, true);
    // image.img exists, so the commands naming it fail on the unknown camera and not on a missing
    // file.
    std::ofstream(temp_.path("image.img")) << "CY";
    // The busy camera is left out of the free list but is counted in the busy-or-inaccessible
    // total.
    const std::string unknown = "no camera with serial number 'VTL-NONE-0001'; free cameras: VTL-EVK4-0001; "
                                "1 camera(s) busy or not accessible (see 'vantrel list')";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"record", "VTL-NONE-0001", "-o", "rec.raw", "--duration", "1s"}, unknown},
        {{"config", "export", "VTL-NONE-0001", "settings.json"}, unknown},
        {{"config", "import", "VTL-NONE-0001", "image.img"}, unknown},
        {{"firmware", "VTL-NONE-0001", "image.img"}, unknown},
        {{"record", "VTL-EVK4-0001", "-o", "missing/rec.raw"}, "cannot write to missing: No such file or directory"},
        {{"record", "VTL-EVK4-0001", "-o", "rec.dat"}, "rec.dat: the name of a RAW recording must end in .raw"},
        {{"config", "export", "VTL-EVK4-0001", "missing/settings.json"}, "cannot write to missing: No such file or directory"},
        {{"config", "import", "VTL-EVK4-0001", "missing.json"}, "cannot read missing.json"},
        {{"firmware", "VTL-EVK4-0001", "missing.img"}, "no such file: missing.img"},
        {{"record", "VTL-EVK4-0001", "-o", "rec.raw", "--config", "missing.json"}, "cannot read missing.json"},
    };
    // Taken once before the loop, so every failing case must leave the directory exactly as it
    // was, with no partial or staged file left behind.
    const std::vector<std::string> before = files();
    for (const auto& [args, message] : cases) {
        const ProgramRun run = vantrel(args);
        std::string label;
        for (const std::string& a : args) label += a + " ";
        EXPECT_EQ(run.status, 1) << label << "\n" << run.err;
        // Each error is one line on standard error, prefixed with "vantrel: ", and comes with exit
        // status 1.
        EXPECT_EQ(run.err, "vantrel: " + message + "\n") << label;
        EXPECT_EQ(files(), before) << label;
    }
}

TEST_F(VantrelCameraTest, RecordsForADurationWithTheSettingsOfAConfigurationFileAndALiveStatusLine) {
    // A camera with nothing to stream: its recording is the header alone
    // (the recordings of streaming cameras are checked below).
    auto camera = testbed_.addCamera("evk4", "VTL-EVK4-0001");
    // The configuration sets only the Sync tool to MASTER; its effect is read back from the
    // register below.
    std::ofstream(temp_.path("master.json")) << R"({"Sync": {"mode": "MASTER"}})";

    // On a terminal, with the live status line.
    const ProgramRun run = runProgramOnTerminal(
        kVantrel, {"record", "VTL-EVK4-0001", "-o", "rec.raw", "--duration", "300ms", "--config", "master.json"},
        temp_.path(""));
    ASSERT_EQ(run.status, 0) << run.out;
    // A camera slow to come up (a busy machine) is announced first.
    const std::string opening = "opening camera VTL-EVK4-0001 ...\r\n";
    // The "opening camera" line is optional, so the recording line is looked for right after it
    // when it is there and at the very start otherwise. Lines end in "\r\n" on the terminal.
    const size_t begin = run.out.rfind(opening, 0) == 0 ? opening.size() : 0;
    const std::string recording = "Recording camera VTL-EVK4-0001 to rec.raw for 0.300 s (Ctrl-C stops)\r\n";
    EXPECT_EQ(run.out.compare(begin, recording.size(), recording), 0) << run.out;
    // The status line starts with "\r" so it is rewritten in place; rates and drops are zero
    // because the camera streams nothing.
    EXPECT_NE(run.out.find("\rREC 0.000 s  0.00 Mev/s  0.00 MB/s  drops 0 buffers, 0 B  queued "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("\r\nRecorded "), std::string::npos) << run.out;
    EXPECT_EQ(files(), (std::vector<std::string>{"master.json", "rec.raw"}));
    // The recording applied the --config file before streaming: all three MASTER bits are set in
    // the time-base register.
    EXPECT_EQ(camera->registers().peek(kTimeBaseCtrl) & kMasterBits, kMasterBits);
    std::ifstream file(temp_.path("rec.raw"), std::ios::binary);
    EvFileInfo info;
    ASSERT_TRUE(RawFileReader::readFileHeader(file, info));
    EXPECT_EQ(info.serialNumber, "VTL-EVK4-0001");
    // Nothing follows the header, because a camera with nothing to stream leaves an empty body.
    EXPECT_EQ(file.peek(), std::ifstream::traits_type::eof());
}

TEST_F(VantrelCameraTest, CtrlCEndsARecordingCleanly) {
    auto camera = testbed_.addCamera("evk5", "VTL-EVK5-0001");
    VirtualCameraTestbed::streamScene(*camera, emulator::SceneKind::MovingEdge, 800000, 7);
    BackgroundProgram recording(kVantrel, {"record", "VTL-EVK5-0001", "-o", "rec.raw"}, temp_.path(""));
    // Waiting for 100000 staged bytes makes sure data is flowing before SIGINT arrives, so the
    // recording being checked is not empty.
    ASSERT_TRUE(waitForRecordedBytes("rec.raw", 100000));
    recording.signal(SIGINT);
    const ProgramRun run = recording.wait();
    EXPECT_EQ(run.status, 0) << run.err;
    // Standard output and error are pipes here, and the status line is written only to a terminal.
    EXPECT_EQ(run.err, "") << "no status line into a pipe";
    EXPECT_NE(run.out.find("\nRecorded "), std::string::npos) << run.out;
    // Only the final name remains, so the staged file was renamed on Ctrl-C and not left beside
    // it.
    EXPECT_EQ(files(), std::vector<std::string>{"rec.raw"});
    expectRecordingOf(*camera, "rec.raw", "VTL-EVK5-0001");
}

TEST_F(VantrelCameraTest, ACameraLeavingTheBusEndsTheRecordingWithWhatCameBefore) {
    auto camera = testbed_.addCamera("evk4", "VTL-EVK4-0001");
    VirtualCameraTestbed::streamScene(*camera, emulator::SceneKind::MovingEdge, 800000, 3);
    BackgroundProgram recording(kVantrel, {"record", "VTL-EVK4-0001", "-o", "rec.raw"}, temp_.path(""));
    ASSERT_TRUE(waitForRecordedBytes("rec.raw", 100000));
    // Unplugging mid-recording must end the command on its own, without any signal from the test.
    testbed_.unplug(camera);
    const ProgramRun run = recording.wait();
    // Status 1 with a message naming the cause, while the partial recording is still kept under
    // its final name and holds events.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vantrel: camera VTL-EVK4-0001 stopped streaming: the camera was unplugged; what came before is in "
              "rec.raw\n");
    EXPECT_EQ(files(), std::vector<std::string>{"rec.raw"});
    EXPECT_FALSE(readRecordingEvents(temp_.path("rec.raw")).empty());
}

TEST_F(VantrelCameraTest, StallsOfTheDataEndpointAreClearedAndTheRecordingGoesOn) {
    auto camera = testbed_.addCamera("evk4", "VTL-EVK4-0001");
    VirtualCameraTestbed::streamScene(*camera, emulator::SceneKind::MovingEdge, 800000, 3);
    // Three stalls are injected while the recording runs. Each must be cleared so streaming
    // resumes and the 1.5 s recording finishes with status 0.
    camera->forceUsbFault(emulator::UsbFault::Stall, 3);
    const ProgramRun run = vantrel({"record", "VTL-EVK4-0001", "-o", "rec.raw", "--duration", "1.5s"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("\nRecorded 1."), std::string::npos) << run.out;
    // The three stalls were actually injected, so the clean result above is not just the absence
    // of faults.
    EXPECT_EQ(camera->injectedUsbFaults()[static_cast<std::size_t>(emulator::UsbFault::Stall)], 3u);
    expectRecordingOf(*camera, "rec.raw", "VTL-EVK4-0001");
}

TEST_F(VantrelCameraTest, AStallThatCannotBeClearedEndsTheRecordingAndSaysSo) {
    auto camera = testbed_.addCamera("evk4", "VTL-EVK4-0001");
    VirtualCameraTestbed::streamScene(*camera, emulator::SceneKind::MovingEdge, 800000, 3);
    BackgroundProgram recording(kVantrel, {"record", "VTL-EVK4-0001", "-o", "rec.raw"}, temp_.path(""));
    ASSERT_TRUE(waitForRecordedBytes("rec.raw", 100000));
    // With halt clearing refused, the stall forced on the data endpoint cannot be undone, and the
    // recording must stop and say why.
    camera->refuseHaltClearing(true);
    camera->stallEndpoint(emulator::kDataEndpoint);
    const ProgramRun run = recording.wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "vantrel: camera VTL-EVK4-0001 stopped streaming: the data endpoint stalled and the stall could not be "
              "cleared (LIBUSB_ERROR_OTHER); what came before is in rec.raw\n");
    EXPECT_EQ(files(), std::vector<std::string>{"rec.raw"});
    EXPECT_FALSE(readRecordingEvents(temp_.path("rec.raw")).empty());
}

TEST_F(VantrelCameraTest, ConfigurationsExportAndImport) {
    auto camera = testbed_.addCamera("evk4", "VTL-EVK4-0001");
    const ProgramRun exported = vantrel({"config", "export", "VTL-EVK4-0001", "settings.json"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(exported.out, "Wrote the tool settings of camera VTL-EVK4-0001 to settings.json\n");
    nlohmann::json settings = nlohmann::json::parse(readFile(temp_.path("settings.json")));
    // The export holds every one of these tools, and a camera left at its defaults exports Sync
    // mode "STANDALONE".
    for (const char* tool : {"Biases", "ROI", "Sync", "TriggerIn", "AntiFlicker", "EventTrailFilter", "EventRateControl"})
        EXPECT_TRUE(settings.contains(tool)) << tool;
    EXPECT_EQ(settings["Sync"]["mode"], "STANDALONE");

    // One tool is enough to see it applied (each parameter is a round of register writes).
    std::ofstream(temp_.path("master.json")) << R"({"Sync": {"mode": "MASTER"}})";
    const ProgramRun imported = vantrel({"config", "import", "VTL-EVK4-0001", "master.json"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "Applied master.json to camera VTL-EVK4-0001\n");
    EXPECT_EQ(camera->registers().peek(kTimeBaseCtrl) & kMasterBits, kMasterBits);

    // Each value not applied is named; with nothing applied the status is 1.
    std::ofstream(temp_.path("refused.json")) << R"({"Rio": {"x": 1}, "Sync": {"mode": "SIDEWAYS"}})";
    const ProgramRun refused = vantrel({"config", "import", "VTL-EVK4-0001", "refused.json"});
    // An unknown tool and a refused value are each named on standard error; with nothing applied,
    // standard output stays empty and the status is 1.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err,
              "vantrel: not applied: Rio: no tool of that name\n"
              "vantrel: not applied: Sync.mode = \"SIDEWAYS\": refused by the tool\n"
              "vantrel: nothing of refused.json was applied to camera VTL-EVK4-0001\n");
    std::ofstream(temp_.path("partly.json")) << R"({"Sync": {"mode": "STANDALONE", "speed": 3}})";
    const ProgramRun partly = vantrel({"config", "import", "VTL-EVK4-0001", "partly.json"});
    EXPECT_EQ(partly.status, 0) << partly.err;
    // When some settings apply, the status is 0, the summary counts the applied ones out of all of
    // them, and each setting not applied is still named on standard error.
    EXPECT_EQ(partly.out, "Applied partly.json to camera VTL-EVK4-0001 (1 of 2 settings)\n");
    EXPECT_EQ(partly.err, "vantrel: not applied: Sync.speed = 3: the tool has no such parameter\n");

    std::ofstream(temp_.path("truncated.json")) << R"({"Sync": {"mode": )";
    const ProgramRun truncated = vantrel({"config", "import", "VTL-EVK4-0001", "truncated.json"});
    EXPECT_EQ(truncated.status, 1);
    // A truncated document fails as a whole. The message starts with the JSON library's parse
    // error, and the count of newlines shows it is one line.
    EXPECT_EQ(truncated.err.rfind("vantrel: cannot apply truncated.json: [json.exception.parse_error", 0), 0u)
        << truncated.err;
    EXPECT_EQ(std::count(truncated.err.begin(), truncated.err.end(), '\n'), 1) << truncated.err;
}

TEST_F(VantrelCameraTest, ConfigExportStreamsIntoAFifoOrStandardOutputAndRecordRefusesThem) {
    testbed_.addCamera("evk4", "VTL-EVK4-0001");
    const std::string fifo = temp_.path("settings.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The drain reads the FIFO while the export runs, since opening a FIFO for writing blocks
    // until a reader opens it.
    FifoDrain drain(fifo);
    const ProgramRun exported = vantrel({"config", "export", "VTL-EVK4-0001", "settings.fifo"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_EQ(nlohmann::json::parse(drain.finish())["Sync"]["mode"], "STANDALONE");

    // Standard output holds the document alone; the summary goes to standard error.
    const ProgramRun toStdout = vantrel({"config", "export", "VTL-EVK4-0001", "/dev/stdout"});
    ASSERT_EQ(toStdout.status, 0) << toStdout.err;
    EXPECT_EQ(nlohmann::json::parse(toStdout.out)["Sync"]["mode"], "STANDALONE");
    // With /dev/stdout as the target, standard output holds only the JSON document and the summary
    // line moves to standard error.
    EXPECT_EQ(toStdout.err, "Wrote the tool settings of camera VTL-EVK4-0001 to /dev/stdout\n");

    ASSERT_EQ(mkfifo(temp_.path("rec.raw").c_str(), 0600), 0);
    const ProgramRun record = vantrel({"record", "VTL-EVK4-0001", "-o", "rec.raw", "--duration", "1s"});
    EXPECT_EQ(record.status, 1);
    // record refuses a FIFO as its output, which must be a regular file.
    EXPECT_EQ(record.err, "vantrel: cannot write rec.raw: it is a FIFO, and this output must be a regular file\n");
    struct stat status {};
    // lstat confirms neither FIFO was replaced by a regular file, neither by the export nor by the
    // refused recording.
    for (const std::string& path : {fifo, temp_.path("rec.raw")}) {
        ASSERT_EQ(lstat(path.c_str(), &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode)) << path << " is still a FIFO";
    }
}

TEST_F(VantrelCameraTest, FirmwareIsWrittenVerifiedAndShownWithProgressOnATerminal) {
    auto camera = testbed_.addCamera("rdk3", "VTL-RDK3-0001");
    const std::vector<uint8_t> image = fx3Image(70000, 11);
    writeFileBytes(temp_.path("image.img"), image);

    const ProgramRun run = runProgramOnTerminal(kVantrel, {"firmware", "VTL-RDK3-0001", "image.img", "--verify"},
                                                temp_.path(""));
    EXPECT_EQ(run.status, 0) << run.out;
    // The 70000-byte image is reported as "70.0 kB", counting 1000 bytes to the kB.
    EXPECT_NE(run.out.find("Camera VTL-RDK3-0001: firmware 2.10.5; writing image.img (70.0 kB)"), std::string::npos)
        << run.out;
    // Each stage, erase, write and verify, must reach a full 30-character bar at 100%.
    for (const char* stage : {"erasing   [", "writing   [", "verifying ["}) {
        EXPECT_NE(run.out.find(stage + std::string("##############################] 100%")), std::string::npos)
            << stage << "\n" << run.out;
    }
    EXPECT_NE(run.out.find("Firmware written and verified; camera VTL-RDK3-0001 restarts with it."), std::string::npos);
    // The flash holds the image byte for byte, the erase covered two sectors, and the camera was
    // reset once to start the new firmware.
    EXPECT_EQ(camera->flashContents(0, image.size()), image);
    EXPECT_EQ(camera->flashErasedSectors(), 2u);
    EXPECT_EQ(camera->resets(), 1u);
}

TEST_F(VantrelCameraTest, AFirmwareImageThatIsNotOneIsRefusedBeforeTheFlashIsTouched) {
    auto camera = testbed_.addCamera("rdk3", "VTL-RDK3-0001");
    std::vector<uint8_t> badMagic = fx3Image(5000);
    // Byte 1 is the second byte of the magic, so the image no longer starts with "CY".
    badMagic[1] = 'Z';
    std::vector<uint8_t> badChecksum = fx3Image(5000);
    const uint32_t checksum = readLe32(&badChecksum[badChecksum.size() - 4]);
    // The checksum is the image's last 32-bit little-endian word; flipping its top bit makes it
    // disagree with the data while the rest of the image stays intact.
    writeLe32(&badChecksum[badChecksum.size() - 4], checksum ^ 0x80000000);
    char checksumReason[96];
    std::snprintf(checksumReason, sizeof checksumReason,
                  "Checksum 0x%08x does not match 0x%08x, the sum of the image's data words", checksum ^ 0x80000000,
                  checksum);
    std::vector<uint8_t> half = fx3Image(5000);
    // Cutting the image in half leaves its first section, which starts at offset 0x4, running past
    // the new end.
    half.resize(2500);
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {badMagic, "Bad magic (expected 'CY')"},
        {badChecksum, checksumReason},
        {half, "Section 1 at offset 0x4 runs past the end of the image (4976 bytes, 2488 left)"},
    };
    for (const auto& [image, reason] : cases) {
        SCOPED_TRACE(reason);
        writeFileBytes(temp_.path("bad.img"), image);
        const ProgramRun run = vantrel({"firmware", "VTL-RDK3-0001", "bad.img"});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "vantrel: firmware upgrade of camera VTL-RDK3-0001 failed: " + reason + "\n");
    }
    // No sector was erased and no reset happened across all three cases, so each image is refused
    // before the flash is touched.
    EXPECT_EQ(camera->flashErasedSectors(), 0u);
    EXPECT_EQ(camera->resets(), 0u);
}

}  // namespace
}  // namespace vantrel::test
