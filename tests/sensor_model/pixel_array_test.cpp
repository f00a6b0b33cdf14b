// The pixels of the sensor model: events per threshold step, their timing,
// the refractory period, the threshold mismatch and the background activity.

#include "sensor_model/pixel_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantrel::emulator {
namespace {

// A tiny sensor whose every pixel the tests set by hand.
struct Bench {
    explicit Bench(PixelModelOptions options, uint16_t width = 4, uint16_t height = 2, uint64_t seed = 1)
        : pixels(width, height, options, seed) {
        image.resize(width, height);
        std::fill(image.pixels.begin(), image.pixels.end(), uint16_t{1000});
        pixels.start(image, 0);
    }
    // Sets pixel (0, 0) and steps over [t0, t1).
    std::vector<PixelEvent> step(uint16_t value, double t0, double t1) {
        image.at(0, 0) = value;
        std::vector<PixelEvent> out;
        pixels.step(image, {PixelSpan{0, 0, 1}}, t0, t1, out);
        return out;
    }
    IntensityImage image;
    PixelArray pixels;
};

PixelModelOptions exact() {
    PixelModelOptions options;
    options.thresholdMismatch = 0;
    options.noiseRate = 0;
    options.refractoryUs = 0;
    options.darkLevel = 1e-3;  // the logarithm of the value itself
    return options;
}

TEST(PixelArray, FiresOneEventPerThresholdStepWithThePolarityOfTheChange) {
    struct Case {
        const char* name;
        uint16_t to;
        size_t events;
        uint8_t polarity;
    };
    // From 1000, thresholds of 0.25: e^0.25 = 1.284.
    const Case cases[] = {
        {"below one step", 1200, 0, 0},  {"one step up", 1300, 1, 1},      {"three steps up", 2200, 3, 1},
        {"one step down", 770, 1, 0},    {"four steps down", 360, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(exact());
        const auto events = bench.step(c.to, 0, 1000);
        ASSERT_EQ(events.size(), c.events);
        for (const PixelEvent& e : events) {
            EXPECT_EQ(e.p, c.polarity);
            EXPECT_EQ(e.x, 0);
            EXPECT_EQ(e.y, 0);
        }
    }
}

TEST(PixelArray, PlacesEachEventWhereTheLinearRampCrossesItsLevel) {
    Bench bench(exact());
    // From log(1000) to log(2800), 1.03 up over 1000 us: level k (k * 0.25
    // up) is crossed k * 0.25 / 1.03 of the way.
    const auto events = bench.step(2800, 1000, 2000);
    ASSERT_EQ(events.size(), 4u);
    const double rise = std::log(2.8);
    for (size_t k = 0; k < events.size(); ++k) EXPECT_NEAR(events[k].t, 1000 + 1000 * 0.25 * (k + 1) / rise, 0.5) << k;
}

TEST(PixelArray, RefractoryPeriodSpacesEventsAndCarriesWhatIsOwed) {
    PixelModelOptions options = exact();
    options.refractoryUs = 300;
    Bench bench(options);
    // Four levels crossed within 100 us: one event then, the rest owed and
    // fired 300 us apart in the following step.
    const double first = 100 * 0.25 / std::log(2.8);
    auto events = bench.step(2800, 0, 100);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NEAR(events[0].t, first, 0.5);
    auto later = bench.step(2800, 100, 1000);
    ASSERT_EQ(later.size(), 3u);
    for (size_t k = 0; k < later.size(); ++k) EXPECT_NEAR(later[k].t, events[0].t + 300.0 * (k + 1), 1e-6) << k;
}

TEST(PixelArray, ThresholdsSpreadAsTheMismatchSays) {
    PixelModelOptions options;
    options.thresholdMismatch = 0.05;
    const uint16_t width = 200;
    const uint16_t height = 100;
    PixelArray pixels(width, height, options, 7);
    double sum = 0;
    double squares = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double relative = pixels.onThresholdAt(x, y) / options.onThreshold - 1;
            sum += relative;
            squares += relative * relative;
        }
    }
    const double n = double{width} * height;
    EXPECT_NEAR(sum / n, 0.0, 0.002);
    EXPECT_NEAR(std::sqrt(squares / n), 0.05, 0.003);
    // Another seed, other thresholds; the same seed, the same ones.
    PixelArray same(width, height, options, 7);
    PixelArray other(width, height, options, 8);
    EXPECT_EQ(same.offThresholdAt(17, 3), pixels.offThresholdAt(17, 3));
    EXPECT_NE(other.offThresholdAt(17, 3), pixels.offThresholdAt(17, 3));
}

TEST(PixelArray, BackgroundActivityFiresAtItsRateAnywhereWithBothPolarities) {
    struct Case {
        double rate;
        bool any;
    };
    for (const Case c : {Case{0.0, false}, Case{0.5, true}}) {
        SCOPED_TRACE(c.rate);
        PixelModelOptions options;
        options.noiseRate = c.rate;
        Bench bench(options, 320, 240, 3);
        std::vector<PixelEvent> events;
        // Nothing moves: only background activity fires. 10 s in 1 ms steps.
        for (int step = 0; step < 10000; ++step) bench.pixels.step(bench.image, {}, step * 1000.0, (step + 1) * 1000.0, events);
        const double expected = c.rate * 320 * 240 * 10;
        if (!c.any) {
            EXPECT_TRUE(events.empty());
            continue;
        }
        EXPECT_NEAR(static_cast<double>(events.size()), expected, 0.05 * expected);
        const auto on = std::count_if(events.begin(), events.end(), [](const PixelEvent& e) { return e.p == 1; });
        EXPECT_NEAR(static_cast<double>(on) / events.size(), 0.5, 0.02);
        const auto right = std::count_if(events.begin(), events.end(), [](const PixelEvent& e) { return e.x >= 160; });
        EXPECT_NEAR(static_cast<double>(right) / events.size(), 0.5, 0.02);
    }
}

}  // namespace
}  // namespace vantrel::emulator
