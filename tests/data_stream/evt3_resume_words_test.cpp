// The words that let a stream cut anywhere be decoded on its own: a fresh
// decoder fed them and then the rest of the stream delivers exactly what the
// decoder that saw the whole stream delivers for that rest.

#include "hal/data_stream/evt3_resume_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/encoded_scene.h"
#include "support/evt3_stream_recorder.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

using namespace test::evt3;
using test::DecodedStream;
using test::sameSequence;
using test::WordStream;

constexpr uint16_t kWidth = 1280;
constexpr uint16_t kHeight = 720;

std::vector<uint8_t> slice(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                                bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

// Cuts `bytes` after `cutWord` words. The decoder that saw the head hands
// over its resume words; a fresh decoder, seeded as a reader seeds it from a
// recording's start timestamp, decodes them and the tail.
::testing::AssertionResult resumesExactly(const std::vector<uint8_t>& bytes, size_t cutWord) {
    EVT3Decoder whole(kWidth, kHeight);
    DecodedStream expected;
    std::vector<uint8_t> head = slice(bytes, 0, 2 * cutWord);
    whole.decode(head);
    expected.attach(whole);
    std::vector<uint8_t> tail = slice(bytes, 2 * cutWord, bytes.size());
    whole.decode(tail);

    std::vector<uint8_t> resumed;
    EVT3Decoder state(kWidth, kHeight);
    state.decode(head);
    appendEvt3ResumeWords(state, resumed);
    resumed.insert(resumed.end(), tail.begin(), tail.end());
    EVT3Decoder fresh(kWidth, kHeight);
    uint64_t start = state.getLastTimestamp();
    fresh.setLastTimestamp(start);
    DecodedStream actual;
    actual.attach(fresh);
    fresh.decode(resumed);

    if (auto events = sameSequence(expected.events, actual.events); !events) {
        return ::testing::AssertionFailure() << "cut after word " << cutWord << ": " << events.message();
    }
    if (auto triggers = sameSequence(expected.triggers, actual.triggers); !triggers) {
        return ::testing::AssertionFailure() << "cut after word " << cutWord << ": " << triggers.message();
    }
    if (fresh.getLastTimestamp() != whole.getLastTimestamp()) {
        return ::testing::AssertionFailure() << "cut after word " << cutWord << ": time base "
                                             << fresh.getLastTimestamp() << " instead of " << whole.getLastTimestamp();
    }
    return ::testing::AssertionSuccess();
}

// Rows opened and closed, single and vector events of both polarities, a
// vector base that runs off the sensor, counter records, triggers, time low
// before time high, and the 24-bit counter wrapping.
std::vector<uint8_t> handMadeStream() {
    WordStream words{timeLow(0x123), y(5), x(7), timeHigh(0xFFE), timeLow(0x010), y(9), x(100, 0), x(101)};
    words.add(vectorBase(64, 0)).add(vector32(0x80000001)).add(vector32(0x00F0F0F0));
    words.add({word(Evt3Raw::EVT_ADDR_Y_CLOSE, 12), x(3), y(kHeight + 4), x(4), y(700), trigger(1, 2)});
    words.add({other(0x014), word(Evt3Raw::CONTINUED_12, 1), word(Evt3Raw::CONTINUED_12, 2),
               word(Evt3Raw::CONTINUED_12, 3), word(Evt3Raw::CONTINUED_12, 4)});
    words.add({timeHigh(0x002), timeLow(0x345), x(640), vectorBase(1248, 1)});
    words.add(vector32(0xFFFFFFFF)).add(vector32(0x1));  // the second group starts past the sensor's edge
    words.add({trigger(0, 2), other(0x016), word(Evt3Raw::CONTINUED_12, 7)});
    words.add({word(Evt3Raw::CONTINUED_12, 8), word(Evt3Raw::CONTINUED_12, 9), word(Evt3Raw::CONTINUED_12, 10)});
    words.add({y(33), vectorBase(0, 1)}).add(vector32(0x0000FFFF)).add({x(1279), timeLow(0x346), x(2)});
    return words.bytes();
}

// A busy synthetic scene as the encoder writes it.
std::vector<uint8_t> sceneStream() {
    emulator::SceneOptions options;
    options.kind = emulator::SceneKind::RealisticMix;
    options.seed = 3;
    options.eventRate = 2e6;
    options.triggerPeriodUs = 500;
    return test::encodeScene(options, 0, 800).bytes;
}

TEST(Evt3ResumeWords, AStreamCutAfterAnyWordResumesExactly) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c : {Case{"hand-made words", handMadeStream()}, Case{"synthetic scene", sceneStream()}}) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.bytes.size(), 100u);
        for (size_t cut = 0; cut <= c.bytes.size() / 2; ++cut) {
            ASSERT_TRUE(resumesExactly(c.bytes, cut));
        }
    }
}

TEST(Evt3ResumeWords, AreTheWordsOfTheStateTheDecoderHolds) {
    struct Case {
        const char* what;
        WordStream seen;
        WordStream expected;
    };
    const std::vector<Case> cases = {
        {"nothing seen", {}, {}},
        {"time low only", {timeLow(0x055), x(3)}, {timeLow(0x055)}},
        {"time and an open row", {timeHigh(0x012), timeLow(0x034), y(9), x(1)}, {timeHigh(0x012), timeLow(0x034), y(9)}},
        {"a row out of the sensor", {timeHigh(1), timeLow(2), y(kHeight)}, {timeHigh(1), timeLow(2), y(kHeight)}},
        {"a row closed by a closing word", {y(9), word(Evt3Raw::EVT_ADDR_Y_CLOSE, 4)}, {}},
        {"a vector base moved on by a group", {y(1), vectorBase(32, 1), word(Evt3Raw::VECT_12, 1),
                                               word(Evt3Raw::VECT_12, 0), word(Evt3Raw::VECT_8, 0)},
         {y(1), vectorBase(64, 1)}},
        {"a vector group cut after its first word", {y(2), vectorBase(0, 0), word(Evt3Raw::VECT_12, 5)},
         {y(2), vectorBase(0, 0), word(Evt3Raw::VECT_12, 5)}},
        {"a counter record cut short", {other(0x014), word(Evt3Raw::CONTINUED_12, 1)},
         {other(0x014), word(Evt3Raw::CONTINUED_12, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EVT3Decoder decoder(kWidth, kHeight);
        WordStream seen = c.seen;
        decoder.decode(seen.bytes());
        std::vector<uint8_t> words;
        appendEvt3ResumeWords(decoder, words);
        WordStream expected = c.expected;
        EXPECT_EQ(words, expected.bytes());
    }
}

}  // namespace
}  // namespace vantrel
