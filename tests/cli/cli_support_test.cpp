// The pieces of the vantrel command that need no recording and no camera:
// time arguments, ranges, progress bars, staged outputs and text layout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
#include "common/slow_notice.h"
#include "common/staged_output.h"
#include "common/terminal_line.h"
#include "common/text_table.h"
#include "common/time_text.h"
#include "driver/file_reader/raw_fixture.h"
#include "export/millisecond_index.h"
#include "support/fifo_drain.h"
#include "support/read_file.h"

namespace vantrel::cli {
namespace {

namespace fs = std::filesystem;

// Checks the parts of the command that work without a recording or a camera, each against literal
// expected text or values. It covers parsing and printing of times and sizes, resolving --from and
// --to against a recording's span, progress and status lines redrawn in place, a notice for slow
// steps, table layout, the per-millisecond event index, and outputs written to a staging file
// beside their target and renamed into place on commit. Most tests build one object, drive it
// through a fixed list of cases and compare what it printed or returned. The StagedOutput tests
// share a temporary directory through a fixture and check afterwards that no stray file remains.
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
    // Each case is checked twice: parseMicroseconds gives the value, and checkMicroseconds gives
    // an empty message exactly when the parse succeeds, so the two cannot disagree. For example
    // "1.50ms" is 1500 us; "1.0000005s" is refused because it names half a microsecond;
    // "18446744073710s" is a valid number but overflows 64 bits once multiplied by 1000000.
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseMicroseconds(text), expected) << "'" << text << "'";
        EXPECT_EQ(checkMicroseconds(text).empty(), expected.has_value()) << "'" << text << "'";
    }
    // An empty argument means the option was not given, so optionalMicroseconds gives no value
    // instead of refusing it.
    EXPECT_EQ(optionalMicroseconds(""), std::nullopt);
    EXPECT_EQ(optionalMicroseconds("2ms"), 2000u);
}

// Seconds print with three decimals and are cut, not rounded: 999 us is still "0.000 s" and
// 61000001 us is "61.000 s". Byte counts use units of 1000, so 1500 is "1.5 kB" and 3200000 is
// "3.20 MB".
TEST(TimeTextTest, PrintsSecondsAndBytes) {
    const std::vector<std::pair<uint64_t, std::string>> seconds = {
        {0, "0.000 s"}, {999, "0.000 s"}, {3250000, "3.250 s"}, {61000001, "61.000 s"}};
    for (const auto& [us, text] : seconds) EXPECT_EQ(secondsText(us), text) << us;
    const std::vector<std::pair<uint64_t, std::string>> bytes = {
        {0, "0 B"}, {999, "999 B"}, {1500, "1.5 kB"}, {3200000, "3.20 MB"}, {1070000000, "1.07 GB"}};
    for (const auto& [count, text] : bytes) EXPECT_EQ(bytesText(count), text) << count;
}

// A leading @ marks a timestamp on the recording's clock, and without it the time counts from the
// recording's start. The @ must be followed directly by a valid duration, so "@ 1", "@@1" and
// "@1.5" are refused.
TEST(TimeTextTest, ReadsTimesAfterTheStartAndTimestampsMarkedWithAnAt) {
    const std::vector<std::pair<std::string, std::optional<TimeMark>>> cases = {
        {"1500000", TimeMark{1500000, false}},
        {"1.5s", TimeMark{1500000, false}},
        {"@1500000", TimeMark{1500000, true}},
        {"@1.5s", TimeMark{1500000, true}},
        {"@2.5ms", TimeMark{2500, true}},
        {"@0", TimeMark{0, true}},
        {"@", std::nullopt},
        {"@@1", std::nullopt},
        {"@ 1", std::nullopt},
        {"1@", std::nullopt},
        {"@-1", std::nullopt},
        {"@1.5", std::nullopt},  // a part of a microsecond
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseTimeMark(text), expected) << "'" << text << "'";
        EXPECT_EQ(checkTimeMark(text).empty(), expected.has_value()) << "'" << text << "'";
    }
    EXPECT_EQ(optionalTimeMark(""), std::nullopt);
    EXPECT_EQ(optionalTimeMark("@2ms"), (TimeMark{2000, true}));
    // Unmarked times print in seconds cut to milliseconds, so 2500 us prints as 0.002 s, while
    // marked times keep their exact microseconds.
    EXPECT_EQ(timeMarkText({2500, false}), "0.002 s");
    EXPECT_EQ(timeMarkText({1500000, true}), "@1500000 us");
    // Only --from and --to name moments; a duration takes no marker.
    EXPECT_EQ(parseMicroseconds("@1s"), std::nullopt);
}

// Times after the start ("2000") and the recording's timestamps ("@3000").
TimeMark after(uint64_t us) { return {us, false}; }
TimeMark at(uint64_t us) { return {us, true}; }

// Prints an absent bound as "-" so failure messages show which side was left open.
std::string markText(const std::optional<TimeMark>& mark) { return mark ? timeMarkText(*mark) : "-"; }

// The span runs from 1000 to 11000 us. A time after the start is added to 1000, a marked time is
// used as it is, and the result is cut to the span. So after(2000)..after(5000) becomes
// 3000..6000, the same as at(3000)..at(6000), and a missing bound takes the span's edge.
TEST(EventRangeTest, ResolvesBothFormsOfTimeAndRefusesRangesWithoutTime) {
    const RecordingSpan span{1000, 11000};  // 10 ms
    struct Case {
        std::optional<TimeMark> from;
        std::optional<TimeMark> to;
        uint64_t first;
        uint64_t last;
    };
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    const std::vector<Case> accepted = {
        {std::nullopt, std::nullopt, 1000, 11000},
        {after(2000), after(5000), 3000, 6000},
        {at(3000), at(6000), 3000, 6000},  // the same instants
        {at(3000), after(5000), 3000, 6000},
        {after(0), after(10000), 1000, 11000},
        {std::nullopt, after(20000), 1000, 11000},  // cut at the end
        {std::nullopt, at(20000), 1000, 11000},
        {at(0), std::nullopt, 1000, 11000},  // cut at the start
        {after(5000), std::nullopt, 6000, 11000},
        {after(9999), std::nullopt, 10999, 11000},
        {at(10999), std::nullopt, 10999, 11000},
        {std::nullopt, after(max), 1000, 11000},  // beyond 64 bits once on the recording's clock
    };
    // The resolved range is half-open: after(9999) still leaves 10999..11000, but a start at
    // 11000, from after(10000) or at(11000), leaves nothing and is refused below.
    for (const Case& c : accepted) {
        const TimeRange range = resolveRange(span, c.from, c.to);
        EXPECT_EQ(range.from, c.first) << markText(c.from) << ".." << markText(c.to);
        EXPECT_EQ(range.to, c.last) << markText(c.from) << ".." << markText(c.to);
    }
    // Each refusal is a CommandFailure whose message contains the given text. Equal bounds count
    // as empty, not inverted. at(200)..at(900) lies wholly before the recording, whose start the
    // message names. after(max) as --from lies beyond 64 bits on the recording's clock and is
    // refused as a start past the end, while the same value as --to is cut and accepted above.
    const std::vector<std::tuple<std::optional<TimeMark>, std::optional<TimeMark>, std::string>> refused = {
        {after(5000), after(2000), "inverted range: --from 0.005 s is after --to 0.002 s"},
        {at(6000), after(2000), "inverted range: --from @6000 us is after --to 0.002 s"},
        {at(900), at(500), "inverted range"},
        {after(2000), after(2000), "is empty"},
        {after(2000), at(3000), "the range from 0.002 s to @3000 us is empty"},
        {std::nullopt, after(0), "is empty"},
        {at(200), at(900), "the range from @200 us to @900 us is empty (the recording starts at @1000 us)"},
        {after(10000), std::nullopt, "the range starts at 0.010 s, but the recording lasts 0.010 s"},
        {after(20000), after(30000), "but the recording lasts"},
        {at(11000), std::nullopt, "the range starts at @11000 us, but the recording ends at @11000 us"},
        {after(max), std::nullopt, "but the recording lasts"},
    };
    for (const auto& [from, to, message] : refused) {
        try {
            resolveRange(span, from, to);
            // Reached only when resolveRange returned instead of throwing.
            ADD_FAILURE() << "accepted " << markText(from) << ".." << markText(to);
        } catch (const CommandFailure& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

TEST(ProgressBarTest, DrawsOnlyWhenThePercentageChangesAndEndsWithAFullBar) {
    // The bar has 30 cells and each 1% fills 0.3 of them, so 50% shows 15 '#' and 15 '.'. The
    // percentage is right-aligned in three characters.
    EXPECT_EQ(ProgressBar::render("cutting", 0), "cutting [..............................]   0%");
    EXPECT_EQ(ProgressBar::render("cutting", 50), "cutting [###############...............]  50%");
    EXPECT_EQ(ProgressBar::render("cutting", 100), "cutting [##############################] 100%");

    std::ostringstream out;
    {
        ProgressBar bar(&out, "work", 1000);
        // With a total of 1000, done values 0 to 20 give only 0%, 1% and 2%, so the bar redraws
        // three times, each drawing starting with a carriage return.
        for (uint64_t done = 0; done <= 20; ++done) bar.update(done);  // 0% to 2%: three drawings
        bar.update(5000);                                               // beyond the total counts as all
        bar.finish();
    }
    const std::string text = out.str();
    // Four carriage returns: the three drawings above and one at 100%. However 100% is reached,
    // through update or finish, the full bar is drawn once and the text ends with a newline.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 4) << text;
    EXPECT_NE(text.find(ProgressBar::render("work", 2)), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "100%\n");
}

// With nothing to do, finish still draws a full 100% bar followed by a newline.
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
    // The shorter redraw is padded with four spaces to cover the leftover characters of "abcdef",
    // and the newline comes when the line is destroyed.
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
    // Rates go through the same decimal units as byte counts: 1020000 events per second prints as
    // 1.02 Mev/s and 340000 bytes per second as 0.34 MB/s.
    EXPECT_EQ(statusText(status), "REC 12.300 s  1.02 Mev/s  0.34 MB/s  drops 2 buffers, 1.5 kB  queued 1.05 MB");
}

// The faults part appears only when a fault counter is non-zero and lists just those counters. A
// count of one takes the singular, as in "1 time anomaly" beside "2 usb time-outs".
TEST(RecordingStatusTest, NamesOnlyTheFaultsSeen) {
    RecordingStatus status;
    status.usbTimeouts = 2;
    status.timeAnomalies = 1;
    status.unusableWords = 12;
    EXPECT_EQ(statusText(status), "REC 0.000 s  0.00 Mev/s  0.00 MB/s  drops 0 buffers, 0 B  queued 0 B"
                                  "  faults: 2 usb time-outs, 1 time anomaly, 12 unusable words");
    // Resetting to a default status clears the earlier counters, so each check sees only the
    // faults set for it.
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

// A stream whose flushes a test can wait for: the notice's line ends with one.
class FlushWatchedBuffer : public std::stringbuf {
public:
    // Waits until the first flush; the text written before it.
    std::string waitForFlush() {
        // Waiting under the lock with the counter as the predicate means a flush that happened
        // before the wait began is not missed.
        std::unique_lock<std::mutex> lock(mutex_);
        flushed_.wait(lock, [this] { return flushes_ > 0; });
        return str();
    }

protected:
    // Called when the stream is flushed. The counter is raised under the lock, and waiters are
    // woken after the lock is released.
    int sync() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++flushes_;
        }
        flushed_.notify_all();
        return 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable flushed_;
    // Number of flushes seen so far; the wait only asks whether it is above zero.
    int flushes_ = 0;
};

// The delay is 1 ms, and this thread blocks until the notice is flushed, so the notice has to be
// written from elsewhere while the step still runs. If it were written only at the end, the wait
// would never return.
TEST(SlowNoticeTest, AStepThatOutlastsTheDelayIsExplainedWhileItRuns) {
    FlushWatchedBuffer buffer;
    std::ostream out(&buffer);
    std::string said;
    {
        SlowNotice notice(out, "opening camera VTL-0001 ...", std::chrono::milliseconds(1));
        // The slow step: it ends only once the notice has been written.
        said = buffer.waitForFlush();
    }
    // The notice is the message plus a newline, and destroying the notice adds nothing more.
    EXPECT_EQ(said, "opening camera VTL-0001 ...\n");
    EXPECT_EQ(buffer.str(), said) << "said once";
}

// With a one-hour delay the step ends long before the notice is due, and nothing is written. The
// test ending promptly shows that destruction does not wait out the delay.
TEST(SlowNoticeTest, AQuickStepSaysNothing) {
    std::ostringstream out;
    { SlowNotice notice(out, "opening camera ...", std::chrono::hours(1)); }
    EXPECT_EQ(out.str(), "");
}

// Every column but the last is padded to its widest cell plus two spaces. The first column gets
// width 10 from its 8-character model name, and SERIAL gets width 8 from its header. The last
// column is not padded.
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

// Entry k is the index of the first event at or after k ms from the range start, and the last
// entry is the event count. A range of R us gives ceil(R/1000) + 1 entries. For 2500 us and times
// 0, 999, 1000, 1000, 2400, ms 0 starts at index 0, ms 1 at 2, ms 2 at 4, and the final entry is
// 5.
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
        // Take the case {2001, {2000}}: 2001 us needs three milliseconds plus the count, and the
        // one event at 2000 us is at or after 0, 1 and 2 ms, giving 0, 0, 0, 1.
        MillisecondIndex index(c.rangeUs);
        for (uint64_t t : c.times) index.add(t);
        EXPECT_EQ(index.finish(), c.expected) << "range " << c.rangeUs;
    }
}

// Streamed, the index never holds more than a block, however long the
// range; an event earlier than one before it (a clock that stepped back)
// stays in the millisecond of the events before it.
TEST(MillisecondIndexTest, StreamsBlocksAndKeepsFileOrderWhereTheTimeStepsBack) {
    std::vector<std::vector<uint64_t>> blocks;
    // A range of 4000 us has five entries, handed to the callback in blocks of at most two. When
    // blocks are handed over, finish returns nothing itself.
    MillisecondIndex index(4000, [&](const std::vector<uint64_t>& entries) { blocks.push_back(entries); }, 2);
    // 2500 comes before 1200 in file order, so entry 1 points at index 1 (2500) and the later 1200
    // does not move it. Entry 2 is therefore also 1, entry 3 is index 3 (3100), and entry 4 is the
    // count, 4.
    for (uint64_t t : {0, 2500, 1200, 3100}) index.add(t);
    EXPECT_TRUE(index.finish().empty());
    EXPECT_EQ(blocks, (std::vector<std::vector<uint64_t>>{{0, 1}, {1, 3}, {4}}));

    size_t largest = 0;
    uint64_t entries = 0;
    uint64_t last = 0;
    // A range of 2^30 us has over a million entries. With blocks of 2^16 none is larger than that
    // and all entries still arrive. The single event at 2^29 us makes every entry 0 up to its
    // millisecond and 1 after it, so the last entry is 1.
    MillisecondIndex longRange(uint64_t{1} << 30, [&](const std::vector<uint64_t>& block) {
        largest = std::max(largest, block.size());
        entries += block.size();
        last = block.back();
    }, 1 << 16);
    longRange.add(uint64_t{1} << 29);
    EXPECT_TRUE(longRange.finish().empty());
    EXPECT_EQ(entries, MillisecondIndex::entriesFor(uint64_t{1} << 30));
    EXPECT_EQ(largest, size_t{1} << 16);
    EXPECT_EQ(last, 1u);
}

// Each test gets its own temporary directory. names() lists its contents, so tests can show that
// no staging file was left behind.
class StagedOutputTest : public ::testing::Test {
protected:
    std::vector<std::string> names() const { return test::fileNamesIn(temp_.path("")); }
    test::TempDir temp_;
};

// The data goes to the staging path in the target's directory. The target does not exist until
// commit; afterwards the staging name is gone and only the target remains.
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

// Dropping an output without commit removes the staging file and leaves an earlier file at the
// target untouched.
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
    // Under umask 022 a newly created file gets mode 0644, and the committed output must match.
    // The earlier mask is restored before checking so later tests run under their usual mask.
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

// When the target's directory is missing, the message names that directory and the system's error
// text. The temporary directory's own path is not a file name and is refused too.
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

// The message of the CommandFailure that staging `target` throws; empty when
// it stages.
std::string refusalOf(const std::string& target, StagedOutput::Streams streams) {
    // The output is destroyed uncommitted at the end of the try block, so a successful staging
    // leaves no file behind.
    try {
        StagedOutput output(target, streams);
    } catch (const CommandFailure& e) {
        return e.what();
    }
    return {};
}

// The links and the FIFO exist before the directory listing is taken, and the listing must be
// unchanged afterwards. A FIFO, or a link to one, is accepted when streams are written in place
// and refused otherwise. A link to a regular file, a dangling link and a directory are refused in
// both modes.
TEST_F(StagedOutputTest, OnlyAPlainFileOrANewNameIsStagedAndEverythingElseIsNamed) {
    const std::string victim = temp_.path("victim.csv");
    std::ofstream(victim) << "keep";
    ASSERT_EQ(mkfifo(temp_.path("fifo").c_str(), 0600), 0);
    fs::create_symlink(victim, temp_.path("link.csv"));
    fs::create_symlink(temp_.path("fifo"), temp_.path("fifo-link"));
    fs::create_symlink(temp_.path("missing.csv"), temp_.path("dangling.csv"));
    fs::create_directory(temp_.path("folder"));
    const std::vector<std::string> before = names();

    struct Case {
        std::string name;
        std::string refusedInPlace;  // empty: staged, or written in place
        std::string refused;         // when streams are refused
    };
    const std::vector<Case> cases = {
        {"new.csv", "", ""},
        {"victim.csv", "", ""},
        {"fifo", "", "it is a FIFO, and this output must be a regular file"},
        {"fifo-link", "", "it is a FIFO, and this output must be a regular file"},
        {"link.csv", "a symbolic link to a regular file", "a symbolic link to a regular file"},
        {"dangling.csv", "a symbolic link that leads nowhere", "a symbolic link that leads nowhere"},
        {"folder", "it is a directory; it was not replaced", "it is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = temp_.path(c.name);
        for (const auto& [streams, expected] : {std::pair{StagedOutput::Streams::WrittenInPlace, c.refusedInPlace},
                                                std::pair{StagedOutput::Streams::Refused, c.refused}}) {
            const std::string message = refusalOf(target, streams);
            if (expected.empty()) {
                EXPECT_EQ(message, "");
            } else {
                // Every refusal starts with "cannot write ", the full target path and a colon,
                // followed by the reason.
                EXPECT_EQ(message.rfind("cannot write " + target + ": ", 0), 0u) << message;
                EXPECT_NE(message.find(expected), std::string::npos) << message;
            }
        }
    }
    EXPECT_EQ(names(), before) << "nothing left, nothing replaced";
    EXPECT_EQ(test::readFile(victim), "keep");
}

TEST_F(StagedOutputTest, AStreamIsWrittenInPlaceAndStaysWhatItIs) {
    const std::string fifo = temp_.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for writing blocks until a reader has it open, so the drain reads it and
    // finish hands back what arrived.
    test::FifoDrain drain(fifo);
    {
        StagedOutput output(fifo, StagedOutput::Streams::WrittenInPlace);
        // In place, no staging file is made: path() is the FIFO itself, and commit leaves it a
        // FIFO rather than renaming over it.
        EXPECT_TRUE(output.inPlace());
        EXPECT_EQ(output.path(), fifo);
        std::ofstream(output.path()) << "streamed";
        output.commit();
    }
    EXPECT_EQ(drain.finish(), "streamed");
    struct stat status {};
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(names(), std::vector<std::string>{"fifo"});
}

TEST_F(StagedOutputTest, ATargetThatBecameAStreamWhileWritingIsNotReplaced) {
    const std::string target = temp_.path("out.csv");
    StagedOutput output(target);
    std::ofstream(output.path()) << "complete";
    // The target turns into a FIFO after staging but before commit. Commit looks at the target
    // again and refuses, leaving the FIFO as it is.
    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    try {
        output.commit();
        ADD_FAILURE() << "renamed over a FIFO";
    } catch (const CommandFailure& e) {
        EXPECT_NE(std::string(e.what()).find("it became a FIFO while the output was written"), std::string::npos)
            << e.what();
    }
    struct stat status {};
    ASSERT_EQ(lstat(target.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

}  // namespace
}  // namespace vantrel::cli
