#pragma once

#include <cstdint>
#include <vector>

#include "evt3_encoder/seeded_random.h"
#include "sensor_model/scene.h"

namespace vantrel::emulator {

struct PixelModelOptions {
    // Change of log irradiance that fires an on or an off event.
    double onThreshold = 0.25;
    double offThreshold = 0.25;
    // Spread of each pixel's thresholds around those values (standard
    // deviation, relative); drawn once per pixel from the seed.
    double thresholdMismatch = 0.04;
    // After an event a pixel stays blind for this long.
    double refractoryUs = 50;
    // Background activity: events per pixel per second at random places and
    // times, either polarity.
    double noiseRate = 0.1;
    // Irradiance added before the logarithm, as a photodiode's dark current
    // does: very dark pixels are not infinitely sensitive.
    double darkLevel = 60;
};

// A pixel event as the pixel fires it, before the readout stamps it.
struct PixelEvent {
    double t;  // microseconds
    uint16_t x;
    uint16_t y;
    uint8_t p;
};

// The pixels of an event sensor: each remembers the log irradiance of its last
// event and fires when the present one has moved a threshold away from it, one
// event per threshold step; between two renders the log irradiance is taken
// to move linearly, which places each event in time within the step. A pixel
// that fired stays blind for the refractory period; an event it owes then
// fires when the period ends. Background activity fires at random and resets
// the pixel as any event does.
//
// Everything random comes from the seed, so a run repeats exactly.
// Not thread-safe: one owner.
class PixelArray {
public:
    PixelArray(uint16_t width, uint16_t height, const PixelModelOptions& options, uint64_t seed);

    // Takes the scene's first render as every pixel's starting point.
    void start(const IntensityImage& image, double timeUs);
    // The pixels of `changed` went from their previous value to the image's
    // over [t0, t1); appends their events and the background events of the
    // interval, in no particular order.
    void step(const IntensityImage& image, const std::vector<PixelSpan>& changed, double t0, double t1,
              std::vector<PixelEvent>& out);

    uint16_t width() const { return width_; }
    uint16_t height() const { return height_; }
    float onThresholdAt(uint32_t x, uint32_t y) const { return pixels_[size_t{y} * width_ + x].onThreshold; }
    float offThresholdAt(uint32_t x, uint32_t y) const { return pixels_[size_t{y} * width_ + x].offThreshold; }

private:
    void fire(size_t i, float before, float after, double t0, double t1, std::vector<PixelEvent>& out);
    void addNoise(double t0, double t1, std::vector<PixelEvent>& out);

    const uint16_t width_;
    const uint16_t height_;
    const PixelModelOptions options_;
    float logOf(uint16_t irradiance) const;

    // What a pixel keeps, together so that a pixel is one cache line away.
    struct Pixel {
        float level;      // log irradiance at the last render
        float reference;  // log irradiance of the last event
        float onThreshold;
        float offThreshold;
    };
    std::vector<Pixel> pixels_;
    std::vector<double> blindUntil_;

    SeededRandom noise_;
    double noisePerUs_ = 0;
    double nextNoiseUs_ = 0;
};

}  // namespace vantrel::emulator
