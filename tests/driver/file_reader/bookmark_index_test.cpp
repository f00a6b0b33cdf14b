/*
 * Tests the bookmark index that RawFileReader writes beside a RAW file. The index holds "% key
 * value" text lines, a zero byte, a 64-bit record count, fixed-size records and a final CRC-8
 * byte. expectedBookmarks recomputes where bookmarks must fall by decoding word by word on its
 * own, and the tests compare this with what bookmark_index::parse reads from the index the reader
 * built. IndexParts splits an index so one field can be changed before reassembly with a fresh
 * CRC. Each test opens readers on a fixture RAW file, reads every event, and judges from the log
 * whether the index was built, loaded, or rejected and rebuilt.
 */
#include "driver/file_reader/bookmark_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "driver/file_reader/raw_fixture.h"
#include "support/log_capture.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

using Bookmark = RawFileReader::Bookmark;
using test::LogCapture;
using test::TempDir;

// A single 0x01 byte giving 0x07 shows a zero start value and polynomial 0x07. Empty input and a
// lone zero byte both give 0.
TEST(Crc8Test, MatchesTheCatalogueCheckValues) {
    auto crc = [](const std::string& text) {
        return bookmark_index::crc8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    EXPECT_EQ(crc("abc"), 0x5F);
    EXPECT_EQ(crc("123456789"), 0xF4);
    EXPECT_EQ(crc(""), 0x00);
    EXPECT_EQ(bookmark_index::crc8(std::vector<uint8_t>{0x00}), 0x00);
    EXPECT_EQ(bookmark_index::crc8(std::vector<uint8_t>{0x01}), 0x07);
}

// The bookmarks the building rule gives, found word by word with a decoder
// of its own: a different road to the same places.
std::vector<Bookmark> expectedBookmarks(const std::vector<uint8_t>& body, int64_t dataStart, uint64_t seed) {
    // This uses the same 1280 by 720 geometry the reader is given, seeded with the header's start
    // time.
    EVT3Decoder decoder(1280, 720);
    decoder.setLastTimestamp(seed);
    bool anyEvents = false;
    uint64_t latestEvent = 0;
    // The callback records whether any event has been delivered and the latest event time, which
    // the bookmark rule below compares against.
    decoder.eventCallback = [&](Event2D* first, Event2D* last) {
        for (Event2D* e = first; e != last; ++e) latestEvent = anyEvents ? std::max(latestEvent, e->t) : e->t;
        anyEvents = anyEvents || first != last;
    };
    // A snapshot of the decoder status, with the state-flags entry replaced by the decoder's flags
    // plus the mark bit. Index records carry that bit, and the "state flags unmarked" case shows
    // an index without it is rejected.
    auto saved = [&] {
        auto status = decoder.getDecodeStatus();
        status[RawFileReader::kStateFlagsEntry] = decoder.getStateFlags() | RawFileReader::kStateFlagsMark;
        return status;
    };
    // The first bookmark sits at the data start with the untouched decoder state and event index
    // 0. Its timestamp starts as the seed and is fixed once a time is known.
    std::vector<Bookmark> marks = {{dataStart, saved(), seed, 0}};
    std::vector<uint8_t> bytes = body;
    uint64_t events = 0;
    bool known = false;
    // One 2-byte word at a time; a trailing odd byte is never decoded. The word type is the high
    // nibble of its second byte.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // The state and event count are taken before the word is decoded. A bookmark at word i
        // therefore restores the decoder as it was just before reading that word.
        const auto status = saved();
        const uint64_t eventsBefore = events;
        const unsigned type = bytes[i + 1] >> 4;
        events += static_cast<uint64_t>(decoder.decode(&bytes[i], &bytes[i + 2]));
        const uint64_t time = decoder.getLastTimestamp();
        // Only time-high and time-low words can start a bookmark.
        if (type != Evt3Raw::EVT_TIME_HIGH && type != Evt3Raw::EVT_TIME_LOW) continue;
        if (!known) {
            // Words are skipped until the decoder has a nonzero time. The first key is then
            // min(seed, time), or time if the seed is 0. For example, a header of 9000000 with a
            // body at 3000000 gives 3000000, and a header of 2500000 gives 2500000.
            if (time == 0) continue;
            known = true;
            marks.front().timestamp = seed != 0 ? std::min(seed, time) : time;
        }
        // A new bookmark needs a time at least one period past the previous key and later than
        // every event delivered so far. Seeking to it then never skips an event that is not
        // earlier than its key.
        if (time >= marks.back().timestamp + RawFileReader::kBookmarkPeriodUs && (!anyEvents || time > latestEvent)) {
            marks.push_back({dataStart + static_cast<int64_t>(i), status, time, eventsBefore});
        }
    }
    // A non-empty body ends with a bookmark at its end holding the total event count. Its key is
    // the largest of the last time, the previous key + 1 and the latest event + 1; for example,
    // 4000, 5001 and 5101 give 5101. Keys thus strictly increase, and an empty body has only the
    // first bookmark.
    if (!body.empty()) {
        uint64_t endKey = std::max(decoder.getLastTimestamp(), marks.back().timestamp + 1);
        if (anyEvents) endKey = std::max(endKey, latestEvent + 1);
        marks.push_back({dataStart + static_cast<int64_t>(body.size()), saved(), endKey, events});
    }
    return marks;
}

// The index file split into its parts, to change one and put it back together.
struct IndexParts {
    // The header text before the first zero byte; the "% key value" lines live here.
    std::string text;
    uint64_t count = 0;
    std::vector<std::array<uint8_t, bookmark_index::kRecordBytes>> records;

    // Expects a well-formed index: the zero byte, the 8-byte count and that many records. The
    // trailing CRC byte is not kept.
    explicit IndexParts(const std::vector<uint8_t>& bytes) {
        auto zero = std::find(bytes.begin(), bytes.end(), 0);
        text.assign(bytes.begin(), zero);
        const uint8_t* p = &*zero + 1;
        // The count is copied in native byte order; bytes() writes it back the same way.
        std::memcpy(&count, p, 8);
        p += 8;
        for (uint64_t i = 0; i < count; ++i, p += bookmark_index::kRecordBytes) {
            records.emplace_back();
            std::memcpy(records.back().data(), p, bookmark_index::kRecordBytes);
        }
    }
    // The parts are rebuilt in the same layout with a CRC over everything before it. An edited
    // index therefore passes the CRC check and reaches the later checks.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(text.begin(), text.end());
        out.push_back(0);
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(&count), reinterpret_cast<const uint8_t*>(&count) + 8);
        for (const auto& record : records) out.insert(out.end(), record.begin(), record.end());
        out.push_back(bookmark_index::crc8(out));
        return out;
    }
    // Returns the text after "% key " up to the newline, or "(missing)". If no newline follows,
    // npos makes substr take the rest of the text.
    std::string line(const std::string& key) const {
        const std::string prefix = "% " + key + " ";
        const size_t at = text.find(prefix);
        if (at == std::string::npos) return "(missing)";
        return text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
    }
    // The key must be present; only the value part of the line is replaced.
    void setLine(const std::string& key, const std::string& value) {
        const std::string prefix = "% " + key + " ";
        const size_t at = text.find(prefix);
        const size_t end = text.find('\n', at);
        text.replace(at + prefix.size(), end - at - prefix.size(), value);
    }
    // Writes raw bytes at an offset inside one record. As the edits below use them, offsets 0 and
    // 48 hold the key and the timestamp, 8 the file position, 16 onward 2-byte decode-status
    // entries, and 56 a 32-bit event index.
    template <typename T>
    void setField(size_t record, size_t offset, T value) {
        std::memcpy(records[record].data() + offset, &value, sizeof value);
    }
    template <typename T>
    T field(size_t record, size_t offset) const {
        T value;
        std::memcpy(&value, records[record].data() + offset, sizeof value);
        return value;
    }
};

class BookmarkIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        emulator::SceneOptions scene;
        scene.kind = emulator::SceneKind::RealisticMix;
        scene.eventRate = 2e5;
        scene.triggerPeriodUs = 3000;
        // The body runs from 40000 to 240000 with a header start of 40000. The next test's "over
        // 200 ms" counts this span.
        fixture_ = test::sceneFixture("index", scene, 40000, 240000, 40000, {{100000, 130000}});
        // reference_ is the body decoded directly; every read is judged against it.
        reference_ = test::decodeBody(fixture_.body, fixture_.info.startTimestamp);
        rawPath_ = dir_.path("index.raw");
        // Here the path ends in .raw; the last test shows that any other name gets ".vtlidx"
        // appended.
        indexPath_ = RawFileReader::indexPathFor(rawPath_);
        test::writeRawFile(rawPath_, fixture_.info, fixture_.body);
    }

    int64_t dataStart() const {
        // The body is the last thing in the file, so its start is the file size minus the body
        // size, that is, the header length.
        return static_cast<int64_t>(test::readFileBytes(rawPath_).size() - fixture_.body.size());
    }

    std::vector<Bookmark> indexBookmarks() {
        const auto raw = test::readFileBytes(rawPath_);
        // The index is parsed as the reader checks it against this RAW file. Width and height are
        // set because the index's sensor lines are compared with them.
        bookmark_index::IndexedFile file{rawPath_, static_cast<int64_t>(raw.size()), dataStart(), fixture_.info};
        file.info.width = 1280;
        file.info.height = 720;
        std::vector<Bookmark> marks;
        EXPECT_TRUE(bookmark_index::parse(test::readFileBytes(indexPath_), file, marks));
        return marks;
    }

    // Opens a reader, reads everything, and returns what the log said.
    std::string openAndReadAll(std::vector<Event2D>& events, const std::string& path = "") {
        // The capture outlives the reader, so messages the reader logs when it is destroyed are
        // captured too.
        LogCapture capture;
        RawFileReader reader(path.empty() ? rawPath_ : path);
        EXPECT_TRUE(reader.open());
        events.clear();
        while (true) {
            // Batches of up to 30000 events are read until an empty one.
            auto batch = reader.readEvents(30000);
            if (batch->empty()) break;
            events.insert(events.end(), batch->begin(), batch->end());
        }
        return capture.text();
    }

    TempDir dir_;
    test::RawFixture fixture_;
    test::DecodedBody reference_;
    std::string rawPath_;
    std::string indexPath_;
};

// The reader builds the index on open. Every parsed bookmark must match the independent
// computation field by field, and the last one's event index must equal the total event count.
TEST_F(BookmarkIndexTest, BuildingPlacesBookmarksByTheTimeRule) {
    std::vector<Event2D> events;
    openAndReadAll(events);
    const auto marks = indexBookmarks();
    const auto expected = expectedBookmarks(fixture_.body, dataStart(), fixture_.info.startTimestamp);
    ASSERT_EQ(marks.size(), expected.size());
    EXPECT_GT(marks.size(), 60u) << "about one per 2000 us over 200 ms";
    for (size_t i = 0; i < marks.size(); ++i) {
        SCOPED_TRACE("bookmark " + std::to_string(i));
        EXPECT_EQ(marks[i].filePosition, expected[i].filePosition);
        EXPECT_EQ(marks[i].timestamp, expected[i].timestamp);
        EXPECT_EQ(marks[i].eventIndex, expected[i].eventIndex);
        EXPECT_EQ(marks[i].decodeStatus, expected[i].decodeStatus);
    }
    EXPECT_EQ(marks.back().eventIndex, reference_.events.size());
}

// Same rule over every catalogue fixture. The reader stays open while its index is read, so
// opening alone wrote it, and its event count must match a direct decode.
TEST_F(BookmarkIndexTest, BuildingFollowsTheRuleOnEveryCatalogueFile) {
    for (const auto& fixture : test::fixtureCatalogue()) {
        SCOPED_TRACE(fixture.name);
        const std::string path = dir_.path(fixture.name + ".raw");
        test::writeRawFile(path, fixture.info, fixture.body);
        RawFileReader reader(path);
        ASSERT_TRUE(reader.open());
        const auto raw = test::readFileBytes(path);
        const int64_t start = static_cast<int64_t>(raw.size() - fixture.body.size());
        bookmark_index::IndexedFile file{path, static_cast<int64_t>(raw.size()), start, fixture.info};
        file.info.width = 1280;
        file.info.height = 720;
        std::vector<Bookmark> marks;
        ASSERT_TRUE(bookmark_index::parse(test::readFileBytes(RawFileReader::indexPathFor(path)), file, marks));
        const auto expected = expectedBookmarks(fixture.body, start, fixture.info.startTimestamp);
        ASSERT_EQ(marks.size(), expected.size());
        for (size_t i = 0; i < marks.size(); ++i) {
            EXPECT_EQ(marks[i].filePosition, expected[i].filePosition) << i;
            EXPECT_EQ(marks[i].timestamp, expected[i].timestamp) << i;
            EXPECT_EQ(marks[i].eventIndex, expected[i].eventIndex) << i;
        }
        uint64_t count = 0;
        reader.getEventCount(count);
        EXPECT_EQ(count, test::decodeBody(fixture.body, fixture.info.startTimestamp).events.size());
    }
}

// The first open logs "Built ". The second must log "Loaded ", leave the index byte-identical with
// an unchanged modification time, and give the same events.
TEST_F(BookmarkIndexTest, SecondOpenReusesTheIndex) {
    std::vector<Event2D> first;
    const std::string firstLog = openAndReadAll(first);
    EXPECT_NE(firstLog.find("Built "), std::string::npos);
    ASSERT_TRUE(std::filesystem::exists(indexPath_));
    const auto bytes = test::readFileBytes(indexPath_);
    const auto modified = std::filesystem::last_write_time(indexPath_);

    std::vector<Event2D> second;
    const std::string secondLog = openAndReadAll(second);
    EXPECT_NE(secondLog.find("Loaded "), std::string::npos) << secondLog;
    EXPECT_EQ(secondLog.find("Built "), std::string::npos) << secondLog;
    EXPECT_EQ(secondLog.find("Bookmark file check failed"), std::string::npos) << secondLog;
    EXPECT_EQ(test::readFileBytes(indexPath_), bytes);
    EXPECT_EQ(std::filesystem::last_write_time(indexPath_), modified);
    EXPECT_TRUE(test::sameEvents(first, second));
    EXPECT_TRUE(test::sameEvents(reference_.events, second));
}

// For each case the good RAW and index are restored and one thing is damaged. The open must log
// that case's reason and the general rejection line, and a second open must accept the rebuilt
// index.
TEST_F(BookmarkIndexTest, RejectedIndexesAreRebuilt) {
    std::vector<Event2D> events;
    openAndReadAll(events);
    const auto good = test::readFileBytes(indexPath_);
    const auto raw = test::readFileBytes(rawPath_);

    // Another recording as long as this one, from the same camera and start.
    emulator::SceneOptions otherScene;
    otherScene.kind = emulator::SceneKind::RealisticMix;
    otherScene.eventRate = 2e5;
    otherScene.seed = 99;
    auto other = test::sceneFixture("other", otherScene, 40000, 240000, 40000);
    other.info = fixture_.info;
    // Padding brings the body to this file's length, so the size checks pass and only the
    // fingerprint tells the recordings apart.
    other.body.resize(fixture_.body.size(), 0x90);  // words of type 9 change nothing
    std::vector<uint8_t> otherRaw;
    {
        const std::string path = dir_.path("other.raw");
        test::writeRawFile(path, other.info, other.body);
        otherRaw = test::readFileBytes(path);
        ASSERT_EQ(otherRaw.size(), raw.size());
    }

    struct Case {
        const char* what;
        std::function<void()> damage;
        const char* reason;
    };
    auto editIndex = [&](std::function<void(IndexParts&)> edit) {
        IndexParts parts(good);
        edit(parts);
        test::writeFileBytes(indexPath_, parts.bytes());
    };
    auto putIndex = [&](std::vector<uint8_t> bytes) { test::writeFileBytes(indexPath_, bytes); };
    // Byte 40 lies in the header text, and byte 70 from the end in the last records. Cutting 61
    // bytes breaks the CRC, and a 30-byte prefix with a fresh CRC has no record section. "big" for
    // source_size and an overflowing width are reported as mismatches, not parse errors. Later
    // cases edit the record fields at the offsets IndexParts lists, or the total_events line.
    const std::vector<Case> cases = {
        {"raw file grew", [&] { auto r = raw; r.push_back(0x60); test::writeFileBytes(rawPath_, r); },
         "Index source_size mismatch — raw file has changed"},
        {"flipped text byte", [&] { auto b = good; b[40] ^= 0x01; putIndex(b); },
         "Index file CRC mismatch — file may be corrupted"},
        {"flipped record byte", [&] { auto b = good; b[b.size() - 70] ^= 0x80; putIndex(b); },
         "Index file CRC mismatch — file may be corrupted"},
        {"flipped crc", [&] { auto b = good; b.back() ^= 0xFF; putIndex(b); },
         "Index file CRC mismatch — file may be corrupted"},
        {"truncated", [&] { putIndex({good.begin(), good.end() - 61}); }, "Index file CRC mismatch"},
        {"one byte", [&] { putIndex({0x25}); }, "Index file too small to contain CRC"},
        {"empty", [&] { putIndex({}); }, "Index file too small to contain CRC"},
        {"no record section", [&] { std::vector<uint8_t> b(good.begin(), good.begin() + 30); b.push_back(bookmark_index::crc8(b)); putIndex(b); },
         "Index file has no record section"},
        {"version 1", [&] { editIndex([](IndexParts& p) { p.setLine("index_version", "1"); }); },
         "Index version mismatch (expected 2). Rebuilding."},
        {"size that does not convert", [&] { editIndex([](IndexParts& p) { p.setLine("source_size", "big"); }); },
         "Index source_size mismatch — raw file has changed"},
        {"width that does not convert", [&] { editIndex([](IndexParts& p) { p.setLine("sensor_width", "99999999999"); }); },
         "Index sensor_width mismatch"},
        {"other height", [&] { editIndex([](IndexParts& p) { p.setLine("sensor_height", "480"); }); },
         "Index sensor_height mismatch"},
        {"other serial", [&] { editIndex([](IndexParts& p) { p.setLine("serial_number", "someone else"); }); },
         "Index serial_number mismatch"},
        {"count beyond the records", [&] { editIndex([](IndexParts& p) { p.count += 5; }); },
         "Index record count does not match its size"},
        {"count below the records", [&] { editIndex([](IndexParts& p) { p.count -= 1; }); },
         "Index record count does not match its size"},
        {"huge count", [&] { editIndex([](IndexParts& p) { p.count = ~0ull; }); },
         "Index record count does not match its size"},
        {"positions not increasing", [&] { editIndex([](IndexParts& p) { p.setField<int64_t>(3, 8, p.field<int64_t>(2, 8)); }); },
         "Index bookmarks are not consistent with the raw file"},
        {"position beyond the file", [&] { editIndex([](IndexParts& p) { p.setField<int64_t>(p.records.size() - 2, 8, 1 << 30); }); },
         "Index bookmarks are not consistent with the raw file"},
        {"keys not increasing", [&] { editIndex([](IndexParts& p) {
             // Record 4's key and timestamp are both set to record 3's key, so the pair still
             // agrees and only the ordering is broken.
             p.setField<uint64_t>(4, 0, p.field<uint64_t>(3, 0));
             p.setField<uint64_t>(4, 48, p.field<uint64_t>(3, 0));
         }); },
         "Index bookmarks are not consistent with the raw file"},
        {"key and timestamp differ", [&] { editIndex([](IndexParts& p) { p.setField<uint64_t>(4, 0, p.field<uint64_t>(4, 0) + 1); }); },
         "Index bookmarks are not consistent with the raw file"},
        {"total that disagrees", [&] { editIndex([](IndexParts& p) { p.setLine("total_events", "12"); }); },
         "Index bookmarks are not consistent with the raw file"},
        {"state flags unmarked", [&] { editIndex([](IndexParts& p) { p.setField<uint16_t>(2, 16 + 2 * RawFileReader::kStateFlagsEntry, 0); }); },
         "Index bookmarks are not consistent with the raw file"},
        {"index of another recording", [&] { test::writeFileBytes(rawPath_, otherRaw); },
         "Index source_fingerprint mismatch — raw file has changed"},
    };
    // Every case keeps the RAW file's modification time, so that what the
    // check finds is the damage itself.
    const auto modified = std::filesystem::last_write_time(rawPath_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files are restored each time because the previous case's reader rewrote the index
        // and some cases replace the RAW file.
        test::writeFileBytes(rawPath_, raw);
        test::writeFileBytes(indexPath_, good);
        c.damage();
        // The time is reset after the damage, since writing the RAW file moved it.
        std::filesystem::last_write_time(rawPath_, modified);
        // When the RAW file is another recording or has grown, the rebuilt index and the events
        // describe a different file. They are then not compared with the originals.
        const bool otherRecording = test::readFileBytes(rawPath_) == otherRaw;
        const bool grew = test::readFileBytes(rawPath_).size() != raw.size();

        std::string log = openAndReadAll(events);
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_NE(log.find("Bookmark file check failed, re-initialize bookmarks."), std::string::npos) << log;
        if (!otherRecording && !grew) {
            EXPECT_TRUE(test::sameEvents(reference_.events, events));
            EXPECT_EQ(test::readFileBytes(indexPath_), good) << "the index is written again";
        }
        // The rewritten index is taken as it is on the next open.
        log = openAndReadAll(events);
        EXPECT_EQ(log.find("Bookmark file check failed"), std::string::npos) << log;
    }
}

// Each case writes its own file, opens it, and checks that the start_timestamp line and
// getStartTime both equal the first key that expectedBookmarks derives from the header start.
TEST_F(BookmarkIndexTest, StartLineHoldsTheFirstBookmarkKey) {
    struct Case {
        const char* name;
        uint64_t headerStart;
        uint64_t bodyBegin;
    };
    // The first key is the header's start unless the stream's first time is
    // earlier or the header sets none.
    const Case cases[] = {
        {"unset start", 0, 2000000},
        {"header ahead of the body", 9000000, 3000000},
        {"header at the body's start", 3000000, 3000000},
        {"header before the body", 2500000, 3000000},
    };
    emulator::SceneOptions scene;
    scene.kind = emulator::SceneKind::Noise;
    scene.eventRate = 2e5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fixture = test::sceneFixture(c.name, scene, c.bodyBegin, c.bodyBegin + 20000, c.headerStart);
        const std::string path = dir_.path("start.raw");
        test::writeRawFile(path, fixture.info, fixture.body);
        // The path is reused across cases; removing the index makes each open build a fresh one.
        std::filesystem::remove(RawFileReader::indexPathFor(path));
        RawFileReader reader(path);
        ASSERT_TRUE(reader.open());
        const int64_t start = static_cast<int64_t>(test::readFileBytes(path).size() - fixture.body.size());
        const uint64_t firstKey = expectedBookmarks(fixture.body, start, c.headerStart).front().timestamp;
        const IndexParts parts(test::readFileBytes(RawFileReader::indexPathFor(path)));
        EXPECT_EQ(parts.line("start_timestamp"), std::to_string(firstKey));
        uint64_t startTime = 0;
        reader.getStartTime(startTime);
        EXPECT_EQ(startTime, firstKey);
    }

    // Without bookmarks the line holds 0.
    bookmark_index::IndexedFile file{rawPath_, 100, 100, fixture_.info};
    // Serialising an empty bookmark list still writes the line, with 0.
    EXPECT_EQ(IndexParts(bookmark_index::serialize({}, file)).line("start_timestamp"), "0");
}

// Edits to start_timestamp, including non-numbers, are not checked on load: the index loads, is
// not rewritten, and reads stay exact.
TEST_F(BookmarkIndexTest, StartLineIsNotComparedWithTheHeader) {
    std::vector<Event2D> events;
    openAndReadAll(events);
    IndexParts parts(test::readFileBytes(indexPath_));
    ASSERT_EQ(parts.line("start_timestamp"), std::to_string(indexBookmarks().front().timestamp));
    for (const char* value : {"1", "99999999", "not a number"}) {
        SCOPED_TRACE(value);
        parts.setLine("start_timestamp", value);
        const auto edited = parts.bytes();
        test::writeFileBytes(indexPath_, edited);
        const std::string log = openAndReadAll(events);
        EXPECT_NE(log.find("Loaded "), std::string::npos) << log;
        EXPECT_EQ(log.find("Bookmark file check failed"), std::string::npos) << log;
        EXPECT_EQ(test::readFileBytes(indexPath_), edited) << "the index is used as it is";
        EXPECT_TRUE(test::sameEvents(reference_.events, events));
    }
}

TEST_F(BookmarkIndexTest, EventCountsBeyond32BitsSurviveTheIndex) {
    // More than 2^32 events need a body of more than 800 MB (a vector group
    // of three words carries at most 32): a sparse file of 1 GiB stands for it.
    const std::string bigPath = dir_.path("big.raw");
    const int64_t dataStart = this->dataStart();
    // 1 GiB gives 2^29 words past the data start, so the index at ten events per word reaches
    // about 5.37e9, beyond 2^32.
    const int64_t size = int64_t{1} << 30;
    test::writeFileBytes(bigPath, test::readFileBytes(rawPath_));
    // The file is extended with zero bytes after the copied header and body.
    std::filesystem::resize_file(bigPath, static_cast<uintmax_t>(size));
    bookmark_index::IndexedFile big{bigPath, size, dataStart, fixture_.info};
    big.info.width = 1280;
    big.info.height = 720;

    // Bookmarks spread over the body, ten events per word, past 2^32 half way.
    std::vector<Bookmark> marks = expectedBookmarks(fixture_.body, dataStart, fixture_.info.startTimestamp);
    ASSERT_GE(marks.size(), 6u);
    // The step is rounded down to an even number so each position falls on a word boundary.
    const int64_t step = ((size - dataStart) / static_cast<int64_t>(marks.size() - 1)) & ~int64_t{1};
    for (size_t i = 1; i < marks.size(); ++i) {
        // The last bookmark sits exactly at the file's end, as a built index's end bookmark does.
        marks[i].filePosition = i + 1 == marks.size() ? size : dataStart + step * static_cast<int64_t>(i);
        // For example, a position 2000 bytes into the body is 1000 words and gets event index
        // 10000.
        marks[i].eventIndex = static_cast<uint64_t>(marks[i].filePosition - dataStart) / 2 * 10;
    }
    ASSERT_GT(marks.back().eventIndex, uint64_t{1} << 32);

    std::vector<Bookmark> loaded;
    // Serialise and parse must return every 64-bit event index intact, although the 32-bit field
    // at offset 56 holds only the low half.
    ASSERT_TRUE(bookmark_index::parse(bookmark_index::serialize(marks, big), big, loaded));
    ASSERT_EQ(loaded.size(), marks.size());
    for (size_t i = 0; i < marks.size(); ++i) EXPECT_EQ(loaded[i].eventIndex, marks[i].eventIndex) << i;
    IndexParts parts(bookmark_index::serialize(marks, big));
    EXPECT_EQ(parts.field<uint32_t>(marks.size() - 1, 56), static_cast<uint32_t>(marks.back().eventIndex))
        << "the file keeps the low 32 bits";
}

// For a name without the .raw extension, the index goes to path + ".vtlidx". The recording is not
// modified, and a second open loads that index.
TEST_F(BookmarkIndexTest, FileWithoutRawExtensionGetsItsIndexBesideIt) {
    const std::string path = dir_.path("recording.dat");
    test::writeRawFile(path, fixture_.info, fixture_.body);
    const auto before = test::readFileBytes(path);
    std::vector<Event2D> events;
    openAndReadAll(events, path);
    EXPECT_TRUE(std::filesystem::exists(path + ".vtlidx"));
    EXPECT_EQ(test::readFileBytes(path), before);
    const std::string log = openAndReadAll(events, path);
    EXPECT_NE(log.find("Loaded "), std::string::npos) << log;
    EXPECT_TRUE(test::sameEvents(reference_.events, events));
}

}  // namespace
}  // namespace vantrel
