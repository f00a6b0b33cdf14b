/*
 * Tests the EVT3 encoder by decoding its output bytes into 16-bit words and comparing them with
 * word lists built from the stream recorder's helpers. Each test builds a fresh encoder, drives it
 * through encode, advanceTime, encodeOther or encodeTrigger, and then inspects bytes() and
 * eventCount(). Along with exact word output, the tests cover time-high stepping over long gaps,
 * rejection of out-of-range input, and the byte chunk lists used to split a stream.
 */
#include "evt3_encoder/evt3_encoder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

#include "support/evt3_stream_recorder.h"

namespace vantrel {
namespace {

using namespace test::evt3;
using emulator::Evt3Encoder;
using emulator::Evt3EncoderOptions;

// Reads the bytes as little-endian pairs, so {0x45, 0x23} gives 0x2345. An odd trailing byte is
// dropped because the loop needs both bytes of a pair.
std::vector<uint16_t> wordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> words;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        words.push_back(static_cast<uint16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return words;
}

// Flattens the parts in order, so expected lists can mix single words with multi-word vector32
// groups.
std::vector<uint16_t> concat(std::initializer_list<std::vector<uint16_t>> parts) {
    std::vector<uint16_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The encoder writes what a camera would: time, row and base words only when
// they change, and vector groups only where they save words.
TEST(Evt3Encoder, WritesOnlyTheWordsThatChangeTheDecoderState) {
    struct Case {
        const char* name;
        std::vector<Event2D> events;
        std::vector<uint16_t> words;
    };
    // Time 0x12345 splits into time-high 0x012 and time-low 0x345. At the right edge, 1279 - 31 =
    // 1248 is the base, and column 1270 becomes bit 22 of the mask.
    const Case cases[] = {
        {"one row at one time",
         {{0x12345, 10, 3, 1}, {0x12345, 12, 3, 0}},
         {timeHigh(0x012), timeLow(0x345), y(3), x(10, 1), x(12, 0)}},
        {"next microsecond, same row",
         {{5, 1, 2, 1}, {6, 1, 2, 1}},
         {timeHigh(0), timeLow(5), y(2), x(1), timeLow(6), x(1)}},
        {"next time-high period",
         {{0xFFF, 1, 2, 1}, {0x1000, 1, 2, 1}},
         {timeHigh(0), timeLow(0xFFF), y(2), x(1), timeHigh(1), x(1)}},
        {"four pixels of a window stay single words",
         {{0, 100, 1, 1}, {0, 101, 1, 1}, {0, 110, 1, 1}, {0, 131, 1, 1}},
         {timeHigh(0), timeLow(0), y(1), x(100), x(101), x(110), x(131)}},
        {"five pixels of a window make a vector group",
         {{0, 100, 1, 1}, {0, 101, 1, 1}, {0, 110, 1, 1}, {0, 120, 1, 1}, {0, 131, 1, 1}},
         concat({{timeHigh(0), timeLow(0), y(1), vectorBase(100, 1)},
                 vector32((1u << 0) | (1u << 1) | (1u << 10) | (1u << 20) | (1u << 31))})},
        {"the next window continues without a base word",
         {{0, 0, 1, 0},
          {0, 1, 1, 0},
          {0, 2, 1, 0},
          {0, 3, 1, 0},
          {0, 4, 1, 0},
          {0, 32, 1, 0},
          {0, 33, 1, 0},
          {0, 34, 1, 0},
          {0, 35, 1, 0}},
         concat({{timeHigh(0), timeLow(0), y(1), vectorBase(0, 0)}, vector32(0x1F), vector32(0xF)})},
        {"the window at the right edge starts 32 columns before it",
         {{0, 1270, 1, 1}, {0, 1271, 1, 1}, {0, 1272, 1, 1}, {0, 1273, 1, 1}, {0, 1279, 1, 1}},
         concat({{timeHigh(0), timeLow(0), y(1), vectorBase(1248, 1)},
                 vector32((1u << 22) | (1u << 23) | (1u << 24) | (1u << 25) | (1u << 31))})},
        {"a polarity change ends a group",
         {{0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {0, 3, 1, 1}, {0, 4, 1, 1}, {0, 5, 1, 0}},
         concat({{timeHigh(0), timeLow(0), y(1), vectorBase(0, 1)}, vector32(0x1F), {x(5, 0)}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new encoder per case ensures that no time, row or base state carries over between
        // cases.
        Evt3Encoder encoder;
        encoder.encode(c.events);
        EXPECT_EQ(wordsOf(encoder.bytes()), c.words);
        EXPECT_EQ(encoder.eventCount(), c.events.size());
    }
}

TEST(Evt3Encoder, LongGapsAreCrossedInStepsTheDecoderFollows) {
    struct Case {
        uint16_t maxStep;
        uint64_t gapUs;
        size_t timeHighWords;
    };
    // The expected counts follow ceil(gap / (4096 * maxStep)). For example, 60000000 / (4096 *
    // 244) is about 60.03, which needs 61 words, and 4096 * 245 just exceeds one step of 244.
    for (const Case& c : {Case{244, 4096 * 244, 1}, Case{244, 4096 * 245, 2}, Case{244, 60000000, 61},
                          Case{2047, 4096 * 2047, 1}, Case{2047, 4096 * 2048, 2}}) {
        Evt3EncoderOptions options;
        options.maxTimeHighStep = c.maxStep;
        // The time base matches the first advanceTime, so the measured gap starts from a known
        // state.
        options.initialTimeBase = 0x5000000;
        Evt3Encoder encoder(options);
        encoder.advanceTime(0x5000000);
        const size_t before = encoder.bytes().size();
        encoder.advanceTime(0x5000000 + c.gapUs);
        size_t highs = 0;
        // A word whose top four bits equal the time-high tag counts as a time-high word.
        // Subtracting one leaves only the words written to cross the gap.
        for (uint16_t w : wordsOf(encoder.bytes())) highs += (w >> 12) == Evt3Raw::EVT_TIME_HIGH ? 1 : 0;
        EXPECT_EQ(highs - 1, c.timeHighWords) << "step " << c.maxStep << ", gap " << c.gapUs;
        EXPECT_GT(encoder.bytes().size(), before);
    }
}

TEST(Evt3Encoder, OtherRecordsCarryTheirValueInContinuationWords) {
    Evt3Encoder encoder;
    // The 48-bit value is emitted in 12-bit continuation words starting from the lowest bits: ABC,
    // 789, 456, 123. The expected list gives type 0x001 no continuation words.
    encoder.encodeOther(0x016, 0x123456789ABCull);
    encoder.encodeOther(0x001, 99);
    EXPECT_EQ(
        wordsOf(encoder.bytes()),
        (std::vector<uint16_t>{other(0x016), word(Evt3Raw::CONTINUED_12, 0xABC), word(Evt3Raw::CONTINUED_12, 0x789),
                               word(Evt3Raw::CONTINUED_12, 0x456), word(Evt3Raw::CONTINUED_12, 0x123), other(0x001)}));
}

TEST(Evt3Encoder, RefusesWhatTheStreamCannotCarry) {
    Evt3EncoderOptions small;
    small.width = 640;
    small.height = 480;
    auto encodeOne = [&](Event2D e) {
        Evt3Encoder encoder(small);
        encoder.encode(&e, &e + 1);
    };
    // Coordinates equal to width or height are already out of range, and polarity must be 0 or 1.
    // The following line shows that 639, 479 and 1 are accepted.
    EXPECT_THROW(encodeOne({0, 640, 0, 0}), std::invalid_argument);
    EXPECT_THROW(encodeOne({0, 0, 480, 0}), std::invalid_argument);
    EXPECT_THROW(encodeOne({0, 0, 0, 2}), std::invalid_argument);
    EXPECT_NO_THROW(encodeOne({0, 639, 479, 1}));

    Evt3Encoder encoder;
    encoder.advanceTime(100);
    // After time has advanced to 100, a trigger stamped 99 is rejected.
    EXPECT_THROW(encoder.encodeTrigger(EventTriggerIn{1, 99, 0}), std::invalid_argument);
    EXPECT_THROW(encoder.encodeTrigger(EventTriggerIn{1, 100, 16}), std::invalid_argument);
    EXPECT_THROW(Evt3Encoder(Evt3EncoderOptions{1280, 720, true, 2048, 0}), std::invalid_argument);
}

TEST(Evt3Encoder, ChunkListsCoverTheStreamInWholeWords) {
    struct Case {
        std::vector<size_t> sizes;
        size_t total;
        size_t maxChunk;
    };
    const Case cases[] = {
        {emulator::evenChunks(1001, 100), 1000, 100},
        {emulator::evenChunks(10, 3), 10, 2},
        {emulator::randomChunks(5000, 37, 1), 5000, 36},
        {emulator::randomChunks(5001, 2, 2), 5000, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::accumulate(c.sizes.begin(), c.sizes.end(), size_t{0}), c.total);
        for (size_t size : c.sizes) {
            EXPECT_EQ(size % 2, 0u);
            EXPECT_GT(size, 0u);
            EXPECT_LE(size, c.maxChunk);
        }
    }
    // Different seeds are expected to give different random chunk lists.
    EXPECT_NE(emulator::randomChunks(5000, 64, 1), emulator::randomChunks(5000, 64, 2));
}

}  // namespace
}  // namespace vantrel
