/*
 * Tests the EvFileReader factory and RawFileReader: which paths give a reader, where the index
 * sits, how a failed open keeps and logs one reason, and what reads, seeks, decode statistics,
 * trigger callbacks and range exports return. Each test writes a recording into a TempDir with the
 * raw fixtures, opens a reader on it and compares its output with the fixture's own decoding of
 * the same body. OpenReaderTest opens one noise recording in SetUp and caches its start time, end
 * time and event count, so edge cases can be built from those numbers. A LogCapture held around a
 * call lets a test check the error and warning lines that call logs.
 */
#include "vantrel/driver/file_reader/raw_file_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

#include "driver/file_reader/raw_fixture.h"
#include "support/log_capture.h"
#include "support/not_a_recording.h"
#include "vantrel/base/define/ev_file_info.h"

namespace vantrel {
namespace {

using test::LogCapture;
using test::TempDir;

// Scene options for a noise recording at the given event rate, with the trigger period passed
// through unchanged (0 unless given).
emulator::SceneOptions noise(double rate, uint64_t triggerPeriodUs = 0) {
    emulator::SceneOptions options;
    options.kind = emulator::SceneKind::Noise;
    options.eventRate = rate;
    options.triggerPeriodUs = triggerPeriodUs;
    return options;
}

// Only an exact lowercase ".raw" suffix counts. A bare ".raw" and a dotted stem qualify, while
// "RAW", a suffix after ".raw", ".rawx" or ".raw" on a directory give nullptr.
TEST(EvFileReaderFactoryTest, OnlyPathsEndingInRawGiveAReader) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"recording.raw", true},      {"/data/run.1.raw", true},   {".raw", true},
        {"recording.RAW", false},     {"recording.raw.bak", false}, {"recording", false},
        {"", false},                  {"dir.raw/file", false},      {"recording.rawx", false},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(EvFileReader::createFileReader(path) != nullptr, expected) << '"' << path << '"';
    }
    // The factory is given a relative "recording.raw". The file not existing afterwards shows that
    // createFileReader builds a reader without creating the file.
    EXPECT_FALSE(std::filesystem::exists("recording.raw")) << "the factory does not touch the file";
}

// A trailing ".raw" is replaced by ".vtlidx" and any other path has ".vtlidx" appended, so
// "/d/run1.dat" maps to "/d/run1.dat.vtlidx" and an index never lands on its recording.
TEST(RawFileReaderTest, IndexPathNeverEqualsTheRawPath) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/d/run1.raw", "/d/run1.vtlidx"},
        {"/d/run1.dat", "/d/run1.dat.vtlidx"},
        {"/d/a.raw.bak", "/d/a.raw.bak.vtlidx"},
        {"/d.raw/file", "/d.raw/file.vtlidx"},
        {"run", "run.vtlidx"},
    };
    for (const auto& [raw, index] : cases) EXPECT_EQ(RawFileReader::indexPathFor(raw), index);
}

// Every way open can fail must return false, keep "path: cause" as openError, log the step text
// followed by that same reason, write no index, and leave reads and seeks empty or failing.
TEST(RawFileReaderTest, OpenFailsWithOneReasonKeptAndLogged) {
    TempDir dir;
    struct Case {
        std::string name;
        std::string contents;  // absent file when empty
        std::string step;      // the logged line's start, before the reason
        std::string cause;
    };
    // Two header failures built here: a header with no geometry line, which reads as width and
    // height 0, and a serial-number line of 70000 characters, over the 65536-character limit.
    std::vector<Case> cases = {
        {"no_geometry.raw", "% camera_integrator_name someone\n% end\n\x01\x80", "Failed to read file header from: ",
         "RAW header gives no sensor geometry (width=0, height=0)"},
        {"long_line.raw", "% serial_number " + std::string(70000, 'x') + "\n% end\n", "Failed to read file header from: ",
         "not an event recording (RAW header line longer than 65536 characters)"},
    };
    // Cases not written to disk fail at the open step; written ones get past opening and fail at
    // the header step, each with its own cause.
    for (const test::NotARecording& bad : test::notARecordings()) {
        const bool missing = !bad.written;
        cases.push_back({bad.name, missing ? "" : bad.bytes,
                         missing ? "Failed to open raw file: " : "Failed to read file header from: ", bad.cause});
    }
    test::writeNotARecordings(dir.path(""));
    // An empty name makes dir.path("") the directory itself, which open must refuse as not a
    // regular file.
    cases.push_back({"", "", "Failed to open raw file: ", "is a directory, not a regular file"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.path(c.name);
        // Empty contents mean nothing is written, so the path stays missing, or is the directory
        // for the last case.
        if (!c.contents.empty()) test::writeFileBytes(path, std::vector<uint8_t>(c.contents.begin(), c.contents.end()));
        RawFileReader reader(path);
        EXPECT_EQ(reader.openError(), "");
        // The capture starts after construction and the first openError check, so it holds only
        // what open logs.
        LogCapture capture;
        EXPECT_FALSE(reader.open());
        EXPECT_EQ(reader.openError(), path + ": " + c.cause);
        EXPECT_TRUE(capture.contains("ERR| " + c.step + reader.openError())) << capture.text();
        EXPECT_FALSE(std::filesystem::exists(RawFileReader::indexPathFor(path)));
        // Nothing to read from a reader that did not open.
        EXPECT_TRUE(reader.readEvents(10)->empty());
        EXPECT_FALSE(reader.seekToTimestamp(0));
    }
}

// A geometry line with a width but no height leaves the height text empty. Parsing it throws
// invalid_argument out of open instead of returning false, yet the reason is stored before the
// throw.
TEST(RawFileReaderTest, MalformedHeaderValuesThrowOutOfOpen) {
    TempDir dir;
    const std::string path = dir.path("bad.raw");
    const std::string contents = "% evt 3.0\n% geometry 1280\n% end\n";
    test::writeFileBytes(path, std::vector<uint8_t>(contents.begin(), contents.end()));
    RawFileReader reader(path);
    EXPECT_THROW(reader.open(), std::invalid_argument);
    EXPECT_EQ(reader.openError(), path + ": RAW header geometry height '' is not a number");
}

// A second open on an open reader fails with "is already open" while the first stays usable. The
// static readFileHeader parses a fresh stream and leaves reason empty on success.
TEST(RawFileReaderTest, ASuccessfulOpenLeavesNoReasonAndASecondOneSaysWhyItFails) {
    TempDir dir;
    const std::string path = dir.path("good.raw");
    test::writeRawFile(path, EvFileInfo{}, {});
    RawFileReader reader(path);
    ASSERT_TRUE(reader.open());
    EXPECT_EQ(reader.openError(), "");
    EXPECT_FALSE(reader.open());
    EXPECT_EQ(reader.openError(), path + ": is already open");
    std::ifstream stream(path, std::ios::binary);
    EvFileInfo info;
    std::string reason;
    EXPECT_TRUE(RawFileReader::readFileHeader(stream, info, reason)) << reason;
    EXPECT_EQ(reason, "");
}

// With no body the count is 0, and start and end both equal the header's startTimestamp of 500.
// count starts at 1 so that a write of 0 is visible.
TEST(RawFileReaderTest, EmptyBodyOpensWithNoEvents) {
    TempDir dir;
    const std::string path = dir.path("empty.raw");
    EvFileInfo info;
    info.startTimestamp = 500;
    test::writeRawFile(path, info, {});
    RawFileReader reader(path);
    ASSERT_TRUE(reader.open());
    uint64_t count = 1;
    uint64_t start = 0;
    uint64_t end = 0;
    reader.getEventCount(count);
    reader.getStartTime(start);
    reader.getEndTime(end);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(start, 500u);
    EXPECT_EQ(end, 500u);
    // The capture is held but never checked; it only gathers anything the empty reads log.
    LogCapture quiet;
    EXPECT_TRUE(reader.readEvents(10)->empty());
    EXPECT_TRUE(reader.readEventsByTimeInterval(1000)->empty());
    EXPECT_TRUE(reader.readEventsFromTimestamp(500, 10)->empty());
    EXPECT_TRUE(reader.readEventsFromEventIndex(0, 10)->empty());
}

TEST(RawFileReaderTest, HeaderValuesAndGeometryComeFromTheFile) {
    TempDir dir;
    const std::string path = dir.path("meta.raw");
    // The serial number set here must come back through the written header, and the fixture's
    // header must give geometry 1280×720.
    auto fixture = test::sceneFixture("meta", noise(1e5), 10000, 30000, 10000);
    fixture.info.serialNumber = "SN-77";
    test::writeRawFile(path, fixture.info, fixture.body);
    RawFileReader reader(path);
    ASSERT_TRUE(reader.open());
    EvFileInfo info;
    EXPECT_TRUE(reader.getFileMetadata(info));
    EXPECT_EQ(info.serialNumber, "SN-77");
    EXPECT_EQ(info.startTimestamp, 10000u);
    EXPECT_EQ(reader.getWidth(), 1280);
    EXPECT_EQ(reader.getHeight(), 720);
    uint64_t start = 0;
    reader.getStartTime(start);
    EXPECT_EQ(start, 10000u);
    // Right after open the position is the first event: the current timestamp is the start time
    // and the event index is 0.
    EXPECT_EQ(reader.getCurrentTimestamp(), 10000u);
    EXPECT_EQ(reader.getCurrentEventIndex(), 0u);
}

struct Extent {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t count = 0;
};

// Start time, end time and event count of an open reader.
Extent extentOf(EvFileReader& reader) {
    Extent extent;
    reader.getStartTime(extent.start);
    reader.getEndTime(extent.end);
    reader.getEventCount(extent.count);
    return extent;
}

// Threads of this process right now.
size_t threadCount() {
    // On Linux each thread of the process has one entry under /proc/self/task, so counting the
    // entries gives the current thread count.
    return static_cast<size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"), std::filesystem::directory_iterator{}));
}

// Every read, seek and export must decode on the caller's thread. The thread count must match the
// baseline after each step and inside every trigger callback.
TEST(RawFileReaderTest, ReadingSeekingAndExportingStartNoThread) {
    TempDir dir;
    // A body of several read chunks, with triggers throughout.
    const auto fixture = test::sceneFixture("threads", noise(4e5, 500), 20000, 620000, 20000);
    // More than three read chunks, so reads cross several chunk boundaries.
    ASSERT_GT(fixture.body.size(), 3 * RawFileReader::kReadChunkBytes);
    const std::string path = dir.path("threads.raw");
    test::writeRawFile(path, fixture.info, fixture.body);

    // The baseline is taken before the reader exists, so any thread the reader adds would show.
    const size_t before = threadCount();
    RawFileReader reader(path);
    ASSERT_TRUE(reader.open());
    // Counted on the reading thread while reads and seeks decode.
    std::vector<size_t> duringReads;
    // The callback runs while decoding is in progress, so a helper thread that ends before its
    // step returns is still counted.
    reader.registerTriggerInCallback([&](const EventTriggerIn&) { duringReads.push_back(threadCount()); });
    const Extent file = extentOf(reader);

    // The steps run in order on one reader and share its position. "counts to the end" continues
    // from the timestamp seek, and the read after the index seek must find events because count /
    // 2 is mid-file.
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"open", [] {}},
        {"time slices to the end", [&] { while (!reader.isEndReached()) reader.readEventsByTimeInterval(10000); }},
        {"seek to a timestamp", [&] { ASSERT_TRUE(reader.seekToTimestamp(file.start + (file.end - file.start) / 3)); }},
        {"counts to the end", [&] { while (!reader.readEvents(7000)->empty()) {} }},
        {"seek to an event index", [&] { ASSERT_TRUE(reader.seekToEventIndex(file.count / 2)); }},
        {"read after the seek", [&] { ASSERT_FALSE(reader.readEvents(1000)->empty()); }},
        {"export",
         [&] { ASSERT_TRUE(reader.exportEventsToRaw(file.start + 1000, file.end - 1000, dir.path("part.raw"))); }},
    };
    for (const auto& [what, step] : steps) {
        step();
        EXPECT_EQ(threadCount(), before) << "after " << what;
    }
    // At least one callback per chunk of body, and each callback must have seen exactly the
    // baseline count.
    ASSERT_GT(duringReads.size(), fixture.body.size() / RawFileReader::kReadChunkBytes);
    EXPECT_EQ(std::count(duringReads.begin(), duringReads.end(), before),
              static_cast<std::ptrdiff_t>(duringReads.size()));
}

class OpenReaderTest : public ::testing::Test {
protected:
    // A noise recording with a trigger period of 1000 is written, then opened. The reference is
    // decoded straight from the body and serves as the expected events and triggers.
    void SetUp() override {
        fixture_ = test::sceneFixture("edges", noise(3e5, 1000), 20000, 120000, 20000);
        reference_ = test::decodeBody(fixture_.body, fixture_.info.startTimestamp);
        path_ = dir_.path("edges.raw");
        test::writeRawFile(path_, fixture_.info, fixture_.body);
        ASSERT_TRUE(reader_.open());
        reader_.getStartTime(start_);
        reader_.getEndTime(end_);
        reader_.getEventCount(count_);
    }

    TempDir dir_;
    test::RawFixture fixture_;
    test::DecodedBody reference_;
    std::string path_;
    // dir_ is declared before reader_, so its path exists when this initializer runs. The reader
    // is built before the file is written, and SetUp opens it only after writing path_, which is
    // the same path.
    RawFileReader reader_{dir_.path("edges.raw")};
    uint64_t start_ = 0;
    uint64_t end_ = 0;
    uint64_t count_ = 0;
};

// A read of 0 returns empty and keeps index 0. The next read of 5 must return the first 5
// reference events, so nothing was consumed.
TEST_F(OpenReaderTest, ReadingZeroEventsLeavesThePositionAlone) {
    EXPECT_TRUE(reader_.readEvents(0)->empty());
    EXPECT_EQ(reader_.getCurrentEventIndex(), 0u);
    EXPECT_TRUE(test::sameEvents({reference_.events.begin(), reference_.events.begin() + 5}, *reader_.readEvents(5)));
}

// Seeking past the end fails and marks the end, and seeking before the start fails without marking
// it. An event-index seek past the count fails but still sets the current index to count + 1.
TEST_F(OpenReaderTest, SeeksOutsideTheFileFailAndMarkTheEnd) {
    EXPECT_FALSE(reader_.seekToTimestamp(end_ + 1));
    EXPECT_TRUE(reader_.isEndReached());
    EXPECT_TRUE(reader_.readEventsFromTimestamp(end_ + 1, 10)->empty());

    EXPECT_FALSE(reader_.seekToTimestamp(start_ - 1));
    EXPECT_FALSE(reader_.isEndReached());

    EXPECT_FALSE(reader_.seekToEventIndex(count_ + 1));
    EXPECT_TRUE(reader_.isEndReached());
    EXPECT_EQ(reader_.getCurrentEventIndex(), count_ + 1);
    EXPECT_TRUE(reader_.readEventsFromEventIndex(count_ + 1, 10)->empty());

    // A failed seek leaves the reader usable.
    ASSERT_TRUE(reader_.seekToTimestamp(start_));
    EXPECT_TRUE(test::sameEvents({reference_.events.begin(), reference_.events.begin() + 3}, *reader_.readEvents(3)));
}

// Each time-interval read at an edge returns empty and logs its own warning. The final case shows
// an oversized interval clipped at the end instead of refused.
TEST_F(OpenReaderTest, TimeReadsWarnAtTheEdgesOfTheFile) {
    struct Case {
        const char* what;
        std::function<void()> position;
        uint64_t dt;
        const char* warning;
    };
    const std::vector<Case> cases = {
        {"zero-length interval", [] {}, 0, "Requested time range is not valid, return empty result."},
        {"interval before the start", [&] { reader_.seekToTimestamp(start_ - 1); }, 0,
         "Requested interval is before start timestamp."},
        {"past the end", [&] { reader_.seekToTimestamp(end_ + 1); }, 1000, "Current read pos exceeds end timestamp."},
    };
    {
        LogCapture capture;
        // The zero-length case reads from a timestamp with dt 0, so its position lambda is never
        // called.
        EXPECT_TRUE(reader_.readEventsByTimeIntervalFromTimestamp(start_ + 10, 0)->empty());
        EXPECT_TRUE(capture.contains(cases[0].warning));
    }
    // The remaining cases position the reader with a failing seek, then read by interval from
    // there.
    for (size_t i = 1; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        cases[i].position();
        LogCapture capture;
        EXPECT_TRUE(reader_.readEventsByTimeInterval(cases[i].dt)->empty());
        EXPECT_TRUE(capture.contains(cases[i].warning)) << capture.text();
    }
    // From end_ - 5, an interval of 1000000 runs past the end. It is clipped with a warning,
    // returns every reference event at or after end_ - 5, and leaves the reader at the end.
    ASSERT_TRUE(reader_.seekToTimestamp(end_ - 5));
    LogCapture capture;
    auto tail = reader_.readEventsByTimeInterval(1000000);
    EXPECT_TRUE(capture.contains("Requested interval exceeds end timestamp."));
    const size_t first = test::firstEventAtOrAfter(reference_.events, end_ - 5);
    EXPECT_TRUE(test::sameEvents({reference_.events.begin() + static_cast<std::ptrdiff_t>(first), reference_.events.end()},
                                 *tail));
    EXPECT_TRUE(reader_.isEndReached());
}

// Successful reads return the same buffer object, so the next read overwrites an earlier result. A
// failed read returns a distinct, empty buffer.
TEST_F(OpenReaderTest, ReadsReuseOneBufferAndFailuresGetFreshOnes) {
    auto first = reader_.readEvents(10);
    auto second = reader_.readEvents(10);
    EXPECT_EQ(first.get(), second.get());
    auto failed = reader_.readEventsFromTimestamp(end_ + 10, 10);
    EXPECT_NE(failed.get(), second.get());
    EXPECT_TRUE(failed->empty());
}

// Only bytes and events decoded by reads are counted. After reading to the end the bytes equal the
// body size and the events the reference count, and each query resets both, so an immediate second
// query gives 0.
TEST_F(OpenReaderTest, StatisticsCountWhatReadsDecodedAndReset) {
    uint64_t bytes = 1;
    uint64_t events = 1;
    reader_.getDecodeStatistics(bytes, events);
    EXPECT_EQ(bytes, 0u) << "opening and seeking are not counted";
    EXPECT_EQ(events, 0u);
    while (!reader_.readEvents(5000)->empty()) {
    }
    reader_.getDecodeStatistics(bytes, events);
    EXPECT_EQ(bytes, fixture_.body.size());
    EXPECT_EQ(events, reference_.events.size());
    reader_.getDecodeStatistics(bytes, events);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(events, 0u);
}

// Ids start at 0 and rise by one per registration. After a is removed only b keeps counting, so a
// full read leaves b with every reference trigger and a with fewer, and the next id is 2.
TEST_F(OpenReaderTest, TriggerCallbacksCanBeAddedAndRemovedWhileReading) {
    int first = 0;
    int second = 0;
    const uint32_t a = reader_.registerTriggerInCallback([&](const EventTriggerIn&) { ++first; });
    const uint32_t b = reader_.registerTriggerInCallback([&](const EventTriggerIn&) { ++second; });
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 1u);
    reader_.readEventsByTimeInterval(50000);
    ASSERT_GT(first, 0);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(reader_.unregisterTriggerInCallback(a));
    while (!reader_.readEvents(5000)->empty()) {
    }
    EXPECT_EQ(static_cast<size_t>(second), reference_.triggers.size());
    EXPECT_LT(first, second);
    EXPECT_EQ(reader_.registerTriggerInCallback([](const EventTriggerIn&) {}), 2u) << "ids are never reused";
}

// Each refused export returns false, logs its error and no warning. The raw file and index keep
// their bytes, and the directory holds only the recording and its index.
TEST_F(OpenReaderTest, ExportRefusesBadRangesAndPathsAndLeavesNoFile) {
    struct Case {
        const char* what;
        uint64_t a;
        uint64_t b;
        std::string out;
        std::string logged;
    };
    const std::string out = dir_.path("out.raw");
    // The "before the file" end is guarded by start_ > 10, so start_ - 10 cannot wrap below zero.
    const std::vector<Case> cases = {
        {"inverted", start_ + 2000, start_ + 1000, out, "Start time must be less than or equal to end time."},
        {"empty", start_ + 1000, start_ + 1000, out, "There is no data in the interval."},
        {"before the file", 0, start_ > 10 ? start_ - 10 : 0, out, "There is no data in the interval."},
        {"after the file", end_ + 10, end_ + 1000, out, "There is no data in the interval."},
        {"onto the raw file", start_, end_, path_, "Output file must be neither the raw file nor its index"},
        {"onto the index", start_, end_, RawFileReader::indexPathFor(path_),
         "Output file must be neither the raw file nor its index"},
        {"unwritable", start_, end_, dir_.path("missing/dir/out.raw"), "Failed to open output file: "},
    };
    const auto rawBefore = test::readFileBytes(path_);
    const auto indexBefore = test::readFileBytes(RawFileReader::indexPathFor(path_));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture capture;
        EXPECT_FALSE(reader_.exportEventsToRaw(c.a, c.b, c.out));
        EXPECT_TRUE(capture.contains("ERR| " + c.logged)) << capture.text();
        EXPECT_FALSE(capture.contains("WARN|")) << "no misleading warnings: " << capture.text();
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(test::readFileBytes(path_), rawBefore);
    EXPECT_EQ(test::readFileBytes(RawFileReader::indexPathFor(path_)), indexBefore);
    // Two entries: edges.raw and the index open wrote beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path("")), {}), 2) << "no temporary files left";
}

// A range one tick beyond each end is clamped to the file with one warning per side. The logged
// extraction line still shows the requested bounds, and the copy holds every event.
TEST_F(OpenReaderTest, ExportBeyondTheFileIsClampedWithWarnings) {
    const std::string out = dir_.path("whole.raw");
    LogCapture capture;
    ASSERT_TRUE(reader_.exportEventsToRaw(start_ - 1, end_ + 1, out));
    EXPECT_TRUE(capture.contains("No start timestamp found. Exporting from beginning of file."));
    EXPECT_TRUE(capture.contains("No end timestamp found. Exporting until end of file."));
    EXPECT_TRUE(capture.contains("extract event start time: " + std::to_string(start_ - 1) +
                                 ", end time: " + std::to_string(end_ + 1)));
    RawFileReader copy(out);
    ASSERT_TRUE(copy.open());
    uint64_t count = 0;
    copy.getEventCount(count);
    EXPECT_EQ(count, count_);
}

// An export copies the source header's date, so the part must carry the time written into the
// source header, not the time of the export.
TEST_F(OpenReaderTest, AnExportedRangeKeepsTheRecordingsDate) {
    // A date in the past cannot be mistaken for the time of the export.
    const auto recorded = std::chrono::system_clock::time_point(std::chrono::microseconds(1721046600'682389));
    const std::string dated = dir_.path("dated.raw");
    {
        std::ofstream file(dated, std::ios::binary);
        // The header is generated with the chosen recording time, and the fixture body follows it
        // unchanged.
        file << generateEvFileHeader(fixture_.info, recorded);
        file.write(reinterpret_cast<const char*>(fixture_.body.data()), static_cast<std::streamsize>(fixture_.body.size()));
    }
    RawFileReader reader(dated);
    ASSERT_TRUE(reader.open());
    const std::string out = dir_.path("part.raw");
    ASSERT_TRUE(reader.exportEventsToRaw(start_ + 1000, end_ - 1000, out));
    RawFileReader part(out);
    ASSERT_TRUE(part.open());
    EvFileInfo cut;
    part.getFileMetadata(cut);
    EXPECT_EQ(cut.date, recorded);
}

}  // namespace
}  // namespace vantrel
