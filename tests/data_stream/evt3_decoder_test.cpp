/*
 * Checks the EVT3 decoder on hand-built word streams: how time-high and time-low words build the
 * time base and when it warns, which rows and columns yield events, how vector groups expand a
 * 32-bit mask from a base column, and how events are batched by 320 and interleaved with triggers.
 * Each test drives a Fixture, a 1280 x 720 decoder with a recorder attached that collects events,
 * batch sizes, triggers and their order. Other tests cut streams inside groups and five-word
 * counter records, save and restore the status, count bytes and events, and throw from callbacks.
 * The last test decodes random malformed streams whole and one word per call and requires
 * identical results.
 */
#include "vantrel/hal/data_stream/evt3_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/evt3_stream_recorder.h"

namespace vantrel {
namespace {

using namespace test::evt3;
using test::DecodedStream;
using test::WordStream;

constexpr uint16_t kWidth = 1280;
constexpr uint16_t kHeight = 720;

// A decoder of the camera's geometry with a recorder attached.
struct Fixture {
    EVT3Decoder decoder{kWidth, kHeight};
    DecodedStream out;
    Fixture() { out.attach(decoder); }
    // Takes the words by value so a braced list can be passed directly; returns what decode
    // returns, the number of events delivered by that call.
    int decode(WordStream words) { return decoder.decode(words.bytes()); }
};

// Collects the decoder's warning lines while it decodes.
std::string warningsOf(const std::function<void()>& body) {
    ::testing::internal::CaptureStderr();
    // The decoder writes its warnings to stderr; capture starts before the body runs, and
    // GetCapturedStderr ends it and returns the text.
    body();
    return ::testing::internal::GetCapturedStderr();
}

// A time low before any time high stamps events with its low bits alone, 0x123, while both
// reported timestamps stay 0 until each kind of time word has been seen.
TEST(Evt3DecoderTime, UnknownUntilBothTimeWordsWereSeen) {
    Fixture f;
    f.decode({timeLow(0x123), y(5), x(7)});
    EXPECT_EQ(f.decoder.getLastTimestamp(), 0u) << "time low alone";
    EXPECT_EQ(f.decoder.getFirstTimestamp(), 0u);
    ASSERT_EQ(f.out.events.size(), 1u);
    EXPECT_EQ(f.out.events[0].t, 0x123u) << "events before any time high carry the low bits";

    f.decode({timeHigh(0x456)});
    EXPECT_EQ(f.decoder.getLastTimestamp(), 0x456000u) << "a new high part clears the low bits";
    EXPECT_EQ(f.decoder.getFirstTimestamp(), 0u) << "the first timestamp waits for a time low";
    f.decode({timeLow(0x789), timeLow(0x78A)});
    // 0x456000 plus the last low, 0x78A; the first timestamp keeps the first full time, 0x456789.
    EXPECT_EQ(f.decoder.getLastTimestamp(), 0x45678Au);
    EXPECT_EQ(f.decoder.getFirstTimestamp(), 0x456789u);

    f.decoder.reset();
    EXPECT_EQ(f.decoder.getLastTimestamp(), 0u);
    EXPECT_EQ(f.decoder.getFirstTimestamp(), 0u);
}

// The repeated high 0x010 is the same high part, so the low 0x0AB survives: 0x010 << 12 | 0x0AB =
// 0x0100AB.
TEST(Evt3DecoderTime, SameHighPartKeepsTheLowBits) {
    Fixture f;
    f.decode({timeHigh(0x010), timeLow(0x0AB), timeHigh(0x010), y(1), x(1)});
    EXPECT_EQ(f.decoder.getLastTimestamp(), 0x0100ABu);
    ASSERT_EQ(f.out.events.size(), 1u);
    EXPECT_EQ(f.out.events[0].t, 0x0100ABu);
}

struct TimeHighCase {
    const char* name;
    uint64_t start;  // time base before the word
    uint16_t high;
    uint64_t expected;
    const char* warning;  // nullptr when none
};

class Evt3DecoderTimeHigh : public ::testing::TestWithParam<TimeHighCase> {};

// The time low carries the expected low 12 bits, so the final timestamp equals expected exactly; a
// warning must quote the new base with its low bits cleared, the base as set before, and the
// decoder's source file.
TEST_P(Evt3DecoderTimeHigh, ExtendsTheTimeBaseAndWarnsOnDiscontinuities) {
    const TimeHighCase& c = GetParam();
    Fixture f;
    uint64_t start = c.start;
    f.decoder.setLastTimestamp(start);
    const std::string log = warningsOf([&] {
        f.decode({timeHigh(c.high), timeLow(static_cast<uint16_t>(c.expected & 0xFFF))});
    });
    EXPECT_EQ(f.decoder.getLastTimestamp(), c.expected);
    if (c.warning == nullptr) {
        EXPECT_EQ(log.find("Timestamp"), std::string::npos) << log;
    } else {
        const std::string line = std::string(c.warning) + " new: " + std::to_string(c.expected & ~uint64_t{0xFFF}) +
                                 ", last: " + std::to_string(c.start);
        EXPECT_NE(log.find(line), std::string::npos) << "expected '" << line << "' in: " << log;
        EXPECT_NE(log.find("src/hal/data_stream/evt3_decoder"), std::string::npos) << log;
    }
}

// From 0xFFF800 (high 0xFFF) a high of 0x000 lies 0xFFF below, 2048 or more, so it wraps into bit
// 24; from 0x800000 a high of 0x7FF lies one below and is a rollback. 0x0F5000 is 1003520 and
// 0x0F4000 is 999424, so from 0x1000000 only the first warns as a jump, and from 0 the same step
// warns nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Evt3DecoderTimeHigh,
    ::testing::Values(
        TimeHighCase{"Advance", 0x123456, 0x124, 0x124000, nullptr},
        TimeHighCase{"WrapCarriesIntoBit24", 0xFFF800, 0x000, 0x1000000, nullptr},
        TimeHighCase{"WrapFromAHigherEpoch", 0x3FFF000, 0x001, 0x4001000, nullptr},
        TimeHighCase{"StepBackBelow2048IsARollback", 0x800000, 0x7FF, 0x7FF000, "Timestamp rollback detected."},
        TimeHighCase{"StepBackInALaterEpoch", 0x2800123, 0x001, 0x2001000, "Timestamp rollback detected."},
        TimeHighCase{"JumpPastTheFirstEpoch", 0x1000000, 0x0F5, 0x10F5000, "Timestamp jump detected."},
        TimeHighCase{"SameJumpInTheFirstEpochIsQuiet", 0x000000, 0x0F5, 0x0F5000, nullptr},
        TimeHighCase{"OneSecondIsNotAJump", 0x1000000, 0x0F4, 0x10F4000, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// From 0, 0x500 is an advance and each of the three lower highs is a rollback. A later request
// replaces an earlier one instead of adding to it: {2, 1} silences one warning and {2, 0} none.
TEST(Evt3DecoderTime, SuppressionSwallowsExactlyTheRequestedNumberOfWarnings) {
    struct Case {
        std::vector<unsigned> requests;
        size_t expectedWarnings;  // out of three rollbacks
    };
    for (const Case& c : {Case{{}, 3}, Case{{1}, 2}, Case{{2, 1}, 2}, Case{{5}, 0}, Case{{2, 0}, 3}}) {
        Fixture f;
        for (unsigned n : c.requests) f.decoder.suppressNextTsJumpWarning(n);
        const std::string log = warningsOf([&] {
            f.decode({timeHigh(0x500), timeHigh(0x400), timeHigh(0x300), timeHigh(0x200)});
        });
        size_t count = 0;
        for (size_t at = log.find("rollback"); at != std::string::npos; at = log.find("rollback", at + 1)) ++count;
        EXPECT_EQ(count, c.expectedWarnings) << "requests " << c.requests.size();
        EXPECT_EQ(f.decoder.getLastTimestamp(), 0u) << "no time low seen";
        uint64_t zero = 0;
        f.decoder.setLastTimestamp(zero);
    }
}

// decodeTimestamp only follows time words: pixel and trigger words yield nothing, and a high part
// that steps back or jumps too far is skipped silently instead of adopted with a warning.
TEST(Evt3DecoderTime, TimestampScanIgnoresDiscontinuitiesAndProducesNothing) {
    struct Case {
        const char* name;
        uint64_t start;
        std::vector<uint16_t> words;
        uint64_t expected;
    };
    // 0x990000 is 10027008, over ten million, so it is skipped and the base stays at 0x1000000
    // until the low word; 0x4C5000 is 5001216 and is taken.
    const Case cases[] = {
        {"follows time words", 0, {timeHigh(0x001), timeLow(0x002), y(1), x(1), trigger(1, 0)}, 0x1002},
        {"ignores a step back", 0, {timeHigh(0x800), timeHigh(0x7FF), timeLow(0x005)}, 0x800005},
        {"ignores a jump over ten seconds", 0x1000000, {timeHigh(0x000), timeHigh(0x990), timeLow(0x001)}, 0x1000001},
        {"accepts a five second jump", 0x1000000, {timeHigh(0x000), timeHigh(0x4C5), timeLow(0x001)}, 0x14C5001},
        {"wraps", 0xFFF000, {timeHigh(0xFFF), timeHigh(0x000), timeLow(0x001)}, 0x1000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        uint64_t start = c.start;
        f.decoder.setLastTimestamp(start);
        WordStream words;
        words.add(c.words);
        const std::string log = warningsOf([&] {
            auto& bytes = words.bytes();
            EXPECT_TRUE(f.decoder.decodeTimestamp(bytes.data(), bytes.data() + bytes.size()));
        });
        EXPECT_EQ(f.decoder.getLastTimestamp(), c.expected);
        // The status keeps the low 12 bits of the last time low.
        EXPECT_EQ(f.decoder.getDecodeStatus()[Evt3Raw::EVT_TIME_LOW], c.expected & 0xFFF);
        EXPECT_TRUE(f.out.events.empty());
        EXPECT_TRUE(f.out.triggers.empty());
        EXPECT_EQ(log.find("Timestamp"), std::string::npos) << log;
    }
}

// Event2D is {t, x, y, p}; time high 0 and low 9 give t = 9. Only columns below 1280 on an open
// row below 720 survive: the x before any row, columns 1280 and 2047, everything after row 2053 or
// row 720, and the x after the explicit close are dropped, leaving three events.
TEST(Evt3DecoderPixels, RowsOpenOnlyBelowTheHeightAndColumnsCountOnlyBelowTheWidth) {
    Fixture f;
    f.decode({timeHigh(0),
              timeLow(9),
              x(1),  // no row yet
              y(719),
              x(0, 0),
              x(1279, 1),  // kept
              x(1280),
              x(2047),  // beyond the width
              y(0x800 | 5),
              x(2),  // bit 11 set: row 2053 closes the row
              vectorBase(0),
              vector32(0xF)[0],
              vector32(0xF)[1],
              vector32(0xF)[2],
              y(720),
              x(3),  // at the height
              y(12),
              x(4),
              word(Evt3Raw::EVT_ADDR_Y_CLOSE, 12),
              x(5)});
    ASSERT_EQ(f.out.events.size(), 3u);
    EXPECT_TRUE(test::same(f.out.events[0], Event2D{9, 0, 719, 0}));
    EXPECT_TRUE(test::same(f.out.events[1], Event2D{9, 1279, 719, 1}));
    EXPECT_TRUE(test::same(f.out.events[2], Event2D{9, 4, 12, 1}));
}

// Batches hold 320 events: 700 events come out as 320, 320 and 60, the last one delivered before
// decode returns.
TEST(Evt3DecoderPixels, FullBatchesAreDeliveredAsTheyFill) {
    struct Case {
        int events;
        std::vector<size_t> batches;
    };
    for (const Case& c : {Case{1, {1}}, Case{320, {320}}, Case{321, {320, 1}}, Case{700, {320, 320, 60}}}) {
        Fixture f;
        WordStream words{timeHigh(0), timeLow(0), y(3)};
        for (int i = 0; i < c.events; ++i) words.add(x(static_cast<uint16_t>(i % kWidth)));
        EXPECT_EQ(f.decode(words), c.events);
        EXPECT_EQ(f.out.batchSizes, c.batches) << c.events << " events";
    }
}

// Bit i of the mask becomes column base + i, in ascending order, stamped 0x1002 (high 1, low 2)
// with the base word's polarity 0. A group needs base + 32 <= 1280: base 1248 reaches column 1279
// and fits, while 1249 would need column 1280 and drops all 32.
TEST(Evt3DecoderVectors, GroupsExpandTheirMaskFromTheBase) {
    struct Case {
        const char* name;
        uint16_t base;
        uint32_t mask;
        std::vector<uint16_t> columns;
    };
    const Case cases[] = {
        {"all columns up to the edge", 1248, 0xFFFFFFFF, {}},
        {"first and last column", 100, 0x80000001, {100, 131}},
        {"one bit in each word", 0, (1u << 3) | (1u << 17) | (1u << 26), {3, 17, 26}},
        {"empty mask", 40, 0, {}},
        {"one column past the edge drops the group", 1249, 0xFFFFFFFF, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        WordStream words{timeHigh(1), timeLow(2), y(7), vectorBase(c.base, 0)};
        words.add(vector32(c.mask));
        f.decode(words);
        std::vector<uint16_t> expected = c.columns;
        if (c.base == 1248) {
            for (uint16_t col = 1248; col < 1280; ++col) expected.push_back(col);
        }
        ASSERT_EQ(f.out.events.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_TRUE(test::same(f.out.events[i], Event2D{0x1002, expected[i], 7, 0}))
                << test::describe(f.out.events[i]);
        }
    }
}

// Each group moves the base by 32: 1200 and 1232 fit, 1264 + 32 passes 1280 so that group and the
// next one are dropped while the base stays invalid, and 1249 fails at once. Base 10 with mask 2
// gives column 11, and the stored base ends at 10 + 32 = 42.
TEST(Evt3DecoderVectors, BaseAdvancesBy32AndAnInvalidBaseDropsGroupsUntilTheNextBaseWord) {
    Fixture f;
    WordStream words{timeHigh(0), timeLow(0), y(1), vectorBase(1200, 1)};
    words.add(vector32(1)).add(vector32(1)).add(vector32(1));  // 1200, 1232, then 1264 does not fit
    words.add(vector32(1));                                    // still invalid
    words.add(vectorBase(1249, 1)).add(vector32(1));           // does not fit either
    words.add(vectorBase(10, 0)).add(vector32(2));             // valid again: column 11
    f.decode(words);
    std::vector<uint16_t> columns;
    for (const Event2D& e : f.out.events) columns.push_back(e.x);
    EXPECT_EQ(columns, (std::vector<uint16_t>{1200, 1232, 11}));
    EXPECT_EQ(f.out.events.back().p, 0);
    EXPECT_EQ(f.decoder.getDecodeStatus()[Evt3Raw::VECT_BASE_X], 10 + 32);
}

// A group before any row is skipped and leaves the base at 64, so the group after y(2) still
// starts at column 64.
TEST(Evt3DecoderVectors, ClosedRowSkipsGroupsWithoutMovingTheBase) {
    Fixture f;
    WordStream words{timeHigh(0), timeLow(0), vectorBase(64, 1)};
    words.add(vector32(1));  // no row yet
    words.add({y(2)}).add(vector32(1));
    f.decode(words);
    ASSERT_EQ(f.out.events.size(), 1u);
    EXPECT_EQ(f.out.events[0].x, 64);
}

// 288 pixels leave 32 free slots in the 320-event buffer, already few enough to flush before the
// group, so the 288 go out alone and the group makes a batch of 32.
TEST(Evt3DecoderVectors, GroupsFlushTheBufferWhen32OrFewerSlotsAreFree) {
    Fixture f;
    WordStream words{timeHigh(0), timeLow(0), y(4)};
    for (int i = 0; i < 288; ++i) words.add(x(static_cast<uint16_t>(i)));
    words.add(vectorBase(0)).add(vector32(0xFFFFFFFF));
    EXPECT_EQ(f.decode(words), 320);
    EXPECT_EQ(f.out.batchSizes, (std::vector<size_t>{288, 32}));
}

// Cutting the stream anywhere gives the events of the uncut stream; a record
// cut by the boundary is completed by the next chunk.
TEST(Evt3DecoderChunks, RecordsCutByAChunkBoundaryDecodeAsWhole) {
    // Mask 0x80000101 sets bits 0, 8 and 31, giving columns 32, 40 and 63 from base 32.
    WordStream stream{timeHigh(3), timeLow(4), y(9), x(1), vectorBase(32, 1)};
    stream.add(vector32(0x80000101));
    // other(0x014) swallows both continued words, y(100) and x(100, 0), so the row stays 9.
    stream.add({other(0x014), word(Evt3Raw::CONTINUED_12, 1), word(Evt3Raw::CONTINUED_12, 2), y(100), x(100, 0)});
    // other(0x016) swallows x(3) to x(6); other(0x123) swallows nothing, so x(8) after it is kept.
    stream.add({x(2), other(0x016), x(3), x(4), x(5), x(6), x(7), other(0x123), x(8)});

    Fixture whole;
    whole.decode(stream);
    std::vector<uint16_t> columns;
    for (const Event2D& e : whole.out.events) columns.push_back(e.x);
    // The counter records swallow the words that follow them, whatever they are.
    ASSERT_EQ(columns, (std::vector<uint16_t>{1, 32, 40, 63, 2, 7, 8}));

    // Each two-chunk cut at a word boundary must deliver all seven events in the same order, and
    // so must one call per word.
    for (size_t cut = 1; cut < stream.words(); ++cut) {
        SCOPED_TRACE("cut after word " + std::to_string(cut));
        Fixture f;
        const size_t total = stream.bytes().size();
        const int delivered = test::decodeInChunks(f.decoder, stream.bytes(), {2 * cut, total - 2 * cut});
        EXPECT_EQ(delivered, 7);
        EXPECT_TRUE(test::sameSequence(whole.out.events, f.out.events));
    }
    Fixture wordByWord;
    test::decodeInChunks(wordByWord.decoder, stream.bytes(), std::vector<size_t>(stream.words(), 2));
    EXPECT_TRUE(test::sameSequence(whole.out.events, wordByWord.out.events));
}

TEST(Evt3DecoderChunks, FirstChunkReturnsWithoutTheEventsOfACutGroup) {
    // The group's three words are split after the first or the second; the first call returns only
    // x(5), and the rest completes the group with columns 64, 65 and 66.
    for (size_t groupWordsInFirst : {1u, 2u}) {
        Fixture f;
        WordStream first{timeHigh(0), timeLow(0), y(1), x(5), vectorBase(64, 1)};
        const std::vector<uint16_t> group = vector32(0x7);
        for (size_t i = 0; i < groupWordsInFirst; ++i) first.add(group[i]);
        EXPECT_EQ(f.decode(first), 1);
        EXPECT_EQ(f.out.events.size(), 1u);
        WordStream rest;
        for (size_t i = groupWordsInFirst; i < group.size(); ++i) rest.add(group[i]);
        EXPECT_EQ(f.decode(rest), 3);
        ASSERT_EQ(f.out.events.size(), 4u);
        EXPECT_EQ(f.out.events[3].x, 66);
    }
}

// A counter record is five words: the check for a complete record and the
// skip agree, so a record that ends exactly at a chunk boundary is skipped
// and one that is cut is carried, never skipping into the next chunk.
TEST(Evt3DecoderChunks, CounterRecordIsFiveWordsWhereverTheChunkEnds) {
    // Words inside the record are skipped whatever they are; a pixel word shows a miscount.
    const uint16_t filler = x(500);
    // With all five words in the first chunk the second holds only x(77); otherwise the record's
    // remaining words open the second chunk and must be skipped there.
    for (size_t recordWordsInFirst = 1; recordWordsInFirst <= 5; ++recordWordsInFirst) {
        SCOPED_TRACE(std::to_string(recordWordsInFirst) + " record words in the first chunk");
        Fixture f;
        WordStream first{timeHigh(0), timeLow(0), y(1), other(0x014)};
        for (size_t i = 1; i < recordWordsInFirst; ++i) first.add(filler);
        WordStream second;
        for (size_t i = recordWordsInFirst; i < 5; ++i) second.add(filler);
        second.add(x(77));
        EXPECT_EQ(f.decode(first), 0);
        EXPECT_EQ(f.decode(second), 1);
        ASSERT_EQ(f.out.events.size(), 1u);
        EXPECT_EQ(f.out.events[0].x, 77);
    }
}

// other(0x016) owes four words: one, then two arrive and are swallowed; of the next three, x(4)
// completes the record and x(5), x(6) are delivered.
TEST(Evt3DecoderChunks, ChunkShorterThanTheMissingWordsKeepsWaiting) {
    Fixture f;
    f.decode({timeHigh(0), timeLow(0), y(1), other(0x016)});
    EXPECT_EQ(f.decode({x(1)}), 0);
    EXPECT_EQ(f.decode({x(2), x(3)}), 0);
    EXPECT_EQ(f.decode({x(4), x(5), x(6)}), 2);
    std::vector<uint16_t> columns;
    for (const Event2D& e : f.out.events) columns.push_back(e.x);
    EXPECT_EQ(columns, (std::vector<uint16_t>{5, 6}));
}

TEST(Evt3DecoderChunks, SetDecodeStatusDiscardsAPendingRecord) {
    Fixture f;
    WordStream first{timeHigh(0), timeLow(0), y(1), vectorBase(0, 1)};
    first.add(vector32(0xFF)[0]);
    f.decode(first);
    // Restoring even the decoder's own status drops the unfinished remainder of the cut group.
    EVT3Decoder::EVT3DecoderStatus status = f.decoder.getDecodeStatus();
    f.decoder.setDecodeStatus(status);
    // Had the cut group been kept, these would be its last two words.
    EXPECT_EQ(f.decode({x(10), x(11), x(12)}), 3);
    std::vector<uint16_t> columns;
    for (const Event2D& e : f.out.events) columns.push_back(e.x);
    EXPECT_EQ(columns, (std::vector<uint16_t>{10, 11, 12}));
}

// Pending pixel events are delivered before each trigger, so events and triggers arrive in stream
// order; a trigger is {edge, time, id} and takes the time of the latest time low, 50 then 51.
TEST(Evt3DecoderTriggers, TriggersFollowEveryPixelEventDecodedBeforeThem) {
    for (uint8_t edge : {0, 1}) {
        Fixture f;
        f.decode(
            {timeHigh(0), timeLow(50), y(1), x(1), x(2), trigger(edge, 3), x(3), timeLow(51), trigger(edge ^ 1, 15)});
        EXPECT_EQ(f.out.order, "eetet") << "edge " << int(edge);
        ASSERT_EQ(f.out.triggers.size(), 2u);
        EXPECT_TRUE(test::same(f.out.triggers[0], EventTriggerIn{edge, 50, 3}));
        EXPECT_TRUE(test::same(f.out.triggers[1], EventTriggerIn{static_cast<uint16_t>(edge ^ 1), 51, 15}));
    }
}

// With no trigger callback the trigger words do not split the batch, so three events arrive as one
// batch.
TEST(Evt3DecoderTriggers, WithoutATriggerCallbackTriggerWordsAreSkipped) {
    Fixture f;
    f.decoder.triggerCallback = nullptr;
    EXPECT_EQ(f.decode({timeHigh(0), timeLow(0), y(1), x(1), trigger(0, 0), x(2), trigger(1, 0), x(3)}), 3);
    EXPECT_EQ(f.out.batchSizes, (std::vector<size_t>{3}));
}

TEST(Evt3DecoderCounters, CountAllBytesAndDeliveredEvents) {
    Fixture f;
    DecodeCounters counters;
    f.decoder.counters = &counters;
    std::vector<uint8_t> empty;
    EXPECT_EQ(f.decoder.decode(empty), 0);
    EXPECT_EQ(counters.bytes.load(), 0u);

    WordStream words{timeHigh(0), timeLow(0), y(1), x(1), x(2), vectorBase(0)};
    words.add(vector32(0x3)[0]);  // cut group: pending, still counted as input
    // Seven words are 14 bytes, all counted though the group is pending; only x(1) and x(2) are
    // delivered.
    EXPECT_EQ(f.decode(words), 2);
    EXPECT_EQ(counters.bytes.load(), 14u);
    EXPECT_EQ(counters.events.load(), 2u);

    WordStream rest{vector32(0x3)[1], vector32(0x3)[2]};
    rest.bytes().push_back(0x42);
    // Two words and an odd byte add 4 bytes, not 5, and the group's two columns raise the event
    // count to 4.
    EXPECT_EQ(f.decoder.decode(rest.bytes()), 2) << "a trailing odd byte is ignored";
    EXPECT_EQ(counters.bytes.load(), 18u);
    EXPECT_EQ(counters.events.load(), 4u);

    f.decoder.eventCallback = nullptr;
    EXPECT_EQ(f.decode({x(3)}), 1) << "events are counted without a callback";
    EXPECT_EQ(counters.events.load(), 5u);
}

// The status is indexed by word type; several slots keep the last payload of their type while
// others stay 0. vectorBase(0x040) leaves 0x840 in its slot and each of the two groups adds 32,
// giving 0x840 + 64.
TEST(Evt3DecoderStatus, KeepsTheLastPayloadOfStoredWords) {
    Fixture f;
    WordStream words{timeHigh(0x111), timeLow(0x222),   y(0x00A), x(0x333), word(Evt3Raw::EVT_ADDR_Y_CLOSE, 0x444),
                     y(0x00B),        vectorBase(0x040)};
    words.add(vector32(0x1)).add(vector32(0x2));
    words.add({word(Evt3Raw::VECT_8, 0x0CC), word(Evt3Raw::CONTINUED_4, 0x777), word(0x9, 0x999), trigger(1, 2),
               word(0xB, 0xBBB), word(0xC, 0xCCC), word(0xD, 0xDDD), other(0xEEE), word(Evt3Raw::CONTINUED_12, 0xFFF)});
    f.decode(words);
    const EVT3Decoder::EVT3DecoderStatus expected = {0x00B, 0x444, 0, 0x840 + 64, 0,     0x0CC, 0x222, 0x777,
                                                     0,     0x999, 0, 0xBBB,      0xCCC, 0xDDD, 0,     0xFFF};
    EXPECT_EQ(f.decoder.getDecodeStatus(), expected);
}

// The restored status brings back row 33 and base 96 with polarity 1, replacing row 5 and base 0,
// so the next group lands at column 96.
TEST(Evt3DecoderStatus, RestoredStatusSetsRowAndVectorBase) {
    Fixture source;
    source.decode(WordStream{timeHigh(0), timeLow(0), y(33), vectorBase(96, 1)});
    Fixture f;
    f.decode({timeHigh(0), timeLow(0), y(5), vectorBase(0, 0)});
    f.decoder.setDecodeStatus(source.decoder.getDecodeStatus());
    WordStream words{x(1)};
    words.add(vector32(0x1));
    f.decode(words);
    ASSERT_EQ(f.out.events.size(), 2u);
    EXPECT_TRUE(test::same(f.out.events[0], Event2D{0, 1, 33, 1}));
    EXPECT_TRUE(test::same(f.out.events[1], Event2D{0, 96, 33, 1}));
}

// After reset the status is all zero, no row is open and the cut group's remaining words are not
// taken up, so x(1) and x(2) give nothing; y(1) reopens a row and the time restarts at 0.
TEST(Evt3DecoderStatus, ResetForgetsTimeRowAndPendingRecord) {
    Fixture f;
    WordStream words{timeHigh(5), timeLow(6), y(7), vectorBase(0)};
    words.add(vector32(1)[0]);
    f.decode(words);
    f.decoder.reset();
    EXPECT_EQ(f.decoder.getDecodeStatus(), EVT3Decoder::EVT3DecoderStatus{});
    EXPECT_EQ(f.decode({x(1), x(2)}), 0) << "row closed, pending group dropped";
    EXPECT_EQ(f.decode({y(1), x(3)}), 1);
    EXPECT_EQ(f.out.events.back().t, 0u);
}

// Inside a callback getLastTimestamp is the time of the batch's last event: the full batch goes
// out at 0x1001 before timeLow(2) applies, the trigger flushes x(1) at 0x1002, and x(2) ends the
// decode at 0x1003.
TEST(Evt3DecoderCallbacks, TimeBaseSeenFromABatchCallbackIsTheBatchTime) {
    Fixture f;
    std::vector<uint64_t> seen;
    f.decoder.eventCallback = [&](Event2D* first, Event2D* last) {
        (void)first;
        seen.push_back(f.decoder.getLastTimestamp());
        EXPECT_EQ((last - 1)->t, f.decoder.getLastTimestamp());
    };
    WordStream words{timeHigh(1), timeLow(1), y(1)};
    for (int i = 0; i < 320; ++i) words.add(x(static_cast<uint16_t>(i)));
    words.add({timeLow(2), x(1), trigger(0, 0), timeLow(3), x(2)});
    f.decode(words);
    EXPECT_EQ(seen, (std::vector<uint64_t>{0x1001, 0x1002, 0x1003}));
}

// What a callback throws reaches the caller of decode; the decoder then goes
// on with the next chunk without delivering anything twice.
TEST(Evt3DecoderCallbacks, ExceptionsPropagateAndDecodingGoesOnCleanly) {
    struct Case {
        const char* name;
        bool throwFromTrigger;
    };
    // Either the event callback throws on the full batch of 320 or the trigger callback throws on
    // the trigger after it; either way exactly 320 events arrive and x(400), x(401) are never
    // delivered.
    for (const Case& c : {Case{"event callback", false}, Case{"trigger callback", true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        size_t delivered = 0;
        f.decoder.eventCallback = [&](Event2D* first, Event2D* last) {
            delivered += static_cast<size_t>(last - first);
            if (!c.throwFromTrigger && delivered == 320) throw std::runtime_error("consumer failed");
        };
        f.decoder.triggerCallback = [&](const EventTriggerIn&) {
            if (c.throwFromTrigger) throw std::runtime_error("consumer failed");
        };
        WordStream words{timeHigh(1), timeLow(7), y(9)};
        for (int i = 0; i < 320; ++i) words.add(x(static_cast<uint16_t>(i)));
        words.add({trigger(1, 0), x(400), x(401)});
        EXPECT_THROW(f.decode(words), std::runtime_error);
        EXPECT_EQ(delivered, 320u);

        std::vector<Event2D> next;
        f.decoder.eventCallback = [&](Event2D* first, Event2D* last) { next.insert(next.end(), first, last); };
        // Time 0x1007 and row 9 outlive the exception, and nothing from the aborted chunk is
        // delivered again.
        EXPECT_EQ(f.decode({x(5)}), 1);
        ASSERT_EQ(next.size(), 1u);
        EXPECT_TRUE(test::same(next[0], Event2D{0x1007, 5, 9, 1}));
    }
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Everything a decoder shows after a stream, to compare two ways of decoding.
struct Outcome {
    test::DecodedStream out;
    EVT3Decoder::EVT3DecoderStatus status{};
    uint64_t lastTimestamp = 0;
    uint64_t firstTimestamp = 0;
    int delivered = 0;
};

// Decodes the bytes in the given chunks on a fresh decoder, discarding stderr so time warnings
// from malformed streams stay quiet, and keeps the events, status, timestamps and total delivered.
Outcome decodeWith(const std::vector<uint8_t>& bytes, const std::vector<size_t>& chunks, uint16_t width,
                   uint16_t height) {
    Outcome o;
    EVT3Decoder decoder(width, height);
    o.out.attach(decoder);
    ::testing::internal::CaptureStderr();
    o.delivered = test::decodeInChunks(decoder, bytes, chunks);
    ::testing::internal::GetCapturedStderr();
    o.status = decoder.getDecodeStatus();
    o.lastTimestamp = decoder.getLastTimestamp();
    o.firstTimestamp = decoder.getFirstTimestamp();
    return o;
}

// Word soup: mostly row, x and time-low words (rows and columns in and out of
// range, closing rows) with every other type sprinkled in. Decoding it whole
// runs the block paths; one word per call runs the word-at-a-time path. Both
// must agree on everything.
TEST(Evt3DecoderPaths, WholeStreamAndWordByWordAgreeOnMalformedStreams) {
    struct Geometry {
        uint16_t width, height;
    };
    for (const Geometry g : {Geometry{1280, 720}, Geometry{640, 480}, Geometry{2048, 4096}, Geometry{16, 8}}) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("geometry " + std::to_string(g.width) + "x" + std::to_string(g.height) + ", seed " +
                         std::to_string(seed));
            std::mt19937_64 random(seed);
            auto below = [&](uint32_t n) { return static_cast<uint16_t>(random() % n); };
            WordStream words;
            for (int i = 0; i < 30000; ++i) {
                // Out of 100: 45 pixel words with columns up to 39 past the width, 25 row words,
                // nine in ten of them within the height, 15 time lows, 3 time highs, 4 vector
                // groups, 2 triggers and 6 arbitrary words.
                const uint32_t pick = below(100);
                if (pick < 45) {
                    words.add(x(below(g.width + 40), static_cast<uint8_t>(below(2))));
                } else if (pick < 70) {
                    words.add(y(below(100) < 90 ? below(g.height) : below(4096)));
                } else if (pick < 85) {
                    words.add(timeLow(below(4096)));
                } else if (pick < 88) {
                    words.add(timeHigh(below(4096)));
                } else if (pick < 92) {
                    words.add(vectorBase(below(g.width + 40), static_cast<uint8_t>(below(2))));
                    words.add(vector32(static_cast<uint32_t>(random())));
                } else if (pick < 94) {
                    words.add(trigger(static_cast<uint8_t>(below(2)), static_cast<uint8_t>(below(16))));
                } else {
                    words.add(static_cast<uint16_t>(random()));  // anything, counter records included
                }
            }
            const size_t total = words.bytes().size();
            const Outcome whole = decodeWith(words.bytes(), {total}, g.width, g.height);
            const Outcome single = decodeWith(words.bytes(), std::vector<size_t>(total / 2, 2), g.width, g.height);
            // More than 1000 events ensures the comparison covers real decoding and not a stream
            // that is mostly dropped.
            ASSERT_GT(whole.out.events.size(), 1000u);
            EXPECT_TRUE(test::sameSequence(single.out.events, whole.out.events));
            EXPECT_TRUE(test::sameSequence(single.out.triggers, whole.out.triggers));
            EXPECT_EQ(single.out.order, whole.out.order);
            EXPECT_EQ(single.status, whole.status);
            EXPECT_EQ(single.lastTimestamp, whole.lastTimestamp);
            EXPECT_EQ(single.firstTimestamp, whole.firstTimestamp);
            EXPECT_EQ(single.delivered, whole.delivered);
        }
    }
}

}  // namespace
}  // namespace vantrel
