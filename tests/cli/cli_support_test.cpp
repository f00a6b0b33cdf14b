// The pieces of the vantrel command that need no recording and no camera:
// time arguments, ranges, progress bars, staged outputs and text layout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/command_failure.h"
#include "common/event_range.h"
#include "common/progress_bar.h"
#include "common/recording_status.h"
#include "common/staged_output.h"
#include "common/terminal_line.h"
#include "common/text_table.h"
#include "common/time_text.h"
#include "driver/file_reader/raw_fixture.h"
#include "export/millisecond_index.h"
#include "support/read_file.h"

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;

TEST(TimeTextTest, ReadsMicrosecondsAndUnitsExactlyAndRefusesEverythingElse) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    const std::vector<std::pair<std::string, std::optional<uint64_t>>> cases = {
        {"0", 0},
        {"2500", 2500},
        {"2500us", 2500},
        {"2.5ms", 2500},
        {"1.50ms", 1500},
        {"10s", 10000000},
        {"0.5s", 500000},
        {"1.000001s", 1000001},
        {"3.000000s", 3000000},
        {"18446744073709551615", max},
        {"18446744073709551616", std::nullopt},  // beyond 64 bits
        {"18446744073710s", std::nullopt},       // beyond 64 bits once in microseconds
        {"1.5", std::nullopt},                   // a part of a microsecond
        {"1.5us", std::nullopt},
        {"0.0005ms", std::nullopt},
        {"1.0000005s", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"s", std::nullopt},
        {"ms", std::nullopt},
        {"1.s", std::nullopt},
        {".5s", std::nullopt},
        {"10m", std::nullopt},
        {"10min", std::nullopt},
        {"1e3", std::nullopt},
        {" 1", std::nullopt},
        {"1 s", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseMicroseconds(text), expected) << "'" << text << "'";
        EXPECT_EQ(checkMicroseconds(text).empty(), expected.has_value()) << "'" << text << "'";
    }
    EXPECT_EQ(optionalMicroseconds(""), std::nullopt);
    EXPECT_EQ(optionalMicroseconds("2ms"), 2000u);
}

TEST(TimeTextTest, PrintsSecondsAndBytes) {
    const std::vector<std::pair<uint64_t, std::string>> seconds = {
        {0, "0.000 s"}, {999, "0.000 s"}, {3250000, "3.250 s"}, {61000001, "61.000 s"}};
    for (const auto& [us, text] : seconds) EXPECT_EQ(secondsText(us), text) << us;
    const std::vector<std::pair<uint64_t, std::string>> bytes = {
        {0, "0 B"}, {999, "999 B"}, {1500, "1.5 kB"}, {3200000, "3.20 MB"}, {1070000000, "1.07 GB"}};
    for (const auto& [count, text] : bytes) EXPECT_EQ(bytesText(count), text) << count;
}

TEST(EventRangeTest, ResolvesTimesAfterTheStartAndRefusesRangesWithoutTime) {
    const RecordingSpan span{1000, 11000};  // 10 ms
    struct Case {
        std::optional<uint64_t> from;
        std::optional<uint64_t> to;
        uint64_t first;
        uint64_t last;
    };
    const std::vector<Case> accepted = {
        {std::nullopt, std::nullopt, 1000, 11000},
        {2000, 5000, 3000, 6000},
        {0, 10000, 1000, 11000},
        {std::nullopt, 20000, 1000, 11000},  // cut at the end
        {5000, std::nullopt, 6000, 11000},
        {9999, std::nullopt, 10999, 11000},
    };
    for (const Case& c : accepted) {
        const TimeRange range = resolveRange(span, c.from, c.to);
        EXPECT_EQ(range.from, c.first) << c.from.value_or(0) << ".." << c.to.value_or(0);
        EXPECT_EQ(range.to, c.last) << c.from.value_or(0) << ".." << c.to.value_or(0);
    }
    const std::vector<std::tuple<std::optional<uint64_t>, std::optional<uint64_t>, std::string>> refused = {
        {5000, 2000, "inverted range: --from 0.005 s is after --to 0.002 s"},
        {2000, 2000, "is empty"},
        {std::nullopt, 0, "is empty"},
        {10000, std::nullopt, "the range starts at 0.010 s, but the recording lasts 0.010 s"},
        {20000, 30000, "but the recording lasts"},
    };
    for (const auto& [from, to, message] : refused) {
        try {
            resolveRange(span, from, to);
            ADD_FAILURE() << "accepted " << from.value_or(0) << ".." << to.value_or(0);
        } catch (const CommandFailure& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(ProgressBarTest, DrawsOnlyWhenThePercentageChangesAndEndsWithAFullBar) {
    EXPECT_EQ(ProgressBar::render("cutting", 0), "cutting [..............................]   0%");
    EXPECT_EQ(ProgressBar::render("cutting", 50), "cutting [###############...............]  50%");
    EXPECT_EQ(ProgressBar::render("cutting", 100), "cutting [##############################] 100%");

    std::ostringstream out;
    {
        ProgressBar bar(&out, "work", 1000);
        for (uint64_t done = 0; done <= 20; ++done) bar.update(done);  // 0% to 2%: three drawings
        bar.update(5000);                                               // beyond the total counts as all
        bar.finish();
    }
    const std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4) << text;
    EXPECT_NE(text.find(ProgressBar::render("work", 2)), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "100%\n");
}

TEST(ProgressBarTest, AnEmptyTotalIsComplete) {
    std::ostringstream out;
    ProgressBar bar(&out, "nothing", 0);
    bar.finish();
    EXPECT_EQ(out.str(), "\r" + ProgressBar::render("nothing", 100) + "\n");
}

TEST(TerminalLineTest, RedrawsInPlaceAndBlanksWhatWasLonger) {
    std::ostringstream out;
    {
        TerminalLine line(&out);
        line.draw("abcdef");
        line.draw("xy");
    }
    EXPECT_EQ(out.str(), "\rabcdef\rxy    \n");

    std::ostringstream untouched;
    { TerminalLine line(&untouched); }
    EXPECT_EQ(untouched.str(), "") << "a line never drawn ends nothing";
}

TEST(RecordingStatusTest, ShowsRatesDropsAndQueuedMemory) {
    RecordingStatus status;
    status.elapsedUs = 12300000;
    status.eventsPerSecond = 1020000;
    status.bytesPerSecond = 340000;
    status.pipelineDrops = 2;
    status.recordingDropBytes = 1500;
    status.queuedBytes = 1050000;
    EXPECT_EQ(statusText(status), "REC 12.300 s  1.02 Mev/s  0.34 MB/s  drops 2 buffers, 1.5 kB  queued 1.05 MB");
}

TEST(RecordingStatusTest, NamesOnlyTheFaultsSeen) {
    RecordingStatus status;
    status.usbTimeouts = 2;
    status.timeAnomalies = 1;
    status.unusableWords = 12;
    EXPECT_EQ(statusText(status), "REC 0.000 s  0.00 Mev/s  0.00 MB/s  drops 0 buffers, 0 B  queued 0 B"
                                  "  faults: 2 usb time-outs, 1 time anomaly, 12 unusable words");
    status = RecordingStatus{};
    status.usbErrors = 1;
    status.controlErrors = 3;
    EXPECT_EQ(statusText(status), "REC 0.000 s  0.00 Mev/s  0.00 MB/s  drops 0 buffers, 0 B  queued 0 B"
                                  "  faults: 1 usb error, 3 control errors");
    status = RecordingStatus{};
    status.usbStallsCleared = 1;
    EXPECT_EQ(statusText(status), "REC 0.000 s  0.00 Mev/s  0.00 MB/s  drops 0 buffers, 0 B  queued 0 B"
                                  "  faults: 1 usb stall cleared");
    status.usbStallsCleared = 2;
    EXPECT_NE(statusText(status).find("faults: 2 usb stalls cleared"), std::string::npos);
}

TEST(TextTableTest, AlignsColumnsOnTheWidestCell) {
    TextTable table;
    table.addRow({"MODEL", "SERIAL", "STATE"});
    table.addRow({"stratox1", "VTL-1", "free"});
    table.addRow({"evk4", "-", "busy"});
    std::ostringstream out;
    table.print(out);
    EXPECT_EQ(out.str(),
              "MODEL     SERIAL  STATE\n"
              "stratox1  VTL-1   free\n"
              "evk4      -       busy\n");
}

TEST(MillisecondIndexTest, GivesTheFirstEventAtOrAfterEachMillisecond) {
    struct Case {
        uint64_t rangeUs;
        std::vector<uint64_t> times;
        std::vector<uint64_t> expected;
    };
    const std::vector<Case> cases = {
        {2500, {0, 999, 1000, 1000, 2400}, {0, 2, 4, 5}},
        {3000, {0, 999, 1000, 1000, 2400}, {0, 2, 4, 5}},
        {1000, {}, {0, 0}},
        {0, {}, {0}},
        {5000, {4500}, {0, 0, 0, 0, 0, 1}},
        {2001, {2000}, {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        MillisecondIndex index(c.rangeUs);
        for (uint64_t t : c.times) index.add(t);
        EXPECT_EQ(index.finish(), c.expected) << "range " << c.rangeUs;
    }
}

class StagedOutputTest : public ::testing::Test {
protected:
    std::vector<std::string> names() const { return test::fileNamesIn(temp_.path("")); }
    test::TempDir temp_;
};

TEST_F(StagedOutputTest, AppearsAtItsPathOnlyWhenCommitted) {
    const std::string target = temp_.path("out.csv");
    std::string staging;
    {
        StagedOutput output(target);
        staging = output.path();
        EXPECT_EQ(fs::path(staging).parent_path(), fs::path(target).parent_path()) << "staged beside its target";
        std::ofstream(staging) << "complete";
        EXPECT_FALSE(fs::exists(target));
        output.commit();
    }
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_EQ(test::readFile(target), "complete");
    EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
}

TEST_F(StagedOutputTest, ALeftOutputIsRemovedAndKeepsTheFileThatWasThere) {
    const std::string target = temp_.path("out.csv");
    std::ofstream(target) << "earlier";
    {
        StagedOutput output(target);
        std::ofstream(output.path()) << "half";
    }
    EXPECT_EQ(test::readFile(target), "earlier");
    EXPECT_EQ(names(), std::vector<std::string>{"out.csv"});
}

TEST_F(StagedOutputTest, GetsThePermissionsOfAnOrdinaryNewFile) {
    const mode_t mask = umask(022);
    {
        StagedOutput output(temp_.path("shared.csv"));
        output.commit();
    }
    umask(mask);
    struct stat status {};
    ASSERT_EQ(stat(temp_.path("shared.csv").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(StagedOutputTest, ADirectoryThatCannotBeWrittenIsNamed) {
    const std::string target = temp_.path("missing/out.csv");
    try {
        StagedOutput output(target);
        ADD_FAILURE() << "staged in a missing directory";
    } catch (const CommandFailure& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write to " + temp_.path("missing") + ": No such file or directory");
    }
    EXPECT_THROW(StagedOutput(temp_.path("")), CommandFailure) << "a directory is not a file name";
}

}  // namespace
}  // namespace vantrel::cli
