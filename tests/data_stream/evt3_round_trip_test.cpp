// Encoding events and triggers and decoding the bytes, cut into chunks in many
// ways, gives back exactly what was encoded, in stream order.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "support/evt3_random_stream.h"
#include "support/evt3_stream_recorder.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

using emulator::Evt3Encoder;
using emulator::Evt3EncoderOptions;

using test::randomStream;
using test::Stream;
using test::StreamShape;

// A named way to cut a byte count into chunk lengths, which are fed to the decoder one after
// another.
struct Chunking {
    const char* name;
    std::vector<size_t> (*sizes)(size_t totalBytes);
};

// Every stream is decoded under each cut. The random cuts use fixed seeds 11, 12 and 13 so a
// failure repeats. "word by word" uses 2-byte chunks, one EVT3 word each.
const Chunking kChunkings[] = {
    {"whole", [](size_t n) { return std::vector<size_t>{n}; }},
    {"word by word", [](size_t n) { return emulator::evenChunks(n, 2); }},
    {"random up to 8 bytes", [](size_t n) { return emulator::randomChunks(n, 8, 11); }},
    {"random up to 100 bytes", [](size_t n) { return emulator::randomChunks(n, 100, 12); }},
    {"random up to 16 KiB", [](size_t n) { return emulator::randomChunks(n, 16384, 13); }},
    {"1 KiB", [](size_t n) { return emulator::evenChunks(n, 1024); }},
};

void expectRoundTrip(const Stream& s, const StreamShape& shape) {
    for (const Chunking& chunking : kChunkings) {
        SCOPED_TRACE(chunking.name);
        // Each chunking gets a fresh decoder, so no state carries over from the previous cut. It
        // is seeded with the start time the stream was built from, which matters for starts past
        // 2^24 such as the 64-bit case.
        EVT3Decoder decoder(shape.width, shape.height);
        uint64_t start = shape.startTime;
        decoder.setLastTimestamp(start);
        test::DecodedStream out;
        out.attach(decoder);
        // The decoder's returned count must equal the number of encoded events.
        const int delivered = test::decodeInChunks(decoder, s.bytes, chunking.sizes(s.bytes.size()));
        EXPECT_EQ(static_cast<size_t>(delivered), s.events.size());
        EXPECT_TRUE(test::sameSequence(s.events, out.events));
        EXPECT_TRUE(test::sameSequence(s.triggers, out.triggers));
        // order records how events and triggers interleave, so this checks stream order across the
        // two kinds, not just each list.
        EXPECT_EQ(out.order, s.order);
        // No callback batch may exceed 320 events. The ASSERT ends this chunking at the first
        // oversized batch.
        for (size_t batch : out.batchSizes) ASSERT_LE(batch, 320u);
    }
}

TEST(Evt3RoundTrip, RandomStreamsDecodeToExactlyTheEncodedItemsHoweverCut) {
    for (uint64_t seed : {1, 2, 3, 4}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const StreamShape shape;
        const Stream s = randomStream(seed, shape);
        // The stream really exercises what it is meant to.
        ASSERT_GT(s.vectorEvents, s.events.size() / 5);
        // 8 << 24 is 134217728, so the times run past the 24 bits carried by the time words
        // several times over.
        ASSERT_GT(s.events.back().t, uint64_t{8} << 24);
        ASSERT_FALSE(s.triggers.empty());
        expectRoundTrip(s, shape);
    }
}

TEST(Evt3RoundTrip, StreamShapesDecodeExactly) {
    struct Case {
        const char* name;
        StreamShape shape;
    };
    // Each shape is generated from seed 77 and must round-trip under every chunking.
    const Case cases[] = {
        {"64-bit timestamps", {1280, 720, (uint64_t{1} << 52) + 0xABCDEF, 244, 5000}},
        {"small sensor", {320, 240, 0, 244, 5000}},
        {"narrower than a vector group", {20, 10, 0, 244, 3000}},
        {"longest time-high steps", {1280, 720, 0xFFF000, 2047, 5000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Long steps make the decoder warn about jumps; the events stay exact.
        ::testing::internal::CaptureStderr();
        const Stream s = randomStream(77, c.shape);
        expectRoundTrip(s, c.shape);
        ::testing::internal::GetCapturedStderr();
    }
}

// Encoding in two calls, with takeBytes in between, must give the same bytes as one call. So the
// encoder keeps its time state across calls, and takeBytes hands over the buffer and leaves it
// empty.
TEST(Evt3RoundTrip, TakingBytesMidwayContinuesTheSameStream) {
    std::vector<Event2D> events;
    for (uint16_t i = 0; i < 200; ++i)
        events.push_back(Event2D{1000u + i / 10, static_cast<uint16_t>(i * 3), static_cast<uint16_t>(i % 7), 1});
    Evt3Encoder once;
    once.encode(events);
    Evt3Encoder inParts;
    // The split at 77 falls inside the run of events with t = 1007, so the second call starts
    // mid-timestamp.
    inParts.encode(events.data(), events.data() + 77);
    std::vector<uint8_t> bytes = inParts.takeBytes();
    EXPECT_TRUE(inParts.bytes().empty());
    inParts.encode(events.data() + 77, events.data() + events.size());
    const std::vector<uint8_t>& rest = inParts.bytes();
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    EXPECT_EQ(bytes, once.bytes());
}

}  // namespace
}  // namespace vantrel
