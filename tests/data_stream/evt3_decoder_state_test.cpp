// Saving the decoder's state between two records and resuming from it, as a
// file reader does at its bookmarks.

#include <gtest/gtest.h>

#include <vector>

#include "support/evt3_stream_recorder.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

using namespace test::evt3;
using test::DecodedStream;
using test::WordStream;

TEST(Evt3DecoderState, TimeHighRuleCarriesRollsBackAndKeepsLowBits) {
    struct Case {
        uint64_t last;
        uint16_t high;
        uint64_t expected;
    };
    const std::vector<Case> cases = {
        {0x123456, 0x123, 0x123456},     // same high part: low bits kept
        {0x123456, 0x124, 0x124000},     // step forward: low bits cleared
        {0xFFF800, 0x001, 0x1001000},    // far below: the 24-bit counter wrapped
        {0x800000, 0x000, 0x1000000},    // exactly 2048 below still wraps
        {0x7FF000, 0x000, 0x000000},     // less than 2048 below is a step back
        {0x3001234, 0x002, 0x3002000},   // higher bits kept
        {0x3FFF000, 0x000, 0x4000000},   // wrap carries into them
    };
    for (const auto& c : cases) EXPECT_EQ(EVT3Decoder::timeAfterHigh(c.last, c.high), c.expected) << std::hex << c.last;
}

TEST(Evt3DecoderState, FlagsFollowTimeRowAndVectorWords) {
    struct Case {
        const char* what;
        WordStream words;
        uint16_t flags;
    };
    constexpr uint16_t kTime = EVT3Decoder::kTimeLowSeen | EVT3Decoder::kTimeHighSeen;
    WordStream invalidGroup{timeHigh(0), timeLow(0), y(3), vectorBase(1260)};
    invalidGroup.add(vector32(1));
    const std::vector<Case> cases = {
        {"fresh", {}, 0},
        {"time low only", {timeLow(5)}, EVT3Decoder::kTimeLowSeen},
        {"time known", {timeHigh(1), timeLow(5)}, kTime},
        {"row word", {timeHigh(1), timeLow(5), y(9)}, kTime | EVT3Decoder::kRowWordSeen},
        {"vector base", {y(9), vectorBase(64)}, EVT3Decoder::kRowWordSeen | EVT3Decoder::kVectorBaseValid},
        {"row closed", {y(9), vectorBase(64), word(Evt3Raw::EVT_ADDR_Y_CLOSE, 9)}, EVT3Decoder::kVectorBaseValid},
        {"group past the width", invalidGroup, kTime | EVT3Decoder::kRowWordSeen},
    };
    for (const auto& c : cases) {
        EVT3Decoder decoder(1280, 720);
        WordStream words = c.words;
        decoder.decode(words.bytes());
        EXPECT_EQ(decoder.getStateFlags(), c.flags) << c.what;
    }
}

// A stream through every state a resume must restore: events before any row
// or time word, open and closed rows, a row beyond the height, valid and
// invalid vector bases, time words and a trigger.
WordStream mixedStream() {
    WordStream s{x(3), y(5), x(10), vectorBase(64, 1)};
    s.add(vector32(0x80001F0F));
    s.add({timeLow(7), x(11), timeHigh(1), timeLow(2), x(12), word(Evt3Raw::EVT_ADDR_Y_CLOSE, 5), x(13), y(800),
           x(14), y(7), vectorBase(1260)});
    s.add(vector32(0xFF));
    s.add(vector32(0xFF));
    s.add({x(15), vectorBase(32, 0)});
    s.add(vector32(0xF0F0F0F0));
    s.add({trigger(1, 2), timeHigh(3), x(16), y(8)});
    s.add(vector32(0x1));
    s.add({timeLow(9), x(17)});
    return s;
}

TEST(Evt3DecoderState, ResumingFromASavedStateGivesTheRestOfTheStream) {
    WordStream stream = mixedStream();
    DecodedStream whole;
    {
        EVT3Decoder decoder(1280, 720);
        whole.attach(decoder);
        decoder.decode(stream.bytes());
    }
    ASSERT_EQ(whole.events.size(), 33u);

    const std::vector<uint8_t>& bytes = stream.bytes();
    const size_t words = bytes.size() / 2;
    for (size_t cut = 0; cut <= words; ++cut) {
        SCOPED_TRACE("cut after word " + std::to_string(cut));
        // Cuts inside a vector group are not places to resume at.
        if (cut > 0 && cut < words) {
            const unsigned type = bytes[2 * cut + 1] >> 4;
            const unsigned before = bytes[2 * cut - 1] >> 4;
            if (type == Evt3Raw::VECT_12 && before == Evt3Raw::VECT_12) continue;
            if (type == Evt3Raw::VECT_8) continue;
        }
        EVT3Decoder first(1280, 720);
        DecodedStream head;
        head.attach(first);
        std::vector<uint8_t> headBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(2 * cut));
        first.decode(headBytes);
        // The time base is 0 until a time word and known from the first
        // time-high on in this stream; in between it holds only low bits.
        uint64_t timeBase = first.getLastTimestamp();
        if (timeBase == 0 && (first.getStateFlags() & EVT3Decoder::kTimeLowSeen)) timeBase = 7;

        EVT3Decoder resumed(1280, 720);
        DecodedStream tail;
        tail.attach(resumed);
        // Leave stale state in the decoder that the restore must replace.
        WordStream stale{timeHigh(0x7FF), timeLow(1), y(700), vectorBase(1200)};
        resumed.decode(stale.bytes());
        tail.events.clear();
        resumed.setDecodeStatus(first.getDecodeStatus());
        resumed.setStateFlags(first.getStateFlags());
        resumed.setLastTimestamp(timeBase);
        std::vector<uint8_t> tailBytes(bytes.begin() + static_cast<std::ptrdiff_t>(2 * cut), bytes.end());
        resumed.decode(tailBytes);

        std::vector<Event2D> joined = head.events;
        joined.insert(joined.end(), tail.events.begin(), tail.events.end());
        EXPECT_TRUE(test::sameSequence(whole.events, joined));
        EXPECT_EQ(resumed.getStateFlags(), [&] {
            EVT3Decoder reference(1280, 720);
            std::vector<uint8_t> all = bytes;
            reference.decode(all);
            return reference.getStateFlags();
        }());
    }
}

}  // namespace
}  // namespace vantrel
