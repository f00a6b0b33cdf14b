// Properties of reading, seeking and exporting, checked over a catalogue of
// generated recordings against the body decoded in one go.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "driver/file_reader/raw_fixture.h"
#include "support/log_capture.h"
#include "vantrel/driver/file_reader/event_slice_planner.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {
namespace {

using test::DecodedBody;
using test::RawFixture;
using test::sameEvents;
using test::TempDir;

// A fixture paired with its body decoded in one go, the reference every read is compared against.
struct Prepared {
    RawFixture fixture;
    DecodedBody reference;
};

// The catalogue is built once, as a function-local static, and shared by all instances; its size
// is also read when the suite is instantiated, so it is built during static initialisation.
const std::vector<Prepared>& catalogue() {
    static const std::vector<Prepared> prepared = [] {
        std::vector<Prepared> all;
        // The loop variable binds to elements of the temporary returned by fixtureCatalogue, which
        // lives for the whole loop, so moving out of it is allowed.
        for (RawFixture& fixture : test::fixtureCatalogue()) {
            DecodedBody reference = test::decodeBody(fixture.body, fixture.info.startTimestamp);
            all.push_back({std::move(fixture), std::move(reference)});
        }
        return all;
    }();
    return prepared;
}

// Both ends are clamped, so asks past the end give a shorter or empty vector: with 10 events,
// first 8 and count 5 give events 8 and 9, and first 12 gives none.
std::vector<Event2D> slice(const std::vector<Event2D>& events, size_t first, size_t count) {
    first = std::min(first, events.size());
    return std::vector<Event2D>(events.begin() + static_cast<std::ptrdiff_t>(first),
                                events.begin() + static_cast<std::ptrdiff_t>(std::min(events.size(), first + count)));
}

class RawFilePropertiesTest : public ::testing::TestWithParam<size_t> {
protected:
    // An ASSERT failure here stops the test before its body runs.
    void SetUp() override {
        path_ = dir_.path(fixture().name + ".raw");
        test::writeRawFile(path_, fixture().info, fixture().body);
        reader_ = std::make_unique<RawFileReader>(path_);
        ASSERT_TRUE(reader_->open());
    }

    const RawFixture& fixture() const { return catalogue()[GetParam()].fixture; }
    const DecodedBody& reference() const { return catalogue()[GetParam()].reference; }
    const std::vector<Event2D>& events() const { return reference().events; }

    // Timestamps worth seeking to: random ones over the file's range, its
    // ends, and every event time near a few random events.
    std::vector<uint64_t> seekTargets(uint64_t seed) {
        // start+1 and end-1 may fall outside [start, end], and end-1 wraps when end is 0; the
        // filter below drops such values, as it drops t-1 wrapping at t = 0.
        uint64_t start = 0;
        uint64_t end = 0;
        reader_->getStartTime(start);
        reader_->getEndTime(end);
        std::vector<uint64_t> candidates = {start, end, start + 1, end - 1};
        std::mt19937_64 random(seed);
        std::uniform_int_distribution<uint64_t> anyTime(start, end);
        for (int i = 0; i < 150; ++i) candidates.push_back(anyTime(random));
        for (int i = 0; i < 30 && !events().empty(); ++i) {
            // Picks a random event and adds the times just before, at and after it, where seeking
            // is most likely to land wrongly.
            uint64_t t = events()[random() % events().size()].t;
            candidates.insert(candidates.end(), {t - 1, t, t + 1});
        }
        std::vector<uint64_t> targets;
        std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(targets),
                     [&](uint64_t t) { return t >= start && t <= end; });
        return targets;
    }

    TempDir dir_;
    std::string path_;
    std::unique_ptr<RawFileReader> reader_;
};

TEST_P(RawFilePropertiesTest, ReadingByCountReturnsEveryEventOnceInOrder) {
    uint64_t count = 0;
    reader_->getEventCount(count);
    EXPECT_EQ(count, events().size());

    std::mt19937_64 random(GetParam());
    std::vector<Event2D> all;
    // The guard only bounds the loop; the normal exit is the first empty batch.
    for (int guard = 0; guard < 100000; ++guard) {
        const uint64_t n = 1 + random() % 50000;
        auto batch = reader_->readEvents(n);
        ASSERT_NE(batch, nullptr);
        if (batch->empty()) break;
        EXPECT_LE(batch->size(), n);
        all.insert(all.end(), batch->begin(), batch->end());
    }
    EXPECT_TRUE(sameEvents(events(), all));
    // After the full read the index must equal the event count, which the read past the end below
    // relies on.
    EXPECT_EQ(reader_->getCurrentEventIndex(), events().size());

    test::LogCapture capture;
    EXPECT_TRUE(reader_->readEvents(10)->empty());
    EXPECT_TRUE(capture.contains("Requested number of events exceeds total number of events."));
}

TEST_P(RawFilePropertiesTest, ReadingByTimeReturnsConsecutiveSlices) {
    std::mt19937_64 random(GetParam() + 100);
    std::vector<Event2D> all;
    uint64_t end = 0;
    reader_->getEndTime(end);
    {
        test::LogCapture quiet;  // the last slices warn that they pass the end
        while (!reader_->isEndReached()) {
            const uint64_t from = reader_->getCurrentTimestamp();
            const uint64_t dt = 1 + random() % 20000;
            auto batch = reader_->readEventsByTimeInterval(dt);
            ASSERT_NE(batch, nullptr);
            for (const Event2D& e : *batch) {
                // Window bounds are checked only for files whose times never go back and only
                // while the whole window lies before the end.
                if (fixture().monotonic && from + dt <= end) {
                    ASSERT_GE(e.t, from);
                    ASSERT_LT(e.t, from + dt);
                }
            }
            all.insert(all.end(), batch->begin(), batch->end());
            // The reader's event index must track the number of events returned so far.
            EXPECT_EQ(reader_->getCurrentEventIndex(), all.size());
        }
    }
    EXPECT_TRUE(sameEvents(events(), all));

    test::LogCapture capture;
    EXPECT_TRUE(reader_->readEventsByTimeInterval(1000)->empty());
    EXPECT_TRUE(capture.contains("Current read pos exceeds end timestamp."));
}

TEST_P(RawFilePropertiesTest, SeekToTimestampThenReadGivesTheSuffix) {
    for (uint64_t t : seekTargets(GetParam())) {
        SCOPED_TRACE("t=" + std::to_string(t));
        const size_t first = test::firstEventAtOrAfter(events(), t);
        ASSERT_TRUE(reader_->seekToTimestamp(t));
        // After a seek by time the current timestamp is the target itself, not the time of the
        // first event found.
        EXPECT_EQ(reader_->getCurrentTimestamp(), t);
        ASSERT_EQ(reader_->getCurrentEventIndex(), first);
        auto batch = reader_->readEvents(700);
        ASSERT_TRUE(sameEvents(slice(events(), first, 700), *batch));
    }
}

TEST_P(RawFilePropertiesTest, SeekToEventIndexLandsOnTheIndexOrAfterItsRecord) {
    const auto& after = reference().eventsAfterWord;
    std::mt19937_64 random(GetParam() + 7);
    std::vector<uint64_t> targets = {0, events().size()};
    for (int i = 0; i < 150 && !events().empty(); ++i) targets.push_back(random() % events().size());
    for (uint64_t index : targets) {
        SCOPED_TRACE("index=" + std::to_string(index));
        // Reading resumes at a word boundary: the first one with at least
        // `index` events before it.
        uint64_t expected = index;
        // eventsAfterWord holds cumulative event counts at word boundaries, in ascending order;
        // with {3, 7, 12} and index 5 the reader lands on 7, while index 0 stays 0.
        if (index > 0) expected = *std::lower_bound(after.begin(), after.end(), index);
        ASSERT_TRUE(reader_->seekToEventIndex(index));
        ASSERT_EQ(reader_->getCurrentEventIndex(), expected);
        auto batch = reader_->readEvents(500);
        ASSERT_TRUE(sameEvents(slice(events(), expected, 500), *batch));
    }
}

TEST_P(RawFilePropertiesTest, ReadFromOperationsSeekThenRead) {
    std::mt19937_64 random(GetParam() + 13);
    for (uint64_t t : seekTargets(GetParam() + 1)) {
        SCOPED_TRACE("t=" + std::to_string(t));
        const size_t first = test::firstEventAtOrAfter(events(), t);
        EXPECT_TRUE(sameEvents(slice(events(), first, 300), *reader_->readEventsFromTimestamp(t, 300)));
        const uint64_t dt = 1 + random() % 5000;
        std::vector<Event2D> expected;
        for (size_t i = first; i < events().size() && events()[i].t < t + dt; ++i) expected.push_back(events()[i]);
        if (fixture().monotonic) {
            EXPECT_TRUE(sameEvents(expected, *reader_->readEventsByTimeIntervalFromTimestamp(t, dt)));
        }
    }
    for (int i = 0; i < 50 && !events().empty(); ++i) {
        const uint64_t index = random() % events().size();
        const auto& after = reference().eventsAfterWord;
        const uint64_t landing = index == 0 ? 0 : *std::lower_bound(after.begin(), after.end(), index);
        EXPECT_TRUE(sameEvents(slice(events(), landing, 200), *reader_->readEventsFromEventIndex(index, 200)));
        if (fixture().monotonic) {
            const uint64_t dt = 1 + random() % 5000;
            auto batch = reader_->readEventsByTimeIntervalFromEventIndex(index, dt);
            std::vector<Event2D> expected;
            if (landing < events().size()) {
                // After an interval read the current timestamp has moved on by dt, so subtracting
                // dt recovers where the seek landed, the start of the window.
                const uint64_t from = reader_->getCurrentTimestamp() - dt;
                for (size_t k = landing; k < events().size() && events()[k].t < from + dt; ++k) {
                    expected.push_back(events()[k]);
                }
            }
            EXPECT_TRUE(sameEvents(expected, *batch));
        }
    }
}

TEST_P(RawFilePropertiesTest, TriggerCallbacksSeeEveryTriggerOnceDuringAFullRead) {
    std::vector<EventTriggerIn> seen;
    // The returned id is what unregistering needs.
    const uint32_t id = reader_->registerTriggerInCallback([&](const EventTriggerIn& t) { seen.push_back(t); });
    while (!reader_->readEvents(40000)->empty()) {
    }
    ASSERT_EQ(seen.size(), reference().triggers.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].t, reference().triggers[i].t);
        EXPECT_EQ(seen[i].p, reference().triggers[i].p);
        EXPECT_EQ(seen[i].id, reference().triggers[i].id);
    }
    EXPECT_TRUE(reader_->unregisterTriggerInCallback(id));
    // A second unregister of the same id must report failure.
    EXPECT_FALSE(reader_->unregisterTriggerInCallback(id));
}

TEST_P(RawFilePropertiesTest, ExportedRangeHoldsExactlyTheEventsOfTheRange) {
    uint64_t start = 0;
    uint64_t end = 0;
    reader_->getStartTime(start);
    reader_->getEndTime(end);
    std::mt19937_64 random(GetParam() + 21);
    std::uniform_int_distribution<uint64_t> anyTime(start, end);
    // Besides the whole file, one range starts before and ends after the file, and six random
    // half-open ranges are made non-empty by adding 1 to their upper end.
    std::vector<std::pair<uint64_t, uint64_t>> ranges = {{start, end}, {0, end + 1000}};
    for (int i = 0; i < 6; ++i) {
        uint64_t a = anyTime(random);
        uint64_t b = anyTime(random);
        ranges.emplace_back(std::min(a, b), std::max(a, b) + 1);
    }
    // Recorded to check afterwards that exporting does not move the read position.
    const uint64_t readPosition = reader_->getCurrentEventIndex();
    for (auto [a, b] : ranges) {
        SCOPED_TRACE("range [" + std::to_string(a) + ", " + std::to_string(b) + ")");
        std::vector<Event2D> expected;
        for (size_t i = test::firstEventAtOrAfter(events(), a); i < events().size() && events()[i].t < b; ++i) {
            expected.push_back(events()[i]);
        }
        const std::string out = dir_.path("export.raw");
        test::LogCapture capture;
        const bool exported = reader_->exportEventsToRaw(a, b, out);
        if (!exported) {
            // Only a range without any data may fail.
            EXPECT_TRUE(expected.empty());
            EXPECT_TRUE(capture.contains("There is no data in the interval.")) << capture.text();
            EXPECT_FALSE(std::filesystem::exists(out));
            continue;
        }
        RawFileReader copy(out);
        ASSERT_TRUE(copy.open());
        EvFileInfo info;
        copy.getFileMetadata(info);
        // The exported start timestamp equals the range start only when the range begins inside
        // the file.
        if (a >= start) {
            EXPECT_EQ(info.startTimestamp, a);
        }
        std::vector<Event2D> all;
        while (true) {
            auto batch = copy.readEvents(100000);
            if (batch->empty()) break;
            all.insert(all.end(), batch->begin(), batch->end());
        }
        EXPECT_TRUE(sameEvents(expected, all));
        std::filesystem::remove(out);
        // Opening the export creates an index file next to it, which is removed as well so the
        // next range starts clean.
        std::filesystem::remove(RawFileReader::indexPathFor(out));
    }
    EXPECT_EQ(reader_->getCurrentEventIndex(), readPosition) << "export leaves the read position alone";
    EXPECT_TRUE(sameEvents(slice(events(), readPosition, 100), *reader_->readEvents(100)));
}

// The slices of a grid hold every event once, by position: slice [a, b)
// holds the events from the first one at or after a to the first one at or
// after b, whether it is read after a seek by time or after a seek by
// index, and whatever the times do. Only slices with events are planned.
void checkGridSlices(RawFileReader& reader, const std::vector<Event2D>& events, const std::vector<uint64_t>& widths) {
    uint64_t start = 0;
    uint64_t end = 0;
    reader.getStartTime(start);
    reader.getEndTime(end);
    for (uint64_t width : widths) {
        SCOPED_TRACE("slices of " + std::to_string(width) + " us");
        std::vector<EventSlice> slices;
        {
            test::LogCapture quiet;
            EventSlicePlanner planner(reader, start, end, width);
            for (EventSlice piece; planner.next(piece);) slices.push_back(piece);
        }
        // Every planned slice holds at least one event, so there can be no more slices than
        // events.
        ASSERT_LE(slices.size(), events.size());
        uint64_t expectedFirst = 0;
        for (const EventSlice& piece : slices) {
            ASSERT_EQ(piece.firstEvent, expectedFirst);
            ASSERT_GT(piece.endEvent, piece.firstEvent);
            // Slice starts sit on the grid from the file's start: with start 1000 and width 2500
            // they are 1000, 3500, 6000, and each end is clipped to the file's end.
            ASSERT_EQ((piece.start - start) % width, 0u);
            ASSERT_EQ(piece.end, std::min(piece.start + width, end));
            // Boundaries are compared with times only inside the file; the first slice starts at
            // event 0 and the last ends at the final event, by position.
            if (piece.start > start) {
                ASSERT_EQ(piece.firstEvent, test::firstEventAtOrAfter(events, piece.start));
            }
            if (piece.end < end) {
                ASSERT_EQ(piece.endEvent, test::firstEventAtOrAfter(events, piece.end));
            }
            expectedFirst = piece.endEvent;
        }
        ASSERT_EQ(expectedFirst, events.size());

        test::LogCapture quiet;
        // About a hundred slices are read back, spread evenly, instead of all of them.
        const size_t step = std::max<size_t>(1, slices.size() / 100);
        for (size_t i = 0; i < slices.size(); i += step) {
            const EventSlice& piece = slices[i];
            const std::vector<Event2D> expected = slice(events, piece.firstEvent, piece.endEvent - piece.firstEvent);
            // The first slice is checked by index only, since its bounds are defined by position.
            if (piece.start > start) {
                ASSERT_TRUE(reader.seekToTimestamp(piece.start));
                ASSERT_TRUE(sameEvents(expected, *reader.readEventsByTimeInterval(piece.end - piece.start)))
                    << "by time, slice " << i;
            }
            ASSERT_TRUE(reader.seekToEventIndex(piece.firstEvent));
            ASSERT_EQ(reader.getCurrentEventIndex(), piece.firstEvent);
            ASSERT_TRUE(sameEvents(expected, *reader.readEvents(piece.endEvent - piece.firstEvent)))
                << "by index, slice " << i;
        }
    }
}

// A sequential read on the grid that steps over time without events reads
// each slice with events once, in as many reads as there are such slices.
void checkSequentialTimeReads(RawFileReader& reader, const std::vector<Event2D>& events, uint64_t width) {
    uint64_t start = 0;
    uint64_t end = 0;
    reader.getStartTime(start);
    reader.getEndTime(end);
    test::LogCapture quiet;
    std::vector<EventSlice> planned;
    {
        EventSlicePlanner planner(reader, start, end, width);
        for (EventSlice piece; planner.next(piece);) planned.push_back(piece);
    }
    ASSERT_TRUE(reader.seekToTimestamp(start));
    size_t reads = 0;
    // Each pass reads exactly one planned slice, so the read count indexes the plan.
    for (uint64_t next = 0; reader.getNextEventTime(next); ++reads) {
        ASSERT_LT(reads, planned.size());
        const uint64_t now = reader.getCurrentTimestamp();
        // A gap of a whole width or more is skipped in one read of whole widths that must return
        // nothing: at now 5000 and next event 8700 with width 1000 it reads 3000, landing at 8000.
        if (next >= now + width) {
            ASSERT_TRUE(reader.readEventsByTimeInterval((next - now) / width * width)->empty());
        }
        const EventSlice& piece = planned[reads];
        ASSERT_EQ(reader.getCurrentTimestamp(), piece.start);
        const std::vector<Event2D> expected = slice(events, piece.firstEvent, piece.endEvent - piece.firstEvent);
        // The last slice is clipped to the file's end.
        ASSERT_TRUE(sameEvents(expected, *reader.readEventsByTimeInterval(std::min(width, end - piece.start))));
    }
    EXPECT_EQ(reads, planned.size());
    EXPECT_EQ(reader.getCurrentEventIndex(), events.size());
}

TEST_P(RawFilePropertiesTest, GridSlicesHoldEachEventOnceByPosition) {
    uint64_t start = 0;
    uint64_t end = 0;
    reader_->getStartTime(start);
    reader_->getEndTime(end);
    // 2500 µs, and a width giving at most seven slices over the whole span; widths of 7 and 100 µs
    // are added only for files under 50000 events.
    std::vector<uint64_t> widths = {2500, (end - start) / 7 + 1};
    if (events().size() < 50000) widths.insert(widths.end(), {7, 100});
    checkGridSlices(*reader_, events(), widths);
}

TEST_P(RawFilePropertiesTest, SequentialTimeReadsStepOverTimeWithoutEvents) {
    checkSequentialTimeReads(*reader_, events(), 1000);
}

// 300 groups of four events 20 s apart: 100 minutes, 6 million slices of
// 1 ms, 300 of them with events. Planning and reading visit those only.
TEST(LongSpanTest, SlicesAndTimeReadsVisitOnlyTheTimeWithEvents) {
    TempDir dir;
    const RawFixture fixture = test::wrappingClockFixture(300);
    const std::string path = dir.path("wrapping.raw");
    test::writeRawFile(path, fixture.info, fixture.body);
    // Decoded from time 0, unlike the catalogue, which decodes from each fixture's start
    // timestamp.
    const std::vector<Event2D> events = test::decodeBody(fixture.body, 0).events;
    ASSERT_EQ(events.size(), 1200u);
    RawFileReader reader(path);
    {
        test::LogCapture quiet;
        // Opening is logged quietly.
        ASSERT_TRUE(reader.open());
    }
    uint64_t start = 0;
    uint64_t end = 0;
    reader.getStartTime(start);
    reader.getEndTime(end);
    // Over 5900 s confirms the clock kept counting through its wrap-arounds.
    ASSERT_GT(end - start, uint64_t{5900} * 1000000);
    std::vector<EventSlice> slices;
    {
        test::LogCapture quiet;
        EventSlicePlanner planner(reader, start, end, 1000);
        for (EventSlice piece; planner.next(piece);) slices.push_back(piece);
    }
    EXPECT_EQ(slices.size(), 300u);
    // Slices of 1 µs, 1 ms and 100 ms over the long span.
    checkGridSlices(reader, events, {1, 1000, 100000});
    checkSequentialTimeReads(reader, events, 1000);
}

// Names each test instance after its fixture rather than after the index.
std::string fixtureName(const ::testing::TestParamInfo<size_t>& info) { return catalogue()[info.param].fixture.name; }

INSTANTIATE_TEST_SUITE_P(Catalogue, RawFilePropertiesTest, ::testing::Range<size_t>(0, catalogue().size()),
                         fixtureName);

}  // namespace
}  // namespace vantrel
