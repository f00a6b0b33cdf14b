// The vantrel command on recordings made with the EVT 3.0 encoder, run as a
// user runs it: help and usage errors, the bad inputs a user gives, and what
// info, stats, cut, export and index produce.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/file_reader/bookmark_index.h"
#include "driver/file_reader/raw_fixture.h"
#include "support/fifo_drain.h"
#include "support/not_a_recording.h"
#include "support/file_size_limit.h"
#include "support/program_runner.h"
#include "support/read_file.h"
#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/base/utils/common_utils.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Runs the vantrel program as a child process in a temporary directory of each test's own and
// checks its exit status, standard output, standard error and the files it leaves there. One
// recording is generated per suite from an emulated moving-edge scene and decoded once into
// reference events and triggers, the truth that info, stats, cut and export results are compared
// with. Before each test the fixture writes the same inputs: that recording, two text files, a
// malformed header and a recording with no body. Usage errors are expected to exit with 2, bad
// inputs and refused outputs with 1, each as a single line starting "vantrel: ".
const std::string kVantrel = VANTREL_PROGRAM;
// The fixture's header start and first event time: relative times given to the program, such as
// "50ms", are offsets from here, so "50ms" means kStart + 50000.
constexpr uint64_t kStart = 1000000;
// Ranges that run to the end of the recording use kEnd + 1 as their exclusive bound, so that an
// event stamped exactly kEnd is still expected.
constexpr uint64_t kEnd = 1300000;  // 300 ms of recording

// Events of [from, to) of a reference, as the range of a cut or export.
std::vector<Event2D> eventsBetween(const std::vector<Event2D>& events, uint64_t from, uint64_t to) {
    // Half-open, matching the program's ranges: with from = 1000000 and to = 1100000, an event at
    // 1100000 is left out while one at 1000000 is kept.
    std::vector<Event2D> inside;
    for (const Event2D& e : events)
        if (e.t >= from && e.t < to) inside.push_back(e);
    return inside;
}

// Reads the CSV an export writes back into events, for comparison with the reference.
std::vector<Event2D> parseCsv(const std::string& text) {
    std::vector<Event2D> events;
    std::istringstream lines(text);
    std::string line;
    // The first line is the column header and is skipped whatever it holds.
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
        unsigned long long t = 0;
        unsigned x = 0, y = 0, p = 0;
        // Parsing stops at the first line that is not four unsigned numbers, so a trailing summary
        // or a truncated line ends the list instead of failing.
        if (std::sscanf(line.c_str(), "%llu,%u,%u,%u", &t, &x, &y, &p) != 4) break;
        // Coordinates are narrowed to 16 bits and polarity to 8, the widths of Event2D's fields as
        // filled here.
        events.push_back({t, uint16_t(x), uint16_t(y), uint8_t(p)});
    }
    return events;
}

// Gives each test a fresh temporary directory holding the suite's recording and the bad inputs,
// and runs vantrel with that directory as its working directory.
class VantrelRecordingTest : public ::testing::Test {
protected:
    // Built once for the whole suite because generating and decoding the scene is the costly part;
    // the triggers come from triggerPeriodUs, which the info and stats tests count.
    static void SetUpTestSuite() {
        emulator::SceneOptions scene;
        scene.kind = emulator::SceneKind::MovingEdge;
        scene.seed = 5;
        scene.eventRate = 200000;
        scene.triggerPeriodUs = 4000;
        // The last argument sets the header's start timestamp to kStart, the same origin the
        // reference is decoded with.
        fixture_ = new RawFixture(sceneFixture("cli", scene, kStart, kEnd, kStart));
        // Set after generation so info and stats can be checked for this exact serial.
        fixture_->info.serialNumber = "VTL-CLI-0001";
        // The reference is decoded from the same body bytes the tests write to disk, so a mismatch
        // points at the program rather than the fixture.
        reference_ = new DecodedBody(decodeBody(fixture_->body, kStart));
    }
    static void TearDownTestSuite() {
        delete fixture_;
        delete reference_;
    }

    void SetUp() override {
        // Rewritten before every test because several tests build rec.vtlidx or write outputs
        // beside it; each test starts with no index.
        writeRawFile(temp_.path("rec.raw"), fixture_->info, fixture_->body);
        std::ofstream(temp_.path("notes.txt")) << "not a recording\n";
        // A .raw name with text inside, so the RAW header check is tested apart from the
        // extension.
        std::ofstream(temp_.path("notes.raw")) << "not a recording either\n";
        // A header whose start_timestamp is not a number; the bad-inputs test expects exactly that
        // complaint when it is exported.
        std::ofstream(temp_.path("malformed.raw")) << "% evt 3.0\n% format EVT3;height=720;width=1280\n"
                                                      "% start_timestamp soon\n% end\n";
        // The same header as the real recording with an empty body, so info can still report the
        // serial while counting no events.
        EvFileInfo empty = fixture_->info;
        writeRawFile(temp_.path("empty.raw"), empty, {});
    }

    // Relative names in args resolve inside the test's directory because it is the working
    // directory of the run.
    ProgramRun vantrel(const std::vector<std::string>& args) { return runProgram(kVantrel, args, temp_.path("")); }

    // The directory listing before and after a command is how the tests prove that nothing was
    // written or left behind.
    std::vector<std::string> files() const { return fileNamesIn(temp_.path("")); }

    // Reference events in body order, decoded from the suite's recording.
    static const std::vector<Event2D>& events() { return reference_->events; }

    // Owned by the suite: allocated in SetUpTestSuite and deleted in TearDownTestSuite, null
    // between suites.
    static RawFixture* fixture_;
    static DecodedBody* reference_;
    // Constructed per test, since gtest builds a new fixture object for each test.
    TempDir temp_;
};

RawFixture* VantrelRecordingTest::fixture_ = nullptr;
DecodedBody* VantrelRecordingTest::reference_ = nullptr;

TEST_F(VantrelRecordingTest, HelpOnTheCommandAndOnEverySubcommand) {
    // Every subcommand's help is asked for, with both --help and -h spellings among them.
    const std::vector<std::vector<std::string>> asks = {
        {"--help"},           {"-h"},
        {"list", "--help"},   {"info", "--help"},
        {"stats", "-h"},      {"record", "--help"},
        {"cut", "--help"},    {"export", "--help"},
        {"index", "--help"},  {"config", "--help"},
        {"config", "export", "--help"}, {"config", "import", "--help"},
        {"firmware", "--help"},
    };
    for (const auto& args : asks) {
        const ProgramRun run = vantrel(args);
        // The word before the flag names what was asked about: "export" for config export --help,
        // and "vantrel" for a lone --help or -h.
        const std::string label = args.size() > 1 ? args[args.size() - 2] : "vantrel";
        EXPECT_EQ(run.status, 0) << label;
        EXPECT_NE(run.out.find("Usage: "), std::string::npos) << label << ":\n" << run.out;
        EXPECT_EQ(run.err, "") << label;
        if (args.size() > 1) {
            // The help of a subcommand has to mention that subcommand by name.
            EXPECT_NE(run.out.find(label), std::string::npos) << label;
        }
    }
    const ProgramRun top = vantrel({"--help"});
    for (const char* command : {"list", "info", "stats", "record", "cut", "export", "index", "config", "firmware"}) {
        // The top-level help lists each command on its own indented line: two spaces, the name,
        // then a space before its description.
        EXPECT_NE(top.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    }
    const ProgramRun version = vantrel({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version line is matched exactly, trailing newline included.
    EXPECT_EQ(version.out, "vantrel 1.0.1\n");
}

TEST_F(VantrelRecordingTest, UsageErrorsExitWithStatus2) {
    // Each case pairs an argument list with a fragment its single error line must contain.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "A subcommand is required"},
        {{"info"}, "FILE is required"},
        {{"info", "rec.raw", "--bogus"}, "--bogus"},
        {{"cut", "rec.raw", "--from", "5x", "-o", "out.raw"}, "'5x' is not a time"},
        {{"cut", "rec.raw", "--from", "1.5", "-o", "out.raw"}, "'1.5' is not a time"},
        {{"cut", "rec.raw", "--to", "@", "-o", "out.raw"}, "'@' is not a time"},
        {{"export", "rec.raw", "-o", "x.csv", "--to", "@1.5x"}, "'@1.5x' is not a time"},
        {{"export", "rec.raw"}, "export needs a format: -f csv, npy or hdf5, or an output named *.csv, *.npy or *.h5"},
        {{"export", "rec.raw", "-f", "parquet"}, "'parquet' is not a format: csv, npy or hdf5"},
        {{"export", "rec.raw", "--to", "csv"}, "'csv' is a format, and --to takes the end of the range: use -f csv"},
        {{"export", "rec.raw", "-f", "npy", "--to", "hdf5"}, "use -f hdf5"},
        {{"export", "rec.raw", "--to", "parquet", "-o", "x.csv"}, "'parquet' is not a time: give a time after the recording's start"},
        {{"export", "rec.raw", "-f", "npy", "-o", "x.h5"}, "-f npy and the output x.h5 (hdf5) name different formats"},
        {{"export", "rec.raw", "--format", "csv", "-o", "x.HDF5"}, "-f csv and the output x.HDF5 (hdf5)"},
        {{"export", "rec.raw", "-o", "events.dat"}, "the output events.dat has no extension of a format"},
        {{"export", "rec.raw", "-o", "out.h5/events"}, "has no extension of a format"},
        {{"export", "rec.raw", "-o", "x.csv", "--to", "1s", "--to", "2s"}, "--to"},
        {{"record", "VTL-CAM-0001"}, "--output is required"},
        {{"record", "VTL-CAM-0001", "-o", "a.raw", "--duration", "soon"}, "'soon' is not a time"},
        {{"config"}, "A subcommand is required"},
        {{"config", "export", "VTL-CAM-0001"}, "FILE is required"},
        {{"firmware", "VTL-CAM-0001"}, "IMAGE is required"},
    };
    // Words that can name a subcommand, import included for config import; they are used to
    // rebuild which help the error should point to.
    const std::set<std::string> subcommands = {"list",  "info",   "stats",  "record",  "cut",
                                               "export", "index", "config", "import", "firmware"};
    // Taken once before all cases: no usage error may create a file, not even an index.
    const std::vector<std::string> before = files();
    for (const auto& [args, message] : cases) {
        const ProgramRun run = vantrel(args);
        std::string label;
        for (const std::string& a : args) label += a + " ";
        // The error points at the help of the subcommand it was given to.
        std::string command = "vantrel";
        // Collects the leading words that are subcommands: {"cut", "rec.raw", ...} gives "vantrel
        // cut", {"config", "export", "VTL-CAM-0001"} gives "vantrel config export", and an empty
        // list leaves "vantrel".
        for (size_t i = 0; i < args.size() && subcommands.count(args[i]) != 0; ++i) command += " " + args[i];
        EXPECT_EQ(run.status, 2) << label << "\n" << run.err;
        // rfind at position 0 tests for a prefix without scanning the rest of the text.
        EXPECT_EQ(run.err.rfind("vantrel: ", 0), 0u) << label << "\n" << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << label << "\n" << run.err;
        const std::string ending = "; see '" + command + " --help'\n";
        // The size guard keeps the suffix comparison in bounds and also requires some message
        // before the pointer to the help.
        EXPECT_TRUE(run.err.size() > ending.size() && run.err.compare(run.err.size() - ending.size(), ending.size(), ending) == 0)
            << label << "\n" << run.err;
        // Exactly one newline: the whole error is a single line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << label << "\n" << run.err;
        EXPECT_EQ(run.out, "") << label;
    }
    EXPECT_EQ(files(), before) << "a usage error writes nothing";
}

TEST_F(VantrelRecordingTest, BadInputsFailWithOneLineAndLeaveNothingBehind) {
    // Indexed first: opening a recording may build its index, which is not a leftover.
    ASSERT_EQ(vantrel({"index", "rec.raw"}).status, 0);
    // Running info on empty.raw builds empty.vtlidx, so the before listing already holds both
    // indexes and any later file is a leftover.
    ASSERT_EQ(vantrel({"info", "empty.raw"}).status, 0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"info", "missing.raw"}, "missing.raw: no such file"},
        {{"stats", "missing.raw"}, "missing.raw: no such file"},
        {{"index", "missing.raw"}, "missing.raw: no such file"},
        {{"info", "notes.txt"}, "notes.txt: not an event recording (no RAW header)"},
        {{"stats", "notes.raw"}, "notes.raw: not an event recording (no RAW header)"},
        {{"export", "malformed.raw", "-f", "csv"}, "malformed.raw: RAW header start_timestamp 'soon' is not a number"},
        {{"index", "notes.txt"}, "notes.txt: not an event recording (no RAW header)"},
        {{"cut", "empty.raw", "-o", "out.raw"}, "empty.raw holds no events"},
        {{"info", "."}, ".: is a directory, not a regular file"},
        {{"cut", "rec.raw", "--from", "200ms", "--to", "100ms", "-o", "out.raw"},
         "inverted range: --from 0.200 s is after --to 0.100 s"},
        {{"export", "rec.raw", "-f", "csv", "--from", "50ms", "--to", "50ms"}, "is empty"},
        {{"export", "rec.raw", "-f", "hdf5", "--from", "1s"}, "the range starts at 1.000 s, but the recording lasts"},
        {{"export", "rec.raw", "-f", "csv", "--from", "@2s"},
         "the range starts at @2000000 us, but the recording ends at @"},
        {{"cut", "rec.raw", "--to", "@999999", "-o", "out.raw"}, "is empty (the recording starts at @1000000 us)"},
        {{"cut", "rec.raw", "--to", "1ms", "-o", "missing/out.raw"}, "cannot write to missing: No such file or directory"},
        {{"export", "rec.raw", "-f", "npy", "-o", "missing/out.npy"}, "cannot write to missing"},
        {{"cut", "rec.raw", "-o", "rec.raw"}, "the output must be neither rec.raw nor its index"},
        {{"export", "rec.raw", "-f", "csv", "-o", "rec.vtlidx"}, "the output must be neither rec.raw nor its index"},
        {{"cut", "rec.raw", "-o", "out.csv"}, "out.csv: the name of a RAW recording must end in .raw"},
    };
    const std::vector<std::string> before = files();
    // Pins the starting state, so a command that writes nothing but also deletes nothing is what
    // the per-case comparison confirms.
    ASSERT_EQ(before, (std::vector<std::string>{"empty.raw", "empty.vtlidx", "malformed.raw", "notes.raw", "notes.txt",
                                                 "rec.raw", "rec.vtlidx"}));
    // Kept to prove that failing commands on rec.raw never rewrite its index either.
    const std::string indexBefore = readFile(temp_.path("rec.vtlidx"));
    for (const auto& [args, message] : cases) {
        const ProgramRun run = vantrel(args);
        std::string label;
        for (const std::string& a : args) label += a + " ";
        EXPECT_EQ(run.status, 1) << label << "\n" << run.err;
        EXPECT_EQ(run.err.rfind("vantrel: ", 0), 0u) << label << "\n" << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << label << ": one line\n" << run.err;
        EXPECT_NE(run.err.find(message), std::string::npos) << label << "\n" << run.err;
        // Compared after each case, so the first command that leaves a file is named in the
        // failure.
        EXPECT_EQ(files(), before) << label << ": nothing written";
    }
    EXPECT_EQ(readFile(temp_.path("rec.vtlidx")), indexBefore);
}

// Every command that reads a recording gives the reader's reason for a file
// that is not one, the same text the library, Python and the viewers give.
TEST_F(VantrelRecordingTest, FilesThatAreNotRecordingsGiveTheReadersReason) {
    // The set of bad files and their expected reasons comes from the shared support code, the same
    // list other readers are tested with.
    writeNotARecordings(temp_.path(""));
    for (const NotARecording& bad : notARecordings()) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"info", bad.name}, {"stats", bad.name}, {"index", bad.name},
              {"export", bad.name, "-f", "csv"}}) {
            const ProgramRun run = vantrel(args);
            EXPECT_EQ(run.status, 1) << args[0] << " " << bad.name << "\n" << run.err;
            // The whole error is matched: prefix, file name, the reader's cause and a single
            // newline.
            EXPECT_EQ(run.err, "vantrel: " + bad.name + ": " + bad.cause + "\n") << args[0];
        }
    }
}

// The value of a "Name   value" line of info's output.
std::string field(const std::string& out, const std::string& name) {
    // Finds the first line that starts with the name followed by a space and returns what follows
    // the run of spaces: "Format   EVT 3.0, 1280 x 720" gives "EVT 3.0, 1280 x 720".
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(name + " ", 0) == 0) {
            const size_t value = line.find_first_not_of(' ', name.size());
            // A name followed only by spaces yields an empty value.
            return value == std::string::npos ? "" : line.substr(value);
        }
    }
    // A missing field returns a marker naming it, so a failed expectation shows which line info
    // lacked instead of an empty string.
    return "(no " + name + ")";
}

TEST_F(VantrelRecordingTest, InfoDescribesTheRecordingAndItsIndex) {
    // The first info on a fresh directory builds the index, which it reports as built.
    const ProgramRun first = vantrel({"info", "rec.raw"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(field(first.out, "Format"), "EVT 3.0, 1280 x 720");
    EXPECT_EQ(field(first.out, "Camera serial"), "VTL-CLI-0001");
    EXPECT_EQ(field(first.out, "Header start"), "1000000 us");
    EXPECT_EQ(field(first.out, "Events"), std::to_string(events().size()));
    EXPECT_EQ(field(first.out, "Triggers"), std::to_string(reference_->triggers.size()));
    // Guards the Triggers check: with no triggers in the fixture, a count of zero would pass
    // vacuously.
    EXPECT_GT(reference_->triggers.size(), 100u) << "the fixture has triggers to count";
    EXPECT_EQ(field(first.out, "Index"), "rec.vtlidx: built");

    const ProgramRun again = vantrel({"info", "rec.raw"});
    // A second info finds the index it built and reports it valid instead of building again.
    EXPECT_EQ(field(again.out, "Index"), "rec.vtlidx: valid");
    const uint64_t start = std::stoull(field(again.out, "Start"));
    const uint64_t end = std::stoull(field(again.out, "End"));
    // The reported span must enclose every reference event: Start at or before the first, End past
    // the last.
    EXPECT_LE(start, events().front().t);
    EXPECT_GT(end, events().back().t);
    char duration[32];
    // Recomputes the shown duration as seconds with three decimals truncated: end - start = 300001
    // us gives 0 and 300, printed "0.300 s".
    std::snprintf(duration, sizeof duration, "%llu.%03llu s", (unsigned long long)((end - start) / 1000000),
                  (unsigned long long)((end - start) / 1000 % 1000));
    EXPECT_EQ(field(again.out, "Duration"), duration);

    const ProgramRun empty = vantrel({"info", "empty.raw"});
    EXPECT_EQ(empty.status, 0) << empty.err;
    // An empty recording is reported with a count of zero and a reason, not as an error.
    EXPECT_EQ(field(empty.out, "Events"), "0 (the recording holds no events)");
    EXPECT_EQ(field(empty.out, "Camera serial"), "VTL-CLI-0001");
}

TEST_F(VantrelRecordingTest, CutKeepsTheRecordingsDateAndInfoShowsItToTheMicrosecond) {
    // A time with non-zero microseconds, so the check of the last seven characters proves they
    // survive into the header and back out.
    const auto recorded = std::chrono::system_clock::time_point(std::chrono::microseconds(1721046600'682389));
    {
        std::ofstream file(temp_.path("dated.raw"), std::ios::binary);
        // Written by hand instead of with writeRawFile so the header carries this exact recording
        // time.
        file << generateEvFileHeader(fixture_->info, recorded);
        file.write(reinterpret_cast<const char*>(fixture_->body.data()),
                   static_cast<std::streamsize>(fixture_->body.size()));
    }
    const std::string shown = timePointToString(recorded);
    // The helper's rendering must keep the microseconds, or the later comparisons could not tell a
    // truncated date from a kept one.
    ASSERT_EQ(shown.substr(shown.size() - 7), ".682389");
    EXPECT_EQ(field(vantrel({"info", "dated.raw"}).out, "Recorded on"), shown);

    const ProgramRun cut = vantrel({"cut", "dated.raw", "--from", "50ms", "--to", "100ms", "-o", "part.raw"});
    ASSERT_EQ(cut.status, 0) << cut.err;
    // The cut's output header keeps the source's recording date, not the time of the cut.
    EXPECT_EQ(field(vantrel({"info", "part.raw"}).out, "Recorded on"), shown);
}

TEST_F(VantrelRecordingTest, StatsCountsEventsAndTriggersWithoutAnIndex) {
    const ProgramRun run = vantrel({"stats", "rec.raw"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The counts stats prints must equal the reference's events and triggers exactly.
    EXPECT_NE(run.out.find("Events        " + std::to_string(events().size()) + " pixel events, " +
                           std::to_string(reference_->triggers.size()) + " trigger events\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("File          rec.raw (camera VTL-CLI-0001, 1280x720, start 1000000 us)\n"),
              std::string::npos)
        << run.out;
    // The speed itself varies by machine, so only its label is checked.
    EXPECT_NE(run.out.find("Decode speed  "), std::string::npos);
    // Stats decodes the whole body without building or leaving an index.
    EXPECT_FALSE(fs::exists(temp_.path("rec.vtlidx")));
}

TEST_F(VantrelRecordingTest, CutWritesExactlyTheEventsOfTheRange) {
    struct Case {
        std::vector<std::string> range;
        uint64_t from;
        uint64_t to;
    };
    // Each case gives the range arguments and the absolute bounds the output must hold; the forms
    // are relative times in s, ms or us and absolute times after @.
    const std::vector<Case> cases = {
        {{"--from", "0", "--to", "100ms"}, kStart, kStart + 100000},
        {{"--from", "50ms", "--to", "150.5ms"}, kStart + 50000, kStart + 150500},
        {{"--from", "250001us"}, kStart + 250001, kEnd + 1},
        {{"--to", "10s"}, kStart, kEnd + 1},
        // The recording's own timestamps after @ name the same instants.
        {{"--from", "@1050000", "--to", "@1.1505s"}, kStart + 50000, kStart + 150500},
        {{"--from", "@1250001us"}, kStart + 250001, kEnd + 1},
        {{"--from", "@0", "--to", "@1100ms"}, kStart, kStart + 100000},  // cut at the start
        {{"--from", "@1.05s", "--to", "150.5ms"}, kStart + 50000, kStart + 150500},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"cut", "rec.raw", "-o", "part.raw"};
        args.insert(args.end(), c.range.begin(), c.range.end());
        const ProgramRun run = vantrel(args);
        // c.range[1] is the first value given, enough to tell the cases apart in a failure.
        ASSERT_EQ(run.status, 0) << c.range[1] << "\n" << run.err;
        EXPECT_NE(run.out.find("Wrote part.raw: "), std::string::npos);
        const std::vector<Event2D> expected = eventsBetween(events(), c.from, c.to);
        // A range with no reference events would make the comparison below prove nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(sameEvents(expected, readRecordingEvents(temp_.path("part.raw")))) << c.range[1];
    }
}

TEST_F(VantrelRecordingTest, ExportedFormatsHoldTheRangeAndReadBackInTheirLoaders) {
    // The range used by every export: 20 ms to 120.5 ms after the start.
    const uint64_t from = kStart + 20000;
    const uint64_t to = kStart + 120500;
    // The format named with -f or --format, or told by the output's extension alone.
    const std::vector<std::vector<std::string>> exports = {
        {"export", "rec.raw", "-f", "csv", "--from", "20ms", "--to", "120.5ms", "-o", "range.csv"},
        {"export", "rec.raw", "--from", "20ms", "--to", "120.5ms", "--format", "npy", "-o", "range.npy"},
        {"export", "rec.raw", "--from", "20000", "--to", "120500us", "-o", "range.h5"},
        {"export", "rec.raw", "--from", "20ms", "--to", "120.5ms", "-o", "range.HDF5"},
    };
    for (const auto& args : exports) {
        const ProgramRun run = vantrel(args);
        ASSERT_EQ(run.status, 0) << args.back() << "\n" << run.err;
        const std::vector<Event2D> expected = eventsBetween(events(), from, to);
        // The summary shows the range in seconds truncated to milliseconds, so 120.5 ms appears as
        // 0.120 s.
        EXPECT_NE(run.out.find("Wrote " + std::to_string(expected.size()) + " events (0.020 s to 0.120 s of rec.raw) to " +
                               args.back()),
                  std::string::npos)
            << run.out;
    }
    EXPECT_TRUE(sameEvents(eventsBetween(events(), from, to), parseCsv(readFile(temp_.path("range.csv")))));
    // HDF5 files open with a fixed eight-byte signature; finding it shows the .HDF5 output is
    // HDF5, not CSV under another name.
    EXPECT_EQ(readFile(temp_.path("range.HDF5")).substr(0, 8), std::string("\x89HDF\r\n\x1a\n", 8))
        << ".hdf5 names the same format as .h5";

    // The HDF5 file carries the recording's header as attributes (its geometry
    // is the sensor's, 1280 x 720), the date as ISO 8601 writes it.
    std::string date = field(vantrel({"info", "rec.raw"}).out, "Recorded on");
    // The shown date is 26 characters, with a space between date and time at index 10; putting a
    // 'T' there gives the ISO 8601 form the script is given.
    ASSERT_EQ(date.size(), 26u) << date;
    date[10] = 'T';
    // An outside Python script reads back the CSV, NPY and HDF5 outputs and checks them against
    // the range start, the range length (to - from, 100500 us), the sensor size, serial and date.
    const ProgramRun check = runProgram(
        PYTHON_EXECUTABLE, {CHECK_EXPORTS_SCRIPT, temp_.path("range.csv"), temp_.path("range.npy"),
                            temp_.path("range.h5"), std::to_string(from), std::to_string(to - from),
                            "1280", "720", fixture_->info.serialNumber, date});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    EXPECT_NE(check.out.find("exports agree: " + std::to_string(eventsBetween(events(), from, to).size()) +
                             " events, 101 milliseconds"),
              std::string::npos)
        << check.out << check.err;
}

// The body with its `n`th time-high word (from 0) lowered by one: the events
// up to the next one are 4096 us earlier, as after a bit flip.
std::vector<uint8_t> withTimeHighLowered(std::vector<uint8_t> body, int n) {
    // Walks the body as little-endian 16-bit words; a trailing odd byte is never read.
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
        const uint16_t word = static_cast<uint16_t>(body[i] | (body[i + 1] << 8));
        // A word counts when its top four bits equal 0x8, the kind of word the comment above calls
        // a time high; n is decremented on each such word so the nth one, counted from 0, is the
        // one changed.
        if ((word >> 12) == 0x8 && n-- == 0) {
            // Only the changed word differs; the words that follow are untouched, so decoding puts
            // the events after it 4096 us earlier until the next time high.
            const uint16_t lowered = static_cast<uint16_t>(word - 1);
            body[i] = static_cast<uint8_t>(lowered & 0xFF);
            body[i + 1] = static_cast<uint8_t>(lowered >> 8);
            break;
        }
    }
    // A body with fewer than n + 1 such words comes back unchanged.
    return body;
}

// Exports that must stay small whatever the recording's time span: run with
// 1 GiB of address space, they hold every event once, in file order.
TEST_F(VantrelRecordingTest, ExportsOfDamagedClocksHoldEveryEventInBoundedMemory) {
    emulator::SceneOptions scene;
    scene.kind = emulator::SceneKind::Noise;
    scene.seed = 8;
    scene.eventRate = 1000000;
    // A noise scene at a high rate over 30 ms, dense enough for several time-high words.
    RawFixture early = sceneFixture("early", scene, kStart, kStart + 30000, kStart);
    // The second time high lowered: its events come before the start.
    early.body = withTimeHighLowered(early.body, 1);
    writeRawFile(temp_.path("early.raw"), early.info, early.body);
    RawFixture wrapping = wrappingClockFixture(300);  // 100 minutes, 1,200 events
    writeRawFile(temp_.path("wrapping.raw"), wrapping.info, wrapping.body);

    for (const auto& [name, fixture] : {std::pair{"early", &early}, std::pair{"wrapping", &wrapping}}) {
        // The expectation is this test's own decoding of the damaged body, so the program must
        // keep every event in file order, not only those within the header's span.
        const std::vector<Event2D> expected = decodeBody(fixture->body, fixture->info.startTimestamp).events;
        ASSERT_FALSE(expected.empty());
        if (std::string(name) == "early") {
            // Confirms the damage took effect: at least one decoded event lies before the header's
            // start.
            ASSERT_LT(std::min_element(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.t < b.t; })->t,
                      kStart);
        }
        for (const char* format : {"csv", "hdf5"}) {
            const std::string raw = std::string(name) + ".raw";
            // prlimit caps the child's address space at 1 GiB; an export that allocated by time
            // span instead of event count would fail here.
            const ProgramRun run =
                runProgram("/usr/bin/prlimit", {"--as=1073741824", "--", kVantrel, "export", raw, "-f", format},
                           temp_.path(""));
            ASSERT_EQ(run.status, 0) << name << " " << format << "\n" << run.err;
            // Only the count is checked in the summary; the CSV content is compared after both
            // formats have run.
            EXPECT_NE(run.out.find("Wrote " + std::to_string(expected.size()) + " events"), std::string::npos)
                << run.out;
        }
        // The CSV written without -o lies beside the recording as early.csv or wrapping.csv.
        EXPECT_TRUE(sameEvents(expected, parseCsv(readFile(temp_.path(std::string(name) + ".csv"))))) << name;
    }
}

TEST_F(VantrelRecordingTest, ExportTakesTheRecordingsTimestampsAfterAnAtForTheSameInstants) {
    const ProgramRun after =
        vantrel({"export", "rec.raw", "-f", "csv", "--from", "20ms", "--to", "120.5ms", "-o", "after.csv"});
    const ProgramRun at =
        vantrel({"export", "rec.raw", "-f", "csv", "--from", "@1020000", "--to", "@1.1205s", "-o", "at.csv"});
    ASSERT_EQ(after.status, 0) << after.err;
    ASSERT_EQ(at.status, 0) << at.err;
    const std::string csv = readFile(temp_.path("at.csv"));
    EXPECT_TRUE(sameEvents(eventsBetween(events(), kStart + 20000, kStart + 120500), parseCsv(csv)));
    // The files are byte for byte the same, so the @ form and the relative form select exactly the
    // same events.
    EXPECT_EQ(csv, readFile(temp_.path("after.csv")));
    // Both say the range as times after the start.
    EXPECT_NE(at.out.find("(0.020 s to 0.120 s of rec.raw)"), std::string::npos) << at.out;
}

TEST_F(VantrelRecordingTest, HelpOfTheCommandsTakingTimesGivesBothForms) {
    for (const char* command : {"cut", "export"}) {
        const ProgramRun help = vantrel({command, "--help"});
        ASSERT_EQ(help.status, 0) << command;
        // Each of these phrases must appear in the help, so both ways of giving a time are
        // explained.
        for (const char* form : {"after the recording's start", "@TIME", "own timestamps"}) {
            EXPECT_NE(help.out.find(form), std::string::npos) << command << " lacks " << form << ":\n" << help.out;
        }
    }
}

TEST_F(VantrelRecordingTest, ExportWithoutOutputWritesBesideTheRecording) {
    for (const char* format : {"csv", "npy", "hdf5"}) {
        const ProgramRun run = vantrel({"export", "rec.raw", "-f", format});
        EXPECT_EQ(run.status, 0) << format << "\n" << run.err;
    }
    // With no -o, each format's file takes the recording's base name with its own extension, hdf5
    // as .h5, and exporting also builds rec.vtlidx.
    EXPECT_EQ(files(), (std::vector<std::string>{"empty.raw", "malformed.raw", "notes.raw", "notes.txt", "rec.csv",
                                                 "rec.h5", "rec.npy", "rec.raw", "rec.vtlidx"}));
    EXPECT_TRUE(sameEvents(events(), parseCsv(readFile(temp_.path("rec.csv")))));
}

TEST_F(VantrelRecordingTest, IndexIsBuiltCheckedWithoutChangesAndRebuilt) {
    const std::string index = temp_.path("rec.vtlidx");
    // On a fresh directory there is no index yet, so the check fails with status 1 and says how to
    // build one.
    ProgramRun check = vantrel({"index", "rec.raw", "--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "vantrel: the index rec.vtlidx is missing (run 'vantrel index rec.raw' to build it)\n");
    EXPECT_FALSE(fs::exists(index)) << "a check builds nothing";

    ProgramRun build = vantrel({"index", "rec.raw"});
    EXPECT_EQ(build.status, 0) << build.err;
    EXPECT_EQ(build.out, "rec.vtlidx: built\n");
    check = vantrel({"index", "rec.raw", "--check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "rec.vtlidx: valid\n");
    build = vantrel({"index", "rec.raw"});
    // Building again over a matching index keeps it and says valid.
    EXPECT_EQ(build.out, "rec.vtlidx: valid\n");

    // A corrupted index fails the check and stays as it is; building replaces it.
    std::string bytes = readFile(index);
    // Flipping bits of one byte in the middle corrupts the index without changing its size.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5A);
    std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
    check = vantrel({"index", "rec.raw", "--check"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "vantrel: the index rec.vtlidx is invalid (run 'vantrel index rec.raw' to build it)\n");
    // The failed check leaves the corrupted file exactly as written.
    EXPECT_EQ(readFile(index), bytes);
    build = vantrel({"index", "rec.raw"});
    // The build replaces an index that does not match, and the message says so.
    EXPECT_EQ(build.out, "rec.vtlidx: rebuilt (the one there did not match the recording)\n");
    EXPECT_EQ(vantrel({"index", "rec.raw", "--check"}).status, 0);
}

// The index with the event count of every bookmark from the middle one on
// raised by 50 (its total line too; this recording's vector groups pack so
// many events into few words that much more would fail the index's own
// checks) and its CRC made valid: every interval but one still decodes to its
// own counts.
std::string withCountsShiftedFromTheMiddle(std::string index) {
    // The bookmark records start 9 bytes past the first NUL byte of the index.
    const size_t records = index.find('\0') + 9;
    // The last byte is the CRC, so it is left out of the records' span; e.g. 700 bytes past the
    // records' start plus the CRC byte, with records of 100 bytes, gives 7 records.
    const size_t count = (index.size() - 1 - records) / bookmark_index::kRecordBytes;
    uint32_t last = 0;
    // From the middle record on: with 7 records, records 3 to 6 are raised.
    for (size_t i = count / 2; i < count; ++i) {
        // Each record's event count is taken as the 4 bytes at offset 56 within it, copied in and
        // out with memcpy to avoid unaligned access.
        char* field = index.data() + records + i * bookmark_index::kRecordBytes + 56;
        std::memcpy(&last, field, 4);
        // After the loop, last holds the raised count of the final record, which becomes the total
        // line's value.
        last += 50;
        std::memcpy(field, &last, 4);
    }
    const std::string key = "% total_events ";
    const size_t at = index.find(key) + key.size();
    // Replaces the digits of the total line, up to its newline, with that value, whatever their
    // length.
    index.replace(at, index.find('\n', at) - at, std::to_string(last));
    // The CRC is recomputed over every byte before it, so the forged index passes the byte-level
    // check and only decoding can expose it.
    index.back() = static_cast<char>(
        bookmark_index::crc8(reinterpret_cast<const uint8_t*>(index.data()), index.size() - 1));
    return index;
}

TEST_F(VantrelRecordingTest, AFullCheckDecodesTheBodyAndFindsWhatTheQuickOneCannot) {
    // The index is built before it is forged, so the forged file replaces a valid one.
    ASSERT_EQ(vantrel({"index", "rec.raw"}).status, 0);
    const std::string index = temp_.path("rec.vtlidx");
    const std::string forged = withCountsShiftedFromTheMiddle(readFile(index));
    std::ofstream(index, std::ios::binary | std::ios::trunc) << forged;

    // The quick check decodes only the first and last intervals, which hold.
    ProgramRun check = vantrel({"index", "rec.raw", "--check"});
    EXPECT_EQ(check.status, 0) << check.err;
    // The quick check passes the forged index, which is the case the full check exists for.
    EXPECT_EQ(check.out, "rec.vtlidx: valid\n");
    check = vantrel({"index", "rec.raw", "--check", "--full"});
    EXPECT_EQ(check.status, 1);
    EXPECT_EQ(check.err, "vantrel: the index rec.vtlidx is invalid (run 'vantrel index rec.raw' to build it)\n");
    // A failing full check also leaves the index untouched.
    EXPECT_EQ(readFile(index), forged) << "a check changes nothing";
    // --full alone is a usage error, status 2.
    EXPECT_EQ(vantrel({"index", "--full", "rec.raw"}).status, 2) << "--full needs --check";

    // The count info reports rests on the body, not on the forged bookmarks.
    const ProgramRun info = vantrel({"info", "rec.raw"});
    EXPECT_EQ(info.status, 0) << info.err;
    // Info counts the events from the body, so it reports the true count even with the forged
    // bookmarks in place.
    EXPECT_EQ(field(info.out, "Events"), std::to_string(events().size()));
    // After info, the full check passes again, so reading the recording replaced the forged index.
    EXPECT_EQ(vantrel({"index", "rec.raw", "--check", "--full"}).status, 0) << "reading rewrote the index";
}

TEST_F(VantrelRecordingTest, ProgressIsDrawnOnATerminalAndNowhereElse) {
    // Runs under a terminal so the progress bar is drawn; on a terminal the bar's output is
    // captured in out.
    const ProgramRun terminal = runProgramOnTerminal(kVantrel, {"export", "rec.raw", "-f", "csv"}, temp_.path(""));
    EXPECT_EQ(terminal.status, 0) << terminal.out;
    // Each redraw starts with a carriage return so the bar overwrites itself on one line.
    EXPECT_NE(terminal.out.find("\rexporting [..."), std::string::npos) << terminal.out;
    // The finished bar is ended with a carriage return and newline, so the summary that follows
    // starts on a new line.
    EXPECT_NE(terminal.out.find("exporting [##############################] 100%\r\n"), std::string::npos)
        << terminal.out;
    EXPECT_NE(terminal.out.find("Wrote "), std::string::npos);

    const ProgramRun stats = runProgramOnTerminal(kVantrel, {"stats", "rec.raw"}, temp_.path(""));
    // Stats draws the same kind of bar, labelled decoding.
    EXPECT_NE(stats.out.find("decoding [##############################] 100%\r\n"), std::string::npos) << stats.out;

    const ProgramRun piped = vantrel({"export", "rec.raw", "-f", "npy"});
    EXPECT_EQ(piped.status, 0);
    // With output into a pipe, standard error stays empty and no carriage returns are written.
    EXPECT_EQ(piped.err, "") << "no progress into a pipe";
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
}

TEST_F(VantrelRecordingTest, ExportToTheIndexPathIsRefusedBeforeTheIndexExists) {
    ASSERT_FALSE(fs::exists(temp_.path("rec.vtlidx")));
    // The same index path spelled as a bare name, with a ./ prefix and in full; each must be
    // recognized as the recording's index.
    const std::vector<std::string> outputs = {"rec.vtlidx", "./rec.vtlidx", temp_.path("rec.vtlidx")};
    for (const std::string& output : outputs) {
        const ProgramRun run = vantrel({"export", "rec.raw", "-f", "csv", "-o", output});
        EXPECT_EQ(run.status, 1) << output;
        EXPECT_EQ(run.err, "vantrel: the output must be neither rec.raw nor its index\n") << output;
        // The refusal happens before the index would be built, so no index appears even though
        // exporting otherwise builds one.
        EXPECT_FALSE(fs::exists(temp_.path("rec.vtlidx"))) << output;
    }
}

TEST_F(VantrelRecordingTest, CsvStreamsIntoAFifoAndStandardOutputWhileSeekingFormatsRefuseThem) {
    const std::string fifo = temp_.path("events.fifo");
    // A FIFO in the test directory, readable and writable by the owner only.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The drain is created before the export so the FIFO has a reader while the program writes to
    // it.
    FifoDrain drain(fifo);
    const ProgramRun run = vantrel({"export", "rec.raw", "-f", "csv", "-o", "events.fifo"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(sameEvents(events(), parseCsv(drain.finish())));

    // Standard output is a file here: reached through /dev/stdout, it is
    // written in place and holds the events alone, the summary going to
    // standard error; /dev/stdout stays a link.
    const ProgramRun stdoutRun = vantrel({"export", "rec.raw", "-f", "csv", "-o", "/dev/stdout"});
    EXPECT_EQ(stdoutRun.status, 0) << stdoutRun.err;
    // Standard output begins with the CSV header, so the summary cannot have been written ahead of
    // the events.
    EXPECT_EQ(stdoutRun.out.rfind("t,x,y,p", 0), 0u) << stdoutRun.out.substr(0, 100);
    EXPECT_TRUE(sameEvents(events(), parseCsv(stdoutRun.out)));
    EXPECT_EQ(stdoutRun.err.rfind("Wrote ", 0), 0u) << stdoutRun.err;
    // The program writes through /dev/stdout without replacing the link.
    EXPECT_TRUE(fs::is_symlink("/dev/stdout"));

    for (const char* format : {"npy", "hdf5"}) {
        const ProgramRun refused = vantrel({"export", "rec.raw", "-f", format, "-o", "events.fifo"});
        EXPECT_EQ(refused.status, 1) << format;
        // NPY and HDF5 need a regular file; the message names the file's kind and the format and
        // points to csv.
        EXPECT_EQ(refused.err, std::string("vantrel: cannot write events.fifo: it is a FIFO, and ") + format +
                                   " output needs a regular file (csv can be written to a stream)\n");
    }
    struct stat status {};
    // lstat inspects the FIFO itself, so a FIFO replaced by a file or a link would be caught.
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO is still a FIFO";
}

TEST_F(VantrelRecordingTest, ExportNeverReplacesADeviceNorWritesThroughALinkToAFile) {
    std::ofstream(temp_.path("victim.csv")) << "keep";
    // A link to an existing regular file; writing through it could replace the file it points to.
    fs::create_symlink(temp_.path("victim.csv"), temp_.path("link.csv"));
    const ProgramRun linked = vantrel({"export", "rec.raw", "-f", "csv", "-o", "link.csv"});
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, "vantrel: cannot write link.csv: it is a symbolic link to a regular file (name the file "
                          "itself); it was not replaced\n");
    // The target keeps its content and the link stays a link.
    EXPECT_EQ(readFile(temp_.path("victim.csv")), "keep");
    EXPECT_TRUE(fs::is_symlink(temp_.path("link.csv")));

    // A null device of the test's own stands in for /dev/null, so that a
    // fault cannot replace the machine's.
    const std::string device = temp_.path("null");
    // Creating a character device needs privilege, so without it the rest of the test is skipped.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
    const int probe = open(device.c_str(), O_WRONLY | O_CLOEXEC);
    // A filesystem mounted nodev refuses to open devices; the test skips there rather than failing
    // on the environment.
    if (probe < 0) GTEST_SKIP() << "devices cannot be opened here (nodev)";
    close(probe);
    fs::create_symlink(device, temp_.path("null-link.csv"));
    fs::create_symlink(device, temp_.path("null-link.h5"));
    // CSV can be streamed, so writing to the device or to a link to it succeeds.
    for (const char* output : {"null", "null-link.csv"}) {
        const ProgramRun run = vantrel({"export", "rec.raw", "-f", "csv", "-o", output});
        EXPECT_EQ(run.status, 0) << output << ": " << run.err;
    }
    // HDF5 is refused both on the device and through a link to it, so the check follows links.
    for (const char* output : {"null", "null-link.h5"}) {
        const ProgramRun hdf5 = vantrel({"export", "rec.raw", "-f", "hdf5", "-o", output});
        EXPECT_EQ(hdf5.status, 1) << output;
        EXPECT_NE(hdf5.err.find("it is a character device, and hdf5 output needs a regular file"), std::string::npos)
            << hdf5.err;
    }
    struct stat status {};
    // lstat reports the node itself, so a device replaced by a regular file would fail this.
    ASSERT_EQ(lstat(device.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode)) << "the device is still a device";
    EXPECT_TRUE(fs::is_symlink(temp_.path("null-link.csv")));
    EXPECT_TRUE(fs::is_symlink(temp_.path("null-link.h5")));
}

TEST_F(VantrelRecordingTest, AFullDiskFailsTheExportAndLeavesNoFile) {
    // The index is built first so it is in the before listing and is not taken for a leftover.
    ASSERT_EQ(vantrel({"index", "rec.raw"}).status, 0);
    const std::vector<std::string> before = files();
    for (const char* format : {"csv", "npy", "hdf5"}) {
        ProgramRun run;
        {
            // The command inherits the limit: its writes past 4 KiB fail.
            FileSizeLimit limit(4096);
            run = vantrel({"export", "rec.raw", "-f", format, "-o", std::string("out.") + format});
        }
        EXPECT_EQ(run.status, 1) << format;
        // The message must start with the output's name and the word failed; the cause after it is
        // left unchecked.
        EXPECT_EQ(run.err.rfind(std::string("vantrel: writing out.") + format + " failed: ", 0), 0u) << run.err;
        // Neither the output nor any staged file may remain after the failure.
        EXPECT_EQ(files(), before) << format;
    }
}

TEST_F(VantrelRecordingTest, CtrlCDuringAnExportLeavesNoFile) {
    // A recording long enough that its export is still running when stopped.
    emulator::SceneOptions scene;
    scene.kind = emulator::SceneKind::RealisticMix;
    scene.eventRate = 4000000;
    // One second at 4 million events per second, so the export is still writing when the test
    // stops it.
    const RawFixture big = sceneFixture("big", scene, kStart, kStart + 1000000, kStart);
    writeRawFile(temp_.path("big.raw"), big.info, big.body);
    // Indexed first so the index is in the before listing and only the export's own files could be
    // left over.
    ASSERT_EQ(vantrel({"index", "big.raw"}).status, 0);
    const std::vector<std::string> before = files();

    BackgroundProgram exporting(kVantrel, {"export", "big.raw", "-f", "csv"}, temp_.path(""));
    // Frozen as soon as its staged output appears, so that the interrupt
    // lands while it writes, whatever the machine's speed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool staged = false;
    // Polls every 2 ms, for at most 60 s, for a hidden staged file whose name starts ".big.csv.",
    // the sign that the export has begun writing.
    while (!staged && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& name : files()) staged |= name.rfind(".big.csv.", 0) == 0;
        if (!staged) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Stopped before the assertion, so the process is frozen even if the staged file never
    // appeared and the test then ends.
    exporting.signal(SIGSTOP);
    ASSERT_TRUE(staged);
    // SIGINT to a stopped process stays pending and is delivered once SIGCONT resumes it, so the
    // interrupt lands while it is writing.
    exporting.signal(SIGINT);
    exporting.signal(SIGCONT);
    const ProgramRun run = exporting.wait();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.err, "vantrel: interrupted; big.csv was not written\n");
    // After an interrupt the staged file is removed and big.csv is not created.
    EXPECT_EQ(files(), before);
}

}  // namespace
}  // namespace vantrel::test
