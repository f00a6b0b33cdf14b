// The sensor model as a whole: a busy rotating disc streams the word mix of a
// real sensor's recording, the decoder gives back exactly the model's events,
// and runs repeat exactly however they are cut.

#include "sensor_model/sensor_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "evt3_encoder/word_mix.h"
#include "support/evt3_stream_recorder.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel::emulator {
namespace {

// The scene and the model take the same seed, so a stream is fixed by seed and duration.
ModelStream busyDiscStream(uint64_t seed, uint64_t durationUs) {
    SensorModelOptions options;
    options.seed = seed;
    SensorModel model(makeBusyRotatingDisc(options.geometry, seed), options);
    return recordModelStream(model, durationUs);
}

TEST(SensorModel, ABusyRotatingDiscStreamsTheWordMixOfARealRecording) {
    const ModelStream stream = busyDiscStream(1, 30000);
    const WordMix mix = countWordMix(stream.bytes);
    // A real IMX636 recording of a moving scene, share of words per type.
    struct Share {
        const char* word;
        unsigned type;
        double percent;
    };
    const Share recording[] = {
        {"row", Evt3Raw::EVT_ADDR_Y, 19.3},      {"single pixel", Evt3Raw::EVT_ADDR_X, 63.9},
        {"vector base", Evt3Raw::VECT_BASE_X, 3.4}, {"12-bit mask", Evt3Raw::VECT_12, 6.9},
        {"8-bit mask", Evt3Raw::VECT_8, 3.4},       {"time low", Evt3Raw::EVT_TIME_LOW, 2.9},
        {"time high", Evt3Raw::EVT_TIME_HIGH, 0.2},
    };
    double covered = 0;
    for (const Share& share : recording) {
        SCOPED_TRACE(share.word);
        // share is a fraction, hence the factor 100: the 19.3 % of row words accepts shares from
        // 0.153 to 0.233.
        EXPECT_NEAR(100 * mix.share(share.type), share.percent, 4.0);
        covered += mix.share(share.type);
    }
    // The seven word types together must make up the whole stream.
    EXPECT_GT(covered, 0.999);  // nothing else in the stream
    // About 35 words per time low, and a few single-pixel words per row.
    EXPECT_NEAR(static_cast<double>(mix.total) / mix.words[Evt3Raw::EVT_TIME_LOW], 35, 5);
    EXPECT_NEAR(static_cast<double>(mix.words[Evt3Raw::EVT_ADDR_X]) / mix.words[Evt3Raw::EVT_ADDR_Y], 3.3, 0.4);
    // At 2 bytes a word, 2.81 bytes per event is about 1.4 words per event, since each mask
    // carries several events.
    EXPECT_NEAR(static_cast<double>(stream.bytes.size()) / stream.events.size(), 2.81, 0.4);
}

TEST(SensorModel, TheDecoderGivesBackExactlyTheModelsEvents) {
    const ModelStream stream = busyDiscStream(2, 15000);
    ASSERT_GT(stream.events.size(), 100000u);
    for (uint64_t seed : {1, 2}) {
        SCOPED_TRACE(seed);
        EVT3Decoder decoder(1280, 720);
        test::DecodedStream decoded;
        decoded.attach(decoder);
        // Two chunkings drawn from different seeds must decode alike, so the result cannot depend
        // on where the chunks cut the bytes.
        test::decodeInChunks(decoder, stream.bytes, randomChunks(stream.bytes.size(), 4096, seed));
        EXPECT_TRUE(test::sameSequence(stream.events, decoded.events));
    }
}

TEST(SensorModel, RunsRepeatFromTheSeedHoweverTheyAreCut) {
    auto run = [](uint64_t seed, std::vector<uint64_t> windows) {
        SensorModelOptions options;
        options.seed = seed;
        // The fourth argument is the event rate asked of the scene, as in the rate test below.
        SensorModel model(makeScene("rotating-disc", options.geometry, seed, 3e6), options);
        std::vector<Event2D> events;
        uint64_t t = 0;
        for (uint64_t window : windows) {
            const size_t before = events.size();
            // run takes an absolute end time, so each window must give only events in [t, t +
            // window).
            model.run(t + window, events);
            for (size_t i = before; i < events.size(); ++i) {
                EXPECT_GE(events[i].t, t);
                EXPECT_LT(events[i].t, t + window);
            }
            t += window;
        }
        return events;
    };
    const auto once = run(4, {40000});
    ASSERT_GT(once.size(), 50000u);
    EXPECT_TRUE(test::sameSequence(once, run(4, {10000, 10000, 10000, 10000})));
    // The cuts add up to 40000 and include a 1 us window, which must neither lose nor repeat
    // events.
    EXPECT_TRUE(test::sameSequence(once, run(4, {333, 7000, 1, 12666, 20000})));
    const auto otherSeed = run(5, {40000});
    // Another seed must differ either in count or in some event.
    EXPECT_FALSE(otherSeed.size() == once.size() &&
                 std::equal(once.begin(), once.end(), otherSeed.begin(), [](const Event2D& a, const Event2D& b) {
                     return test::same(a, b);
                 }));
}

TEST(SensorModel, TheLampFiresOnAndOffEventsInTurnAt100Hertz) {
    SensorModelOptions options;
    // With no noise, every event comes from the lamp.
    options.pixels.noiseRate = 0;
    SensorModel model(makeScene("flicker", options.geometry, 1), options);
    std::vector<Event2D> events;
    model.run(100000, events);
    ASSERT_GT(events.size(), 10000u);
    // Brightening in the second half of each 10 ms period, dimming in the first.
    size_t agreeing = 0;
    for (const Event2D& e : events) {
        // The lamp is brightest at the start of each period and dimmest half-way, so it brightens
        // from 5000 to 10000 us of each period.
        const bool brightening = (e.t % 10000) >= 5000;
        agreeing += (e.p == 1) == brightening ? 1 : 0;
    }
    // The 5 % allowance leaves room for events fired near the turning points.
    EXPECT_GT(static_cast<double>(agreeing) / events.size(), 0.95);
}

TEST(SensorModel, TheEventRateOfANamedSceneFollowsWhatWasAskedFor) {
    for (const char* name : {"rotating-disc", "moving-text"}) {
        for (double rate : {5e5, 2e6}) {
            SCOPED_TRACE(std::string(name) + " at " + std::to_string(rate));
            SensorModelOptions options;
            SensorModel model(makeScene(name, options.geometry, 1, rate), options);
            std::vector<Event2D> events;
            model.run(200000, events);
            // At 5e5 events per second, 200 ms should give 1e5 events, accepted from 65000 to
            // 135000.
            EXPECT_NEAR(static_cast<double>(events.size()) / 0.2, rate, 0.35 * rate);
        }
    }
}

}  // namespace
}  // namespace vantrel::emulator
