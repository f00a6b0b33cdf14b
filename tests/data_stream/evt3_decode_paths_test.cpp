// Every implementation of the decoder's word loop that this processor runs
// gives exactly what the portable one gives: the same events in the same
// batches, the same triggers in the same places, the same counters, results
// and state, on well-formed streams, on the sensor model's streams and on
// damaged ones, however they are cut into chunks.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "hal/data_stream/evt3_decode_path.h"
#include "sensor_model/sensor_model.h"
#include "support/evt3_random_stream.h"
#include "support/evt3_stream_recorder.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

using evt3_detail::DecodePath;

// Everything a decoding leaves behind that a caller can see.
struct Outcome {
    // Filled by the decoder's callbacks: the events, the size of each batch, the triggers and the
    // order in which events and triggers arrived, all of which must match path for path.
    test::DecodedStream decoded;
    // What decode returned for each chunk, in chunk order, so a path that delivers the same events
    // through different calls still shows a difference.
    std::vector<int> returned;  // per chunk
    uint64_t countedBytes = 0;
    uint64_t countedEvents = 0;
    EVT3Decoder::EVT3DecoderStatus status{};
    uint16_t flags = 0;
    uint64_t lastTimestamp = 0;
    uint64_t firstTimestamp = 0;
};

// One stream plus the geometry to decode it with, 1280 x 720 unless the input says otherwise.
struct Input {
    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t width = 1280;
    uint16_t height = 720;
    // A state set before decoding, as a reader does when it seeks.
    bool presetState = false;
    EVT3Decoder::EVT3DecoderStatus status{};
    uint16_t flags = 0;
    uint64_t timeBase = 0;
};

// The path is chosen before the decoder is built and the choice is reset right after, so this
// decoder is built under the chosen path while later decoders get the default again; only
// supported paths are passed, so the choice must succeed.
Outcome decodeOn(DecodePath path, const Input& input, const std::vector<size_t>& chunks) {
    EXPECT_TRUE(evt3_detail::chooseDecodePath(path));
    EVT3Decoder decoder(input.width, input.height);
    evt3_detail::resetDecodePath();
    Outcome o;
    o.decoded.attach(decoder);
    DecodeCounters counters;
    // Attached before any decoding so that the bytes and events of every chunk are counted.
    decoder.counters = &counters;
    // Applied before the first chunk, replacing the fresh decoder's zero state the way a seek
    // would.
    if (input.presetState) {
        decoder.setDecodeStatus(input.status);
        decoder.setStateFlags(input.flags);
        uint64_t timeBase = input.timeBase;
        decoder.setLastTimestamp(timeBase);
    }
    size_t offset = 0;
    // Chunk sizes are taken in order from the start of the stream and must sum to no more than its
    // length; each chunk is copied into its own vector so one decode call sees exactly that slice.
    for (size_t size : chunks) {
        std::vector<uint8_t> chunk(input.bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                   input.bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
        o.returned.push_back(decoder.decode(chunk));
        offset += size;
    }
    o.countedBytes = counters.bytes.load();
    o.countedEvents = counters.events.load();
    o.status = decoder.getDecodeStatus();
    o.flags = decoder.getStateFlags();
    o.lastTimestamp = decoder.getLastTimestamp();
    o.firstTimestamp = decoder.getFirstTimestamp();
    return o;
}

// Non-fatal checks, so one comparison reports every field that differs, not just the first.
void expectSame(const Outcome& expected, const Outcome& actual) {
    EXPECT_TRUE(test::sameSequence(expected.decoded.events, actual.decoded.events));
    EXPECT_EQ(expected.decoded.batchSizes, actual.decoded.batchSizes);
    EXPECT_TRUE(test::sameSequence(expected.decoded.triggers, actual.decoded.triggers));
    EXPECT_EQ(expected.decoded.order, actual.decoded.order);
    EXPECT_EQ(expected.returned, actual.returned);
    EXPECT_EQ(expected.countedBytes, actual.countedBytes);
    EXPECT_EQ(expected.countedEvents, actual.countedEvents);
    EXPECT_EQ(expected.status, actual.status);
    EXPECT_EQ(expected.flags, actual.flags);
    EXPECT_EQ(expected.lastTimestamp, actual.lastTimestamp);
    EXPECT_EQ(expected.firstTimestamp, actual.firstTimestamp);
}

// Stores the word little-endian at word index `word`: 0xA123 becomes bytes 0x23 then 0xA1, so the
// type nibble is the high half of the second byte.
void putWord(std::vector<uint8_t>& bytes, size_t word, uint16_t value) {
    bytes[2 * word] = static_cast<uint8_t>(value & 0xFF);
    bytes[2 * word + 1] = static_cast<uint8_t>(value >> 8);
}

// Each word's type is drawn uniformly from the list, so a type listed twice comes twice as often;
// the low 12 bits are random.
std::vector<uint8_t> randomWords(size_t count, uint64_t seed, const std::vector<uint16_t>& types) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> bytes(2 * count);
    for (size_t i = 0; i < count; ++i) {
        const uint16_t type = types[random() % types.size()];
        putWord(bytes, i, static_cast<uint16_t>(type << 12 | (random() & 0xFFF)));
    }
    return bytes;
}

// Overwrites about one word in `every` with a random word.
std::vector<uint8_t> damaged(std::vector<uint8_t> bytes, size_t every, uint64_t seed) {
    // Works on its own copy of the bytes, so the busy disc stream stays intact for the other
    // inputs.
    std::mt19937_64 random(seed);
    // Starts within the first `every` words and steps by 1 to 2 * every words, about every + 0.5
    // on average; with every = 20 the steps run from 1 to 40. `every` must not be zero.
    for (size_t word = random() % every; word < bytes.size() / 2; word += 1 + random() % (2 * every)) {
        putWord(bytes, word, static_cast<uint16_t>(random()));
    }
    return bytes;
}

// Runs the sensor model on the scene with default options for durationUs and keeps only the
// encoded bytes.
std::vector<uint8_t> modelStream(std::unique_ptr<emulator::Scene> scene, uint64_t durationUs) {
    emulator::SensorModelOptions options;
    emulator::SensorModel model(std::move(scene), options);
    return emulator::recordModelStream(model, durationUs).bytes;
}

std::vector<Input> inputs() {
    std::vector<Input> all;
    for (uint64_t seed : {1, 2}) {
        all.push_back(Input{"random stream " + std::to_string(seed), test::randomStream(seed, test::StreamShape{}).bytes});
    }
    test::StreamShape small;
    small.width = 320;
    small.height = 240;
    small.events = 8000;
    all.push_back(Input{"random stream, 320 x 240", test::randomStream(3, small).bytes, 320, 240});
    test::StreamShape narrow = small;
    narrow.width = 20;
    narrow.height = 10;
    // Width 20 is less than the 32 columns a vector group spans, so no group in this stream fits a
    // row.
    all.push_back(Input{"random stream narrower than a group", test::randomStream(4, narrow).bytes, 20, 10});

    const emulator::SceneGeometry geometry;
    const std::vector<uint8_t> busy = modelStream(emulator::makeBusyRotatingDisc(geometry, 1), 6000);
    all.push_back(Input{"busy rotating disc", busy});
    all.push_back(Input{"slow rotating disc", modelStream(emulator::makeScene("rotating-disc", geometry, 2, 1e6), 60000)});
    all.push_back(Input{"moving text", modelStream(emulator::makeScene("moving-text", geometry, 3, 2e6), 30000)});
    all.push_back(Input{"busy disc, a word in 300 damaged", damaged(busy, 300, 5)});
    all.push_back(Input{"busy disc, a word in 20 damaged", damaged(busy, 20, 6)});
    // The same bytes at a smaller geometry, so rows at or past 480 and columns at or past 640 are
    // dropped instead of decoded.
    all.push_back(Input{"busy disc seen by a 640 x 480 decoder", busy, 640, 480});

    all.push_back(Input{"random words of every type", randomWords(60000, 7, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15})});
    // Only the types the fast loops take, so that they meet every odd mix of them.
    all.push_back(Input{"random fast-loop words", randomWords(60000, 8, {0, 2, 3, 4, 5, 6})});
    // Repeats weight the draw: type 2 gets four tenths of the words, types 0 and 4 two tenths
    // each, types 3 and 5 one tenth each.
    all.push_back(Input{"random rows, pixels and groups", randomWords(60000, 9, {0, 0, 2, 2, 2, 2, 3, 4, 4, 5})});

    // States a reader may set: a row at or past the height with the row word
    // seen (the row flag then follows the status, not the other way round),
    // and a base that no group fits.
    Input closed{"preset state, row past the height", busy};
    closed.presetState = true;
    closed.status[Evt3Raw::EVT_ADDR_Y] = 900;
    closed.flags = EVT3Decoder::kRowWordSeen | EVT3Decoder::kTimeHighSeen | EVT3Decoder::kTimeLowSeen;
    closed.timeBase = 5000;
    all.push_back(closed);
    Input base{"preset state, base past every column", randomWords(30000, 10, {0, 2, 4, 4, 5, 6})};
    base.presetState = true;
    // Far beyond every column of a 1280-wide sensor, yet the flags mark the base valid, so every
    // path has to treat the groups that follow it alike.
    base.status[Evt3Raw::VECT_BASE_X] = 0xFFE0;
    base.status[Evt3Raw::EVT_ADDR_Y] = 7;
    base.flags = EVT3Decoder::kRowWordSeen | EVT3Decoder::kVectorBaseValid;
    all.push_back(base);
    return all;
}

// The supported list starts with the portable path and ends with the best one, which new decoders
// get until a choice is made and again after resetDecodePath.
TEST(Evt3DecodePaths, PortableComesFirstAndTheBestIsUsedByDefault) {
    const auto& paths = evt3_detail::supportedDecodePaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.front(), DecodePath::Portable);
    EXPECT_EQ(evt3_detail::bestDecodePath(), paths.back());
    EXPECT_EQ(evt3_detail::decodePathForNewDecoders(), paths.back());
    EXPECT_TRUE(evt3_detail::chooseDecodePath(DecodePath::Portable));
    EXPECT_EQ(evt3_detail::decodePathForNewDecoders(), DecodePath::Portable);
    evt3_detail::resetDecodePath();
    EXPECT_EQ(evt3_detail::decodePathForNewDecoders(), paths.back());
#if defined(__x86_64__) && defined(__GNUC__)
    // An x86-64 processor with these instructions gets its path.
    const bool sse42 = __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("popcnt");
    // Each accelerated path must be listed exactly once when the processor has its instructions
    // and not at all otherwise.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), DecodePath::Sse42), sse42 ? 1 : 0);
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    EXPECT_EQ(std::count(paths.begin(), paths.end(), DecodePath::Avx2), avx2 ? 1 : 0);
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("avx512bitalg") &&
                        __builtin_cpu_supports("popcnt");
    EXPECT_EQ(std::count(paths.begin(), paths.end(), DecodePath::Avx512), avx512 ? 1 : 0);
#endif
    for (DecodePath path : paths) std::printf("decode path on this processor: %s\n", evt3_detail::decodePathName(path));
}

TEST(Evt3DecodePaths, EveryPathGivesExactlyWhatThePortableOneGives) {
    // Damaged streams make the decoder warn about time; the outcome is what counts.
    Logger::Instance().setLogLevel(LOG_ERROR);
    // Each input is decoded under four cuttings, one whole chunk and three random ones; the
    // portable outcome is computed once per cutting and compared with every other supported path.
    for (const Input& input : inputs()) {
        SCOPED_TRACE(input.name);
        const size_t size = input.bytes.size();
        const std::vector<std::vector<size_t>> chunkings = {
            {size},
            emulator::randomChunks(size, 12, 21),
            emulator::randomChunks(size, 300, 22),
            emulator::randomChunks(size, 70000, 23),
        };
        for (size_t c = 0; c < chunkings.size(); ++c) {
            SCOPED_TRACE("chunking " + std::to_string(c));
            const Outcome portable = decodeOn(DecodePath::Portable, input, chunkings[c]);
            for (DecodePath path : evt3_detail::supportedDecodePaths()) {
                if (path == DecodePath::Portable) continue;
                SCOPED_TRACE(evt3_detail::decodePathName(path));
                expectSame(portable, decodeOn(path, input, chunkings[c]));
            }
        }
    }
    // Puts the level back to info once every input is done.
    Logger::Instance().setLogLevel(LOG_INFO);
}

}  // namespace
}  // namespace vantrel
