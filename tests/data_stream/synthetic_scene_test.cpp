/*
 * Tests the synthetic scene generator and the raw body writer built on it. For every scene kind,
 * events must be time-ordered, lie inside the half-open window and the sensor, and come with
 * triggers only for TriggerEdges. Generation depends only on the options and the window, so
 * cutting a span into pieces gives the same sequence as one call, while a different seed changes
 * it. Further tests pin trigger timing, the encoded size and vector share of three scenes, the
 * written body decoding back to the scene, and scene kind names parsing back.
 */
#include "evt3_encoder/synthetic_scene.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "support/evt3_stream_recorder.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

using emulator::SceneKind;
using emulator::SceneOptions;
using emulator::SyntheticScene;

// The loops below run over all five kinds.
const SceneKind kAllKinds[] = {SceneKind::MovingEdge, SceneKind::Noise, SceneKind::Flicker, SceneKind::TriggerEdges,
                               SceneKind::RealisticMix};

struct Window {
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
};

// scene.generate fills the given vectors; the window-cutting test passes the same vectors to
// several calls and expects one continuous sequence, so the calls append.
Window generate(const SyntheticScene& scene, uint64_t begin, uint64_t end) {
    Window w;
    scene.generate(begin, end, w.events, w.triggers);
    return w;
}

TEST(SyntheticScene, EveryKindGivesTimeOrderedEventsInsideTheWindowAndTheSensor) {
    for (SceneKind kind : kAllKinds) {
        SCOPED_TRACE(emulator::sceneKindName(kind));
        SceneOptions options;
        options.kind = kind;
        options.width = 640;
        options.height = 480;
        options.eventRate = 2e6;
        const SyntheticScene scene(options);
        // The window is [1500, 41500), which is why the check below uses t < 41500.
        const Window w = generate(scene, 1500, 41500);
        // 2 Mev/s over 40 ms: about 80000 events.
        EXPECT_GT(w.events.size(), 60000u);
        EXPECT_LT(w.events.size(), 100000u);
        for (size_t i = 0; i < w.events.size(); ++i) {
            const Event2D& e = w.events[i];
            // Polarity must be 0 or 1, and x and y must lie inside 640 by 480.
            ASSERT_TRUE(e.t >= 1500 && e.t < 41500 && e.x < 640 && e.y < 480 && e.p <= 1) << test::describe(e);
            if (i > 0) {
                ASSERT_LE(w.events[i - 1].t, e.t);
            }
        }
        // Triggers appear exactly when the kind is TriggerEdges, and for no other kind.
        EXPECT_EQ(w.triggers.empty(), kind != SceneKind::TriggerEdges);
    }
}

TEST(SyntheticScene, WindowsDoNotDependOnHowEarlierWindowsWereCut) {
    for (SceneKind kind : kAllKinds) {
        SCOPED_TRACE(emulator::sceneKindName(kind));
        // Seed 42 here and 43 below are the only difference between the two scenes.
        const SyntheticScene scene(SceneOptions{kind, 42, 1280, 720, 0, 700});
        const Window whole = generate(scene, 0, 30000);
        Window pieces;
        // The cuts make windows of 1, 998, 1, 11345, 7655 and 10000 units, so some pieces are a
        // single unit wide. i shares the uint64_t type of the cuts.
        for (uint64_t cuts[] = {0, 1, 999, 1000, 12345, 20000, 30000}, i = 0; i + 1 < std::size(cuts); ++i) {
            scene.generate(cuts[i], cuts[i + 1], pieces.events, pieces.triggers);
        }
        EXPECT_TRUE(test::sameSequence(whole.events, pieces.events));
        EXPECT_TRUE(test::sameSequence(whole.triggers, pieces.triggers));

        const Window otherSeed = generate(SyntheticScene(SceneOptions{kind, 43, 1280, 720, 0, 700}), 0, 30000);
        // The seed must change the output, so the equality above is not trivially true.
        EXPECT_FALSE(test::sameSequence(whole.events, otherSeed.events)) << "the seed changes the scene";
    }
}

TEST(SyntheticScene, TriggerEdgesAlternateEveryHalfPeriod) {
    // Period 1000 gives an edge every 500. The window starts at 250, so no edge at 0, and ends at
    // 3001, so the edge at 3000 is included. The first field alternates from 0, the second steps
    // by 500, and the third stays 0.
    const SyntheticScene scene(SceneOptions{SceneKind::TriggerEdges, 1, 1280, 720, 0, 1000});
    const Window w = generate(scene, 250, 3001);
    const std::vector<EventTriggerIn> expected = {{0, 500, 0},  {1, 1000, 0}, {0, 1500, 0},
                                                  {1, 2000, 0}, {0, 2500, 0}, {1, 3000, 0}};
    EXPECT_TRUE(test::sameSequence(expected, w.triggers));
}

// The benchmarks quote these scenes as a dense vector stream and a realistic
// mix; their shape is what makes those figures meaningful.
TEST(SyntheticScene, EncodedScenesHaveTheirIntendedShape) {
    // Bounds on the encoded bytes per event and on the share of events the encoder carries in
    // vector words.
    struct Case {
        SceneKind kind;
        double minBytesPerEvent, maxBytesPerEvent;
        double minVectorShare, maxVectorShare;
    };
    // MovingEdge must stay under half a byte per event with at least 90% vectored, and Noise must
    // need 5 to 8 bytes with at most 1% vectored. RealisticMix lies between the two.
    for (const Case& c :
         {Case{SceneKind::MovingEdge, 0.0, 0.5, 0.9, 1.0}, Case{SceneKind::RealisticMix, 2.6, 3.0, 0.07, 0.15},
          Case{SceneKind::Noise, 5.0, 8.0, 0.0, 0.01}}) {
        SCOPED_TRACE(emulator::sceneKindName(c.kind));
        // Only the kind and the seed are given; the other options keep their defaults.
        const SyntheticScene scene(SceneOptions{c.kind, 7});
        const Window w = generate(scene, 0, 50000);
        emulator::Evt3Encoder encoder;
        encoder.encode(w.events, w.triggers);
        // The bytes include time and trigger words, so this is the whole stream's cost per event.
        const double bytesPerEvent = double(encoder.bytes().size()) / double(w.events.size());
        const double vectorShare = double(encoder.vectorEventCount()) / double(w.events.size());
        EXPECT_GE(bytesPerEvent, c.minBytesPerEvent);
        EXPECT_LE(bytesPerEvent, c.maxBytesPerEvent);
        EXPECT_GE(vectorShare, c.minVectorShare);
        EXPECT_LE(vectorShare, c.maxVectorShare);
    }
}

TEST(SyntheticScene, RawBodyDecodesToTheScene) {
    for (SceneKind kind : kAllKinds) {
        SCOPED_TRACE(emulator::sceneKindName(kind));
        const uint64_t begin = 123456789;  // past 2^24: the reader seeds the decoder with it
        const SyntheticScene scene(SceneOptions{kind, 5, 1280, 720, 3e6, 400});
        std::ostringstream body;
        // The body written for [begin, begin + 35000) is compared with a direct generate of the
        // same window. The stats' event, trigger and byte counts must match that window and the
        // written text.
        const emulator::SyntheticBodyStats stats = emulator::writeSyntheticRawBody(body, scene, begin, begin + 35000);
        const Window expected = generate(scene, begin, begin + 35000);
        EXPECT_EQ(stats.events, expected.events.size());
        EXPECT_EQ(stats.triggers, expected.triggers.size());
        EXPECT_EQ(stats.bytes, body.str().size());

        EVT3Decoder decoder(1280, 720);
        uint64_t start = begin;
        // The decoder is seeded as the reader does, then fed random chunks of up to 4096 bytes
        // with seed 3.
        decoder.setLastTimestamp(start);
        test::DecodedStream out;
        out.attach(decoder);
        const std::string text = body.str();
        std::vector<uint8_t> bytes(text.begin(), text.end());
        test::decodeInChunks(decoder, bytes, emulator::randomChunks(bytes.size(), 4096, 3));
        EXPECT_TRUE(test::sameSequence(expected.events, out.events));
        EXPECT_TRUE(test::sameSequence(expected.triggers, out.triggers));
        // The first timestamp equals begin exactly, not some later event time.
        EXPECT_EQ(decoder.getFirstTimestamp(), begin) << "the body opens with its time words";
    }
}

TEST(SyntheticScene, KindNamesParseBack) {
    for (SceneKind kind : kAllKinds) {
        // parsed starts at a kind other than the expected one, so a parse that left it unchanged
        // would fail the check below.
        SceneKind parsed = kind == SceneKind::Noise ? SceneKind::Flicker : SceneKind::Noise;
        EXPECT_TRUE(emulator::parseSceneKind(emulator::sceneKindName(kind), parsed));
        EXPECT_EQ(parsed, kind);
    }
    SceneKind untouched = SceneKind::Flicker;
    // A name that differs in case or spelling returns false and leaves the output as it was.
    EXPECT_FALSE(emulator::parseSceneKind("Moving-Edge", untouched));
    EXPECT_EQ(untouched, SceneKind::Flicker);
}

}  // namespace
}  // namespace vantrel
