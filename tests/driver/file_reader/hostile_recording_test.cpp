// Recordings and indexes that lie: header timestamps that do not fit the body,
// indexes left from another state of the body or forged with a valid CRC,
// and bodies with junk in them. Answers stay those of a full read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <random>

#include "driver/file_reader/bookmark_index.h"
#include "driver/file_reader/raw_fixture.h"
#include "driver/file_reader/source_fingerprint.h"
#include "support/log_capture.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {
namespace {

using Bookmark = RawFileReader::Bookmark;
using test::LogCapture;
using test::TempDir;

emulator::SceneOptions mix(uint64_t seed) {
    emulator::SceneOptions scene;
    scene.kind = emulator::SceneKind::RealisticMix;
    scene.eventRate = 3e5;
    scene.triggerPeriodUs = 5000;
    scene.seed = seed;
    return scene;
}

// Reads batches of up to 50000 events from wherever the reader stands and stops at the first empty
// batch, not at isEndReached, so it cannot loop forever on a reader that never reports the end.
std::vector<Event2D> readAll(RawFileReader& reader) {
    std::vector<Event2D> events;
    for (;;) {
        auto batch = reader.readEvents(50000);
        if (batch->empty()) return events;
        events.insert(events.end(), batch->begin(), batch->end());
    }
}

// The README's loop: read slices of dt until the end; the number of calls it
// took, or -1 when it needed more than the file's time span allows.
int64_t readByTimeToTheEnd(RawFileReader& reader, uint64_t dt, std::vector<Event2D>& events) {
    uint64_t start = 0;
    uint64_t end = 0;
    reader.getStartTime(start);
    reader.getEndTime(end);
    // The bound is the number of dt slices in the span, plus 3 for partial slices at either end: a
    // 300000 us span read with dt 10000 allows 33 calls.
    const int64_t bound = static_cast<int64_t>((end - start) / dt) + 3;
    int64_t calls = 0;
    while (!reader.isEndReached()) {
        // Returning -1 once the bound is passed turns a reader that never reports its end into a
        // test failure instead of a hung test.
        if (++calls > bound) return -1;
        auto batch = reader.readEventsByTimeInterval(dt);
        events.insert(events.end(), batch->begin(), batch->end());
    }
    return calls;
}

TEST(HostileHeaderTest, StartTimestampThatDoesNotFitTheBodyIsNotTrusted) {
    TempDir dir;
    auto fixture = test::sceneFixture("hostile", mix(1), 100000, 400000, 100000);
    // Without a trusted header the body keeps its own time, as with no start
    // timestamp at all: that file is the reference.
    const auto reference = test::decodeBody(fixture.body, 0);
    uint64_t referenceStart = 0;
    uint64_t referenceEnd = 0;
    {
        const std::string path = dir.path("unset.raw");
        EvFileInfo info = fixture.info;
        // A zero start timestamp is taken as no start at all, so the reader reports the body's own
        // time here.
        info.startTimestamp = 0;
        test::writeRawFile(path, info, fixture.body);
        RawFileReader reader(path);
        ASSERT_TRUE(reader.open());
        reader.getStartTime(referenceStart);
        reader.getEndTime(referenceEnd);
    }
    // A body of n words moves the time at most n rollovers of 2^24 us past
    // the header's time: a start closer than that to 2^64 would wrap.
    const uint64_t bodyWords = fixture.body.size() / 2;
    // Times must also stay below 2^63, where signed 64-bit times (NumPy,
    // HDF5) end: such a start is as untrusted as one that wraps.
    const uint64_t signedEnd = uint64_t{1} << 63;
    // Each value sits within one worst-case body span of 2^64 or of 2^63. For a body of 1,000,000
    // bytes that span is 500,000 words << 24, about 8.4e12 us, so each value must be refused.
    const std::vector<uint64_t> hostile = {UINT64_MAX,         UINT64_MAX - 1,
                                           UINT64_MAX - (bodyWords << 24), signedEnd,
                                           signedEnd - (bodyWords << 24)};
    for (uint64_t start : hostile) {
        SCOPED_TRACE(start);
        const std::string path = dir.path("hostile_" + std::to_string(start) + ".raw");
        EvFileInfo info = fixture.info;
        info.startTimestamp = start;
        test::writeRawFile(path, info, fixture.body);
        // Both opens must log the warning and fall back, whether the bookmarks are built from the
        // body or loaded from the index the first open wrote.
        for (int open = 0; open < 2; ++open) {  // built, then from the index
            RawFileReader reader(path);
            LogCapture capture;
            ASSERT_TRUE(reader.open());
            EXPECT_TRUE(capture.contains("WARN| Header start timestamp " + std::to_string(start) +
                                         " does not fit the body"))
                << capture.text();
            uint64_t first = 0;
            uint64_t last = 0;
            reader.getStartTime(first);
            reader.getEndTime(last);
            // Equal to the unset file's times: a refused start leaves the body's own time, not a
            // clamped or partly applied header value.
            EXPECT_EQ(first, referenceStart);
            EXPECT_EQ(last, referenceEnd);
            std::vector<Event2D> events;
            // A result above zero means the slice loop ended within the bound, and the events
            // match the reference decoded from 0.
            EXPECT_GT(readByTimeToTheEnd(reader, 10000, events), 0);
            EXPECT_TRUE(test::sameEvents(reference.events, events));
        }
    }
    // Starts that fit are the recording's time, however large.
    for (uint64_t start : {uint64_t{100000}, uint64_t{1} << 62, signedEnd - ((bodyWords + 2) << 24)}) {
        // The third start lies two rollovers further below 2^63 than the last refused one, so the
        // refused and accepted sets bracket the limit from both sides.
        SCOPED_TRACE(start);
        const std::string path = dir.path("fits_" + std::to_string(start) + ".raw");
        EvFileInfo info = fixture.info;
        info.startTimestamp = start;
        test::writeRawFile(path, info, fixture.body);
        RawFileReader reader(path);
        LogCapture capture;
        ASSERT_TRUE(reader.open());
        EXPECT_FALSE(capture.contains("does not fit the body"));
        std::vector<Event2D> events;
        EXPECT_GT(readByTimeToTheEnd(reader, 10000, events), 0);
        // An accepted start shifts every event by the header's value, so the expected events are
        // decoded with that same start.
        EXPECT_TRUE(test::sameEvents(test::decodeBody(fixture.body, start).events, events));
        uint64_t last = 0;
        reader.getEndTime(last);
        // Even the largest accepted start keeps the last event below 2^63.
        EXPECT_LT(last, signedEnd);
    }
}

TEST(HostileHeaderTest, ADateThatIsNoDateLeavesTheRecordingReadable) {
    TempDir dir;
    auto fixture = test::sceneFixture("dated", mix(3), 100000, 200000, 100000);
    std::string header = generateEvFileHeader(fixture.info);
    // The header written for the fixture is assumed to contain a date line. The replacement runs
    // up to that line's newline and keeps the newline, so the following lines are unchanged.
    const size_t date = header.find("% date ");
    header.replace(date, header.find('\n', date) - date, "% date sometime last week");
    const std::string path = dir.path("dated.raw");
    // Header and body are concatenated by hand so that the edited header reaches the disk byte for
    // byte.
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), fixture.body.begin(), fixture.body.end());
    test::writeFileBytes(path, bytes);

    RawFileReader reader(path);
    LogCapture capture;
    ASSERT_TRUE(reader.open());
    EXPECT_TRUE(capture.contains("WARN| File header date 'sometime last week' is not a date")) << capture.text();
    EvFileInfo info;
    reader.getFileMetadata(info);
    // An unparseable date is left at the epoch, while other fields such as the serial number are
    // still read from the header.
    EXPECT_EQ(info.date.time_since_epoch().count(), 0);
    EXPECT_EQ(info.serialNumber, fixture.info.serialNumber);
    // The body still decodes with the header's start of 100000: a bad date makes nothing else
    // untrusted.
    EXPECT_TRUE(test::sameEvents(test::decodeBody(fixture.body, 100000).events, readAll(reader)));
}

TEST(HostileHeaderTest, AFifoNamedLikeARecordingIsRefusedWithoutWaitingForAWriter) {
    TempDir dir;
    const std::string path = dir.path("pipe.raw");
    // A FIFO is given the name of a recording, so only the file type can tell the reader to refuse
    // it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    LogCapture capture;
    // The open runs on its own thread so that an open that blocks waiting for a writer cannot hang
    // the test thread.
    auto opened = std::async(std::launch::async, [&] { return RawFileReader(path).open(); });
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The open waits for a writer: be one, so that the test ends.
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "opening a FIFO blocked";
    }
    // get() waits for the open either way, and so would the future's destructor; this is why a
    // stuck open had to be released above.
    EXPECT_FALSE(opened.get());
    EXPECT_TRUE(capture.contains("ERR| Failed to open raw file: " + path + ": is a FIFO, not a regular file")) << capture.text();
}

// A header may declare a geometry smaller than the sensor's while the body
// holds events beyond it: those are not the recording's, for counts, reads,
// seeks and exports alike.
class SmallGeometryTest : public ::testing::Test {
protected:
    // Smaller than the 1280x720 the generated header declares, so part of the scene's events fall
    // outside it.
    static constexpr uint16_t kWidth = 640;
    static constexpr uint16_t kHeight = 480;

    void SetUp() override {
        fixture_ = test::sceneFixture("small", mix(4), 100000, 300000, 100000);
        // Decoding with and without the 640x480 limit gives the expected events and the full
        // count; the asserts below require a real difference and enough events to seek into.
        inside_ = test::decodeBody(fixture_.body, 100000, kWidth, kHeight).events;
        const size_t everything = test::decodeBody(fixture_.body, 100000).events.size();
        ASSERT_LT(inside_.size(), everything) << "the scene must reach beyond the geometry";
        ASSERT_GT(inside_.size(), 1000u);
        path_ = dir_.path("small.raw");
        writeWithGeometry(path_, fixture_);
    }

    // Rewrites only the geometry line of the generated header, which must read exactly "% geometry
    // 1280x720", then appends the untouched body.
    static void writeWithGeometry(const std::string& path, const test::RawFixture& fixture) {
        std::string header = generateEvFileHeader(fixture.info);
        const std::string written = "% geometry 1280x720";
        header.replace(header.find(written), written.size(),
                       "% geometry " + std::to_string(kWidth) + "x" + std::to_string(kHeight));
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), fixture.body.begin(), fixture.body.end());
        test::writeFileBytes(path, bytes);
    }

    TempDir dir_;
    test::RawFixture fixture_;
    // Events of the body that lie inside 640x480, in file order: the answer for counts, reads and
    // index seeks.
    std::vector<Event2D> inside_;
    std::string path_;
};

TEST_F(SmallGeometryTest, EventsOutsideTheHeadersGeometryAreDroppedConsistently) {
    // Both opens are checked because the first builds the bookmarks and writes the index, and the
    // second loads it; each must drop the same events.
    for (int open = 0; open < 2; ++open) {  // built, then from the index
        SCOPED_TRACE(open);
        RawFileReader reader(path_);
        LogCapture capture;
        ASSERT_TRUE(reader.open());
        EXPECT_TRUE(capture.contains("WARN| Events outside the header's geometry 640x480 are not read from"))
            << capture.text();
        EXPECT_EQ(reader.getWidth(), kWidth);
        EXPECT_EQ(reader.getHeight(), kHeight);
        uint64_t count = 0;
        reader.getEventCount(count);
        // The count excludes events outside the geometry, so it equals the number of events inside
        // it, not the number the body holds.
        EXPECT_EQ(count, inside_.size());
        const std::vector<Event2D> events = readAll(reader);
        EXPECT_TRUE(test::sameEvents(inside_, events));

        // A seek by index lands on the same event as a full read.
        const uint64_t middle = inside_.size() / 2;
        ASSERT_TRUE(reader.seekToEventIndex(middle));
        auto batch = reader.readEvents(100);
        // Reading advances the current index by the batch size, so subtracting it gives where the
        // seek put the reader, which may be past the middle.
        const uint64_t landed = reader.getCurrentEventIndex() - batch->size();
        ASSERT_FALSE(batch->empty());
        EXPECT_TRUE(test::sameEvents(std::vector<Event2D>(inside_.begin() + static_cast<std::ptrdiff_t>(landed),
                                                          inside_.begin() + static_cast<std::ptrdiff_t>(landed) +
                                                              static_cast<std::ptrdiff_t>(batch->size())),
                                     *batch));
    }
}

TEST_F(SmallGeometryTest, AnExportedRangeKeepsTheGeometryAndItsEvents) {
    RawFileReader reader(path_);
    ASSERT_TRUE(reader.open());
    const uint64_t from = 150000;
    const uint64_t to = 250000;
    const std::string exported = dir_.path("part.raw");
    // Exports events whose time lies in [150000, 250000) into a new raw file.
    ASSERT_TRUE(reader.exportEventsToRaw(from, to, exported));
    std::vector<Event2D> expected;
    // The filter is half-open like the export: an event at exactly 250000 is not expected in the
    // part.
    std::copy_if(inside_.begin(), inside_.end(), std::back_inserter(expected),
                 [&](const Event2D& e) { return e.t >= from && e.t < to; });
    RawFileReader part(exported);
    ASSERT_TRUE(part.open());
    // The part keeps the header's smaller geometry, so reopening it drops nothing further and
    // reports 640x480.
    EXPECT_EQ(part.getWidth(), kWidth);
    EXPECT_EQ(part.getHeight(), kHeight);
    EXPECT_TRUE(test::sameEvents(expected, readAll(part)));
}

// A recording, its index as the reader writes it, and a reference.
class IndexTrustTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Opening the reader once writes the index next to the raw file. Both files are then kept
        // as bytes, the true bookmarks are parsed, and the header length becomes dataStart_.
        fixture_ = test::sceneFixture("trust", mix(2), 40000, 440000, 40000);
        reference_ = test::decodeBody(fixture_.body, fixture_.info.startTimestamp);
        rawPath_ = dir_.path("trust.raw");
        indexPath_ = RawFileReader::indexPathFor(rawPath_);
        test::writeRawFile(rawPath_, fixture_.info, fixture_.body);
        RawFileReader reader(rawPath_);
        ASSERT_TRUE(reader.open());
        raw_ = test::readFileBytes(rawPath_);
        index_ = test::readFileBytes(indexPath_);
        dataStart_ = static_cast<int64_t>(raw_.size() - fixture_.body.size());
        marks_ = parseIndex(index_);
        // More than 100 bookmarks leave interior ones to forge between the first and last
        // intervals that opening checks.
        ASSERT_GT(marks_.size(), 100u);
    }

    std::vector<Bookmark> parseIndex(const std::vector<uint8_t>& bytes) {
        // Parsed as if for this recording, with its file size and data offset and 1280x720. A
        // parse failure is reported as a test failure, and the marks are returned as parse left
        // them.
        bookmark_index::IndexedFile file{rawPath_, static_cast<int64_t>(raw_.size()), dataStart_, fixture_.info};
        file.info.width = 1280;
        file.info.height = 720;
        std::vector<Bookmark> marks;
        EXPECT_TRUE(bookmark_index::parse(bytes, file, marks));
        return marks;
    }

    // The index rewritten from `marks`, text lines kept, CRC made valid.
    void writeForgedIndex(const std::vector<Bookmark>& marks) {
        std::vector<uint8_t> bytes = index_;
        // The text header ends at the first NUL byte. Records start 9 bytes after it, and one CRC
        // byte ends the file.
        const size_t records = static_cast<size_t>(std::find(bytes.begin(), bytes.end(), 0) - bytes.begin()) + 9;
        // Forged marks must be as many as the true index holds, since only record bytes are
        // overwritten in place.
        ASSERT_EQ(bytes.size(), records + marks.size() * bookmark_index::kRecordBytes + 1);
        for (size_t i = 0; i < marks.size(); ++i) {
            // Only some fields of each record are written: the timestamp at 0 and 48, the file
            // position at 8, and the low 32 bits of the event index at 56. Every other byte stays
            // as in the true index.
            uint8_t* record = bytes.data() + records + i * bookmark_index::kRecordBytes;
            const uint32_t low = static_cast<uint32_t>(marks[i].eventIndex);
            std::memcpy(record, &marks[i].timestamp, 8);
            std::memcpy(record + 8, &marks[i].filePosition, 8);
            std::memcpy(record + 48, &marks[i].timestamp, 8);
            std::memcpy(record + 56, &low, 4);
        }
        // Records are patched before these lines, because setLine can change the text's length and
        // shift every record after it.
        setLine(bytes, "end_timestamp", std::to_string(marks.back().timestamp));
        setLine(bytes, "total_events", std::to_string(marks.back().eventIndex));
        // The CRC covers every byte but the last, so it must be computed after all edits for the
        // forgery to pass the CRC check.
        bytes.back() = bookmark_index::crc8(bytes.data(), bytes.size() - 1);
        test::writeFileBytes(indexPath_, bytes);
    }

    // Replaces the value after "% key " up to its newline, using text read up to the first NUL,
    // and copies the rest unchanged, including the NUL and the binary records.
    static void setLine(std::vector<uint8_t>& bytes, const std::string& key, const std::string& value) {
        std::string text(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0));
        const std::string prefix = "% " + key + " ";
        const size_t at = text.find(prefix) + prefix.size();
        const size_t end = text.find('\n', at);
        std::vector<uint8_t> replaced(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
        replaced.insert(replaced.end(), value.begin(), value.end());
        replaced.insert(replaced.end(), bytes.begin() + static_cast<std::ptrdiff_t>(end), bytes.end());
        bytes = std::move(replaced);
    }

    // Opens the recording and checks every answer against the reference:
    // counts, times, a full read, seeks by time and by index.
    void expectExactAnswers(RawFileReader& reader) {
        uint64_t count = 0;
        reader.getEventCount(count);
        EXPECT_EQ(count, reference_.events.size());
        uint64_t end = 0;
        reader.getEndTime(end);
        // The end time must be the last true bookmark's time, whatever end the forged index
        // claimed.
        EXPECT_EQ(end, marks_.back().timestamp);
        // A fixed seed makes the random seek targets the same on every run.
        std::mt19937_64 random(5);
        // Seeks between every two bookmarks, then anywhere.
        for (size_t i = 0; i + 1 < marks_.size(); ++i) {
            // One microsecond past each bookmark, so every interval is entered from a point the
            // bookmark alone does not give.
            const uint64_t t = marks_[i].timestamp + 1;
            ASSERT_TRUE(reader.seekToTimestamp(t)) << t;
            EXPECT_EQ(reader.getCurrentEventIndex(), test::firstEventAtOrAfter(reference_.events, t)) << t;
        }
        for (int i = 0; i < 40; ++i) {
            // An event's time plus 0, 1 or 2 targets both exact event times and points between
            // events.
            const uint64_t t = reference_.events[random() % reference_.events.size()].t + random() % 3;
            ASSERT_TRUE(reader.seekToTimestamp(t)) << t;
            const size_t first = test::firstEventAtOrAfter(reference_.events, t);
            EXPECT_EQ(reader.getCurrentEventIndex(), first) << t;
            auto batch = reader.readEvents(5);
            ASSERT_FALSE(batch->empty()) << t;
            EXPECT_TRUE(test::sameEvents({reference_.events[first]}, {batch->front()})) << t;
        }
        for (int i = 0; i < 20; ++i) {
            const uint64_t n = random() % reference_.events.size();
            ASSERT_TRUE(reader.seekToEventIndex(n)) << n;
            const uint64_t at = reader.getCurrentEventIndex();
            // A seek by index may stop up to 32 events past the target, but never before it.
            EXPECT_GE(at, n);
            EXPECT_LT(at, n + 33);
            auto batch = reader.readEvents(1);
            ASSERT_FALSE(batch->empty());
            EXPECT_TRUE(test::sameEvents({reference_.events[at]}, {batch->front()}));
        }
        ASSERT_TRUE(reader.seekToEventIndex(0));
        // The full read from 0 comes last, after all seeks have had the chance to find and rebuild
        // false bookmarks.
        EXPECT_TRUE(test::sameEvents(reference_.events, readAll(reader)));
    }

    TempDir dir_;
    test::RawFixture fixture_;
    test::DecodedBody reference_;
    std::string rawPath_;
    std::string indexPath_;
    // The untouched raw and index bytes, kept so each case can restore the true files after a
    // reader has rewritten them.
    std::vector<uint8_t> raw_;
    std::vector<uint8_t> index_;
    int64_t dataStart_ = 0;
    std::vector<Bookmark> marks_;
};

TEST_F(IndexTrustTest, ChangedBodyOfTheSameSizeFailsTheFingerprint) {
    const auto modified = std::filesystem::last_write_time(rawPath_);
    // One bit anywhere: the body's first word, its middle, its last word, the header.
    const std::vector<size_t> offsets = {static_cast<size_t>(dataStart_) + 1, raw_.size() / 2, raw_.size() - 1, 30};
    for (size_t offset : offsets) {
        SCOPED_TRACE(offset);
        std::vector<uint8_t> changed = raw_;
        changed[offset] ^= 0x10;
        test::writeFileBytes(rawPath_, changed);
        // The true index is rewritten each round, since the previous round's open rebuilt it for
        // that round's changed body.
        test::writeFileBytes(indexPath_, index_);
        // Same size, same header, same modification time: only the content differs.
        std::filesystem::last_write_time(rawPath_, modified);
        RawFileReader reader(rawPath_);
        LogCapture capture;
        ASSERT_TRUE(reader.open());
        EXPECT_TRUE(capture.contains("WARN| Index source_fingerprint mismatch — raw file has changed"))
            << capture.text();
        EXPECT_TRUE(capture.contains("Bookmark file check failed, re-initialize bookmarks."));
        // The rebuilt answers are those of the changed body.
        const auto changedBody = std::vector<uint8_t>(changed.begin() + dataStart_, changed.end());
        uint64_t count = 0;
        reader.getEventCount(count);
        const auto events = readAll(reader);
        EXPECT_EQ(count, events.size());
        // Decoded events are compared only for body changes; a changed header byte gives a
        // decoding not computed here.
        if (offset >= static_cast<size_t>(dataStart_)) {
            EXPECT_TRUE(test::sameEvents(test::decodeBody(changedBody, fixture_.info.startTimestamp).events, events));
        }
    }
}

TEST_F(IndexTrustTest, NewerModificationTimeFailsTheCheck) {
    // The content is unchanged and only the time is moved 5 s later, so the time check alone must
    // refuse the index.
    std::filesystem::last_write_time(rawPath_, std::filesystem::last_write_time(rawPath_) + std::chrono::seconds(5));
    RawFileReader reader(rawPath_);
    LogCapture capture;
    ASSERT_TRUE(reader.open());
    EXPECT_TRUE(capture.contains("WARN| Index source_mtime mismatch — raw file has changed")) << capture.text();
}

TEST_F(IndexTrustTest, ForgedIndexesWithAValidCrcAreCaught) {
    struct Case {
        const char* what;
        std::function<void(std::vector<Bookmark>&)> forge;
        // An empty reason means the forgery passes every check at open and must be found later by
        // a seek or read.
        const char* reason;  // logged at open; empty when only a seek finds it out
    };
    const std::vector<Case> cases = {
        {"event indexes inflated by 2^31 from the middle on",
         [](std::vector<Bookmark>& m) {
             // Event indexes here are far below 2^31, so the added 2^31 still fits the 32 low bits
             // the record stores.
             for (size_t i = m.size() / 2; i < m.size(); ++i) m[i].eventIndex += uint64_t{1} << 31;
         },
         "Index bookmarks are not consistent with the raw file"},
        {"last bookmark at 2^64-2",
         [](std::vector<Bookmark>& m) { m.back().timestamp = UINT64_MAX - 1; },
         "Index bookmarks do not match the raw file"},
        {"one more event in the last bookmark",
         [](std::vector<Bookmark>& m) { m.back().eventIndex += 1; },
         "Index bookmarks do not match the raw file"},
        {"every bookmark but those of the first and last intervals moved half way towards the next",
         [](std::vector<Bookmark>& m) {
             for (size_t i = 2; i + 3 < m.size(); ++i) {
                 // The shift is the gap to the next true position, halved and rounded down to an
                 // even byte count, for example 1002 becoming 500. The next bookmark is not
                 // shifted yet when read, so each move uses the true gap.
                 m[i].filePosition += ((m[i + 1].filePosition - m[i].filePosition) / 4) * 2;
             }
         },
         ""},
        {"one bookmark's count a few events off",
         [](std::vector<Bookmark>& m) { m[m.size() / 3].eventIndex += 7; },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Bookmark> forged = marks_;
        c.forge(forged);
        writeForgedIndex(forged);
        RawFileReader reader(rawPath_);
        LogCapture capture;
        ASSERT_TRUE(reader.open());
        if (*c.reason != '\0') {
            EXPECT_TRUE(capture.contains(c.reason)) << capture.text();
            EXPECT_TRUE(capture.contains("Bookmark file check failed, re-initialize bookmarks."));
        }
        expectExactAnswers(reader);
        // Forgeries that opening cannot see must be caught by the seeks or reads in
        // expectExactAnswers, and the rebuild logged.
        if (*c.reason == '\0') {
            EXPECT_TRUE(capture.contains("WARN| Bookmark does not match the raw file; bookmarks rebuilt"))
                << capture.text();
        }
        // Whatever found the forgery, the index on disk is the true one again.
        EXPECT_EQ(parseIndex(test::readFileBytes(indexPath_)).size(), marks_.size());
    }
}

// The counts of every bookmark from a middle one on moved by `shift`: each
// interval but the one before that bookmark still decodes to its own counts,
// and so do the first and last ones that opening checks.
std::vector<Bookmark> shiftedFromTheMiddle(const std::vector<Bookmark>& marks, int64_t shift) {
    std::vector<Bookmark> forged = marks;
    // Bookmarks from the middle on are shifted; the one before them is the only interval whose
    // decoded count no longer matches.
    size_t first = marks.size() / 2;
    // Counts never go down: the interval before must hold what is taken.
    while (shift < 0 && first + 2 < marks.size() &&
           marks[first].eventIndex - marks[first - 1].eventIndex < static_cast<uint64_t>(-shift)) {
        ++first;
    }
    // A negative shift cast to uint64_t wraps, so adding it subtracts modulo 2^64.
    for (size_t i = first; i < forged.size(); ++i) forged[i].eventIndex += static_cast<uint64_t>(shift);
    return forged;
}

TEST_F(IndexTrustTest, CountsShiftedFromAMiddleBookmarkOnAreFoundByEveryFullRead) {
    using ReadToTheEnd = std::function<std::vector<Event2D>(RawFileReader&)>;
    const std::vector<std::pair<const char*, ReadToTheEnd>> reads = {
        {"by count until the end is reached",
         [](RawFileReader& reader) {
             std::vector<Event2D> events;
             // The 1000-call cap keeps a reader that never reports its end from hanging the test.
             for (int calls = 0; !reader.isEndReached() && calls < 1000; ++calls) {
                 auto batch = reader.readEvents(7000);
                 events.insert(events.end(), batch->begin(), batch->end());
             }
             return events;
         }},
        {"by time slices until the end is reached",
         [this](RawFileReader& reader) {
             // Bounded by the true time span: nothing here asks the reader for its end.
             const uint64_t bound = (marks_.back().timestamp - marks_.front().timestamp) / 3000 + 3;
             std::vector<Event2D> events;
             for (uint64_t calls = 0; !reader.isEndReached() && calls < bound; ++calls) {
                 auto batch = reader.readEventsByTimeInterval(3000);
                 events.insert(events.end(), batch->begin(), batch->end());
             }
             return events;
         }},
    };
    for (int64_t shift : {int64_t{1000}, int64_t{-500}}) {
        const std::vector<Bookmark> forged = shiftedFromTheMiddle(marks_, shift);
        for (const auto& [how, readToTheEnd] : reads) {
            SCOPED_TRACE(std::string(how) + ", shift " + std::to_string(shift));
            // The forged index is written again for each read, because the previous read rebuilt
            // and rewrote it.
            writeForgedIndex(forged);
            // Nothing opening checks tells it from the true index.
            EXPECT_EQ(parseIndex(test::readFileBytes(indexPath_)).size(), marks_.size());
            RawFileReader reader(rawPath_);
            LogCapture capture;
            ASSERT_TRUE(reader.open());
            EXPECT_FALSE(capture.contains("Bookmark file check failed"));
            uint64_t count = 0;
            // Before any read has passed the shifted bookmarks, the reader must not claim a
            // checked count.
            EXPECT_FALSE(reader.getCheckedEventCount(count)) << "a count that rests on unchecked bookmarks";

            EXPECT_TRUE(test::sameEvents(reference_.events, readToTheEnd(reader)));
            EXPECT_TRUE(reader.isEndReached());
            EXPECT_TRUE(capture.contains("WARN| Bookmark does not match the raw file; bookmarks rebuilt"))
                << capture.text();
            // After the read, the current index is the true number of events, not the forged one.
            EXPECT_EQ(reader.getCurrentEventIndex(), reference_.events.size());
            ASSERT_TRUE(reader.getCheckedEventCount(count));
            EXPECT_EQ(count, reference_.events.size());
            // Seeks now rest on the rebuilt bookmarks, and so does the index on disk.
            const uint64_t n = reference_.events.size() * 3 / 4;
            ASSERT_TRUE(reader.seekToEventIndex(n));
            const uint64_t at = reader.getCurrentEventIndex();
            EXPECT_GE(at, n);
            EXPECT_LT(at, n + 33);
            auto batch = reader.readEvents(1);
            ASSERT_EQ(batch->size(), 1u);
            EXPECT_TRUE(test::sameEvents({reference_.events[at]}, *batch));
            // The last bookmark on disk now holds the true total, so the rebuild also rewrote the
            // index.
            EXPECT_EQ(parseIndex(test::readFileBytes(indexPath_))[marks_.size() - 1].eventIndex,
                      reference_.events.size());
        }
    }
}

TEST_F(IndexTrustTest, CountAndEndTimeAskedFirstCheckEveryBookmark) {
    // A shift of 0 writes the true index through the forging path and expects no rebuild, as a
    // control.
    for (int64_t shift : {int64_t{0}, int64_t{1000}, int64_t{-500}}) {
        SCOPED_TRACE(shift);
        writeForgedIndex(shiftedFromTheMiddle(marks_, shift));
        {
            RawFileReader reader(rawPath_);
            LogCapture capture;
            ASSERT_TRUE(reader.open());
            uint64_t count = 0;
            // getEventCount asked before any read has to check every bookmark, which finds the
            // shift at once.
            ASSERT_TRUE(reader.getEventCount(count));
            EXPECT_EQ(count, reference_.events.size());
            EXPECT_EQ(capture.contains("Bookmark does not match the raw file; bookmarks rebuilt"), shift != 0)
                << capture.text();
            uint64_t end = 0;
            reader.getEndTime(end);
            EXPECT_EQ(end, marks_.back().timestamp);
            EXPECT_TRUE(reader.getCheckedEventCount(count));
        }
        {
            // Asked in the middle of a read begun at a false bookmark, the
            // count check also puts the read's event index right.
            writeForgedIndex(shiftedFromTheMiddle(marks_, shift));
            RawFileReader reader(rawPath_);
            ASSERT_TRUE(reader.open());
            // Seven eighths of the way in lies among the shifted bookmarks, so the seek starts
            // from a false count.
            ASSERT_TRUE(reader.seekToEventIndex(reference_.events.size() * 7 / 8));
            reader.readEvents(100);
            uint64_t count = 0;
            reader.getEventCount(count);
            // Read after the count check, which is expected to have corrected the index the read
            // stands at.
            const uint64_t at = reader.getCurrentEventIndex();
            auto batch = reader.readEvents(1);
            ASSERT_EQ(batch->size(), 1u);
            ASSERT_LT(at, reference_.events.size());
            EXPECT_TRUE(test::sameEvents({reference_.events[at]}, *batch)) << at;
        }
    }
    // This open uses whatever index the last forged round left on disk, and it must answer
    // exactly.
    RawFileReader reader(rawPath_);
    ASSERT_TRUE(reader.open());
    expectExactAnswers(reader);
}

TEST(EndReachedTest, EveryLoopToTheEndEnds) {
    TempDir dir;
    auto fixture = test::sceneFixture("end", mix(4), 40000, 140000, 40000);
    const auto reference = test::decodeBody(fixture.body, fixture.info.startTimestamp);
    const std::string path = dir.path("end.raw");
    test::writeRawFile(path, fixture.info, fixture.body);
    for (int open = 0; open < 2; ++open) {  // bookmarks built, then loaded from the index
        SCOPED_TRACE(open);
        RawFileReader reader(path);
        LogCapture capture;
        ASSERT_TRUE(reader.open());
        // By count, with a batch larger than the file and one that divides nothing.
        for (uint64_t batchSize : {uint64_t{1000000}, uint64_t{777}}) {
            // The previous batch size read to the end, so each loop starts again from event 0.
            ASSERT_TRUE(reader.seekToEventIndex(0));
            std::vector<Event2D> events;
            for (int calls = 0; !reader.isEndReached(); ++calls) {
                ASSERT_LT(calls, 1000) << "reading by count never reaches the end";
                auto batch = reader.readEvents(batchSize);
                events.insert(events.end(), batch->begin(), batch->end());
            }
            EXPECT_TRUE(test::sameEvents(reference.events, events));
        }
        // Seeked to the last event, then read.
        uint64_t count = 0;
        reader.getEventCount(count);
        ASSERT_TRUE(reader.seekToEventIndex(count - 1));
        const uint64_t at = reader.getCurrentEventIndex();
        // Seeking to count - 1 may land at the last event or past it; the read returns only what
        // remains, fewer than 10.
        EXPECT_EQ(reader.readEvents(10)->size(), count - at);
        EXPECT_TRUE(reader.isEndReached());
        // By time slices cut at the end time, as Python's iter_time reads.
        uint64_t start = 0;
        uint64_t end = 0;
        reader.getStartTime(start);
        reader.getEndTime(end);
        ASSERT_TRUE(reader.seekToTimestamp(start));
        std::vector<Event2D> events;
        while (reader.getCurrentTimestamp() < end) {
            // The slice is cut at the end time. With the reader at 137000 and the end at 140000,
            // the last slice is 3000, not 5000.
            auto batch = reader.readEventsByTimeInterval(std::min<uint64_t>(5000, end - reader.getCurrentTimestamp()));
            events.insert(events.end(), batch->begin(), batch->end());
        }
        EXPECT_TRUE(test::sameEvents(reference.events, events));
        EXPECT_TRUE(reader.isEndReached());
        // A true index passes every comparison the reads make.
        EXPECT_FALSE(capture.contains("Bookmark does not match")) << capture.text();
    }
}

TEST(StaleLargeIndexTest, AChangedBlockTheFingerprintMissesIsFoundByReading) {
    TempDir dir;
    emulator::SceneOptions scene = mix(5);
    // A higher event rate makes the body larger than the 9 MiB asserted below.
    scene.eventRate = 4e6;
    auto fixture = test::sceneFixture("large", scene, 100000, 1700000, 100000);
    ASSERT_GT(fixture.body.size(), size_t{9} << 20) << "the fingerprint samples files above 8 MiB";
    const std::string path = dir.path("large.raw");
    const std::string indexPath = RawFileReader::indexPathFor(path);
    test::writeRawFile(path, fixture.info, fixture.body);
    {
        RawFileReader reader(path);
        ASSERT_TRUE(reader.open());
    }
    const auto original = test::readFileBytes(path);
    const auto index = test::readFileBytes(indexPath);
    const auto modified = std::filesystem::last_write_time(path);
    const size_t dataStart = original.size() - fixture.body.size();
    const size_t block = source_fingerprint::kBlockBytes;

    // A 64 KiB block of the body, zeroed (row words: its events are gone),
    // that the index's fingerprint does not sample.
    std::vector<uint8_t> changed;
    // Zeroes one block at a time, starting two blocks in and stopping two blocks before the end,
    // until a block is found whose change passes the index check. Each candidate is written with
    // the original modification time and the true index.
    for (size_t at = 2 * block; at + 2 * block < original.size() && changed.empty(); at += block) {
        std::vector<uint8_t> candidate = original;
        std::fill(candidate.begin() + static_cast<std::ptrdiff_t>(at),
                  candidate.begin() + static_cast<std::ptrdiff_t>(at + block), 0);
        test::writeFileBytes(path, candidate);
        std::filesystem::last_write_time(path, modified);
        test::writeFileBytes(indexPath, index);
        RawFileReader probe(path);
        LogCapture quiet;
        ASSERT_TRUE(probe.open());
        // An open that logs no check failure means the fingerprint did not sample this block. The
        // loop stops here, leaving this candidate on disk.
        if (!quiet.contains("Bookmark file check failed")) changed = candidate;
    }
    ASSERT_FALSE(changed.empty()) << "every block is sampled";
    const std::vector<uint8_t> body(changed.begin() + static_cast<std::ptrdiff_t>(dataStart), changed.end());
    const auto expected = test::decodeBody(body, fixture.info.startTimestamp).events;
    // Zeroed row words carry no events, so the changed body decodes to fewer events than the
    // original.
    ASSERT_LT(expected.size(), test::decodeBody(fixture.body, fixture.info.startTimestamp).events.size());

    // Earlier probes that failed rebuilt the index, so the true one is restored before the real
    // read.
    test::writeFileBytes(indexPath, index);
    RawFileReader reader(path);
    LogCapture capture;
    ASSERT_TRUE(reader.open());
    EXPECT_FALSE(capture.contains("Bookmark file check failed")) << "the fingerprint passes";
    std::vector<Event2D> events;
    for (int calls = 0; !reader.isEndReached() && calls < 100000; ++calls) {
        auto batch = reader.readEvents(100000);
        events.insert(events.end(), batch->begin(), batch->end());
    }
    EXPECT_TRUE(test::sameEvents(expected, events));
    // Only reading through the zeroed block finds that the bookmarks disagree and rebuilds them.
    EXPECT_TRUE(capture.contains("WARN| Bookmark does not match the raw file; bookmarks rebuilt")) << capture.text();
    uint64_t count = 0;
    reader.getEventCount(count);
    // After the rebuild, the count follows the changed body.
    EXPECT_EQ(count, expected.size());
}

// The fixture with `bytes` random bytes (from `seed`) inserted in the middle
// of its body, on a word boundary.
test::RawFixture withJunkInTheMiddle(test::RawFixture fixture, size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> junk(bytes);
    for (uint8_t& byte : junk) byte = static_cast<uint8_t>(random());
    // A quarter of the size, times 2, is an even offset, so the junk starts on a 16-bit word
    // boundary: a 1001-byte body gets junk at byte 500.
    fixture.body.insert(fixture.body.begin() + static_cast<std::ptrdiff_t>(fixture.body.size() / 4 * 2), junk.begin(),
                        junk.end());
    return fixture;
}

TEST(JunkInBodyTest, SeeksNeverDeliverEventsBeforeTheirTarget) {
    TempDir dir;
    // 300 kB of random words in the middle of the body.
    auto fixture = withJunkInTheMiddle(test::sceneFixture("junk", mix(3), 1000000, 2000000, 1000000), 300000, 1);
    // The reference decodes the junk as well, so whatever events it yields belong to the full
    // read.
    const auto reference = test::decodeBody(fixture.body, fixture.info.startTimestamp);
    const std::string path = dir.path("junk.raw");
    test::writeRawFile(path, fixture.info, fixture.body);
    RawFileReader reader(path);
    ASSERT_TRUE(reader.open());
    uint64_t start = 0;
    uint64_t end = 0;
    reader.getStartTime(start);
    reader.getEndTime(end);
    std::mt19937_64 pick(4);
    // The targets are both ends of the span, 300 uniform times in [start, end] and 100 exact event
    // times.
    std::vector<uint64_t> targets = {start, end};
    for (int i = 0; i < 300; ++i) targets.push_back(start + pick() % (end - start + 1));
    for (int i = 0; i < 100; ++i) targets.push_back(reference.events[pick() % reference.events.size()].t);
    for (uint64_t t : targets) {
        SCOPED_TRACE(t);
        ASSERT_TRUE(reader.seekToTimestamp(t));
        const uint64_t at = reader.getCurrentEventIndex();
        auto batch = reader.readEvents(1);
        // A target after the last event leaves nothing to read.
        if (batch->empty()) continue;
        // Junk can decode to times out of order; a seek must still never deliver an event earlier
        // than its target.
        EXPECT_GE(batch->front().t, t);
        // And it is the event of a full read that the index says.
        ASSERT_LT(at, reference.events.size());
        EXPECT_TRUE(test::sameEvents({reference.events[at]}, {batch->front()}));
    }
}

TEST(JunkInBodyTest, ReadsFromSeeksThroughATrueIndexFindNothingToRebuild) {
    TempDir dir;
    auto fixture = withJunkInTheMiddle(test::sceneFixture("junk", mix(6), 1000000, 1600000, 1000000), 200000, 2);
    const auto reference = test::decodeBody(fixture.body, fixture.info.startTimestamp);
    const std::string path = dir.path("junk.raw");
    test::writeRawFile(path, fixture.info, fixture.body);
    {
        // The first open writes the index, so the second open below loads it.
        RawFileReader builder(path);  // writes the index
        ASSERT_TRUE(builder.open());
    }

    RawFileReader reader(path);
    LogCapture capture;
    ASSERT_TRUE(reader.open());
    // "Loaded" in the log shows the bookmarks came from the index, not from a rebuild.
    EXPECT_TRUE(capture.contains("Loaded")) << capture.text();
    std::mt19937_64 pick(7);
    for (int i = 0; i < 60; ++i) {
        const uint64_t n = pick() % reference.events.size();
        // Alternates seeks by index with seeks to an event's own time.
        ASSERT_TRUE(i % 2 ? reader.seekToEventIndex(n) : reader.seekToTimestamp(reference.events[n].t));
        const uint64_t at = reader.getCurrentEventIndex();
        // Long enough to pass several bookmarks, which are compared on the way.
        auto batch = reader.readEvents(20000);
        const auto begin = reference.events.begin() + static_cast<std::ptrdiff_t>(at);
        const std::vector<Event2D> want(begin, begin + static_cast<std::ptrdiff_t>(batch->size()));
        EXPECT_TRUE(test::sameEvents(want, *batch)) << at;
    }
    ASSERT_TRUE(reader.seekToEventIndex(0));
    std::vector<Event2D> events;
    // The time-slice read runs on isEndReached alone, so it relies on the reader to end it.
    while (!reader.isEndReached()) {
        auto batch = reader.readEventsByTimeInterval(7000);
        events.insert(events.end(), batch->begin(), batch->end());
    }
    EXPECT_TRUE(test::sameEvents(reference.events, events));
    EXPECT_FALSE(capture.contains("Bookmark does not match")) << capture.text();
    uint64_t count = 0;
    // A full read that matched every bookmark leaves a checked count, without a separate check.
    EXPECT_TRUE(reader.getCheckedEventCount(count)) << "the read checked every bookmark";
}

}  // namespace
}  // namespace vantrel
