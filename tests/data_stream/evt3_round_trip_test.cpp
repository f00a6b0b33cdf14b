// Encoding events and triggers and decoding the bytes, cut into chunks in many
// ways, gives back exactly what was encoded, in stream order.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "support/evt3_stream_recorder.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

using emulator::Evt3Encoder;
using emulator::Evt3EncoderOptions;

// A random stream and what decoding it must give.
struct Stream {
    std::vector<uint8_t> bytes;
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    std::string order;
    uint64_t vectorEvents = 0;
};

struct StreamShape {
    uint16_t width = 1280;
    uint16_t height = 720;
    uint64_t startTime = 0;
    uint16_t maxTimeHighStep = 244;
    size_t events = 20000;
};

// Builds a stream out of random segments: scattered pixels, short row bursts,
// dense runs that suit vector groups (some with repeated columns and mixed
// polarities), runs at the right edge, triggers, other records, and gaps of up
// to 40 s so that the 24-bit time counter wraps many times.
Stream randomStream(uint64_t seed, const StreamShape& shape) {
    std::mt19937_64 random(seed);
    auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random); };
    Evt3EncoderOptions options;
    options.width = shape.width;
    options.height = shape.height;
    options.initialTimeBase = shape.startTime;
    options.maxTimeHighStep = shape.maxTimeHighStep;
    Evt3Encoder encoder(options);

    Stream s;
    uint64_t t = shape.startTime + below(5000);
    std::vector<Event2D> pending;
    auto flush = [&] {
        encoder.encode(pending.data(), pending.data() + pending.size());
        pending.clear();
    };
    auto add = [&](uint64_t x, uint64_t y, uint64_t p) {
        const Event2D e{t, static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint8_t>(p)};
        pending.push_back(e);
        s.events.push_back(e);
        s.order.push_back('e');
    };

    while (s.events.size() < shape.events) {
        switch (below(10)) {
        case 0:
        case 1:
            for (uint64_t k = 1 + below(20); k > 0; --k) {
                t += below(4);
                add(below(shape.width), below(shape.height), below(2));
            }
            break;
        case 2:
        case 3: {
            const uint64_t y = below(shape.height);
            uint64_t x = below(shape.width);
            for (uint64_t k = 1 + below(6); k > 0 && x < shape.width; --k, x += 1 + below(4)) add(x, y, below(2));
            break;
        }
        case 4:
        case 5: {
            const uint64_t y = below(shape.height);
            const uint64_t p = below(2);
            const bool mixed = below(4) == 0;
            for (uint64_t x = below(shape.width), end = x + 32 + below(200); x < end && x < shape.width; ++x) {
                if (below(10) < 8) add(x, y, mixed && below(8) == 0 ? 1 - p : p);
                if (below(50) == 0) add(x, y, p);  // the same pixel twice
            }
            t += below(2);
            break;
        }
        case 6: {
            const uint64_t y = below(shape.height);
            for (uint64_t x = shape.width - 1 - below(std::min<uint64_t>(40, shape.width)); x < shape.width; ++x) {
                if (below(3) != 0) add(x, y, 1);
            }
            break;
        }
        case 7: {
            flush();
            const EventTriggerIn trigger{static_cast<uint16_t>(below(2)), t, static_cast<uint16_t>(below(16))};
            encoder.encodeTrigger(trigger);
            s.triggers.push_back(trigger);
            s.order.push_back('t');
            break;
        }
        case 8: {
            flush();
            const uint16_t subtypes[] = {0x014, 0x016, 0x000, 0x015, 0xFFF, static_cast<uint16_t>(below(4096))};
            encoder.encodeOther(subtypes[below(6)], random());
            break;
        }
        default:
            t += below(4) == 0 ? below(40000000) : below(3000);
            break;
        }
    }
    flush();
    s.bytes = encoder.takeBytes();
    s.vectorEvents = encoder.vectorEventCount();
    return s;
}

struct Chunking {
    const char* name;
    std::vector<size_t> (*sizes)(size_t totalBytes);
};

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
        EVT3Decoder decoder(shape.width, shape.height);
        uint64_t start = shape.startTime;
        decoder.setLastTimestamp(start);
        test::DecodedStream out;
        out.attach(decoder);
        const int delivered = test::decodeInChunks(decoder, s.bytes, chunking.sizes(s.bytes.size()));
        EXPECT_EQ(static_cast<size_t>(delivered), s.events.size());
        EXPECT_TRUE(test::sameSequence(s.events, out.events));
        EXPECT_TRUE(test::sameSequence(s.triggers, out.triggers));
        EXPECT_EQ(out.order, s.order);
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

TEST(Evt3RoundTrip, TakingBytesMidwayContinuesTheSameStream) {
    std::vector<Event2D> events;
    for (uint16_t i = 0; i < 200; ++i)
        events.push_back(Event2D{1000u + i / 10, static_cast<uint16_t>(i * 3), static_cast<uint16_t>(i % 7), 1});
    Evt3Encoder once;
    once.encode(events);
    Evt3Encoder inParts;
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
