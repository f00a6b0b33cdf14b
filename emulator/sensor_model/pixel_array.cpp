/*
 * Models event-camera pixels that each track a log irradiance level against a reference and emit
 * an event whenever the gap passes that pixel's own on or off threshold. `start` sets every level
 * and reference from a first image and schedules the first noise arrival, so it must run before
 * any `step`. Each `step` first adds random noise events up to the step's end, then re-reads only
 * the pixels in the changed spans and hands any crossing to `fire`. `blindUntil_` is shared by
 * real and noise events: every event makes its pixel blind for the refractory time, which can
 * delay or drop later events.
 */
#include "sensor_model/pixel_array.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace vantrel::emulator {

namespace {

// Thresholds stay positive whatever the mismatch draws.
constexpr double kSmallestThreshold = 0.02;

// Natural logarithm of a positive float, to about 2e-5: the exponent gives
// the integer part of log2, a short polynomial the rest. Cheaper than a call
// and than a table that would crowd the cache.
inline float fastLog(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // Shifting out the mantissa leaves the biased exponent, for example 130 for x = 8, so
    // `exponent` is 3.
    const float exponent = static_cast<float>(static_cast<int>(bits >> 23) - 127);
    // Forcing the exponent field to the bias gives m = x / 2^exponent, so for x = 12 the exponent
    // is 3 and m is 1.5.
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;  // mantissa in [1, 2)
    float m;
    std::memcpy(&m, &bits, sizeof m);
    // log2(m) on [1, 2), least-squares fit of degree 5 through 0.
    const float t = m - 1.0f;
    const float log2m = t * (1.4418258f + t * (-0.7086821f + t * (0.41542195f + t * (-0.19442267f + t * 0.045885527f))));
    return (exponent + log2m) * 0.6931472f;
}

}  // namespace

PixelArray::PixelArray(uint16_t width, uint16_t height, const PixelModelOptions& options, uint64_t seed)
    : width_(width), height_(height), options_(options), noise_(seed ^ 0xBAC6ull) {
    if (width == 0 || height == 0) throw std::invalid_argument("empty pixel array");
    // Each test is negated so that a NaN option, which fails every comparison, is rejected too.
    if (!(options.onThreshold > 0) || !(options.offThreshold > 0) || !(options.thresholdMismatch >= 0) ||
        !(options.refractoryUs >= 0) || !(options.noiseRate >= 0) || !(options.darkLevel > 0)) {
        throw std::invalid_argument("pixel model options out of range");
    }

    // Widening before multiplying keeps the product from overflowing `int`, which two `uint16_t`
    // values promote to.
    const size_t count = size_t{width} * height;
    pixels_.resize(count);
    // The very low start time means no pixel begins blind.
    blindUntil_.assign(count, -1e300);
    SeededRandom mismatch(seed ^ 0x7B3Full);
    auto draw = [&](double nominal) {
        // The normal draw is cut at three deviations, then floored at kSmallestThreshold: for
        // nominal 0.2, mismatch 0.1 and draw 1.5, the spread is 0.15 and the threshold is 0.23.
        const double spread = std::clamp(mismatch.normal(), -3.0, 3.0) * options.thresholdMismatch;
        return static_cast<float>(std::max(kSmallestThreshold, nominal * (1.0 + spread)));
    };
    for (Pixel& pixel : pixels_) {
        pixel.onThreshold = draw(options.onThreshold);
        pixel.offThreshold = draw(options.offThreshold);
    }
    // The per-pixel rate is multiplied by the pixel count and by 1e-6, giving the expected number
    // of noise arrivals across the whole array per microsecond.
    noisePerUs_ = options.noiseRate * static_cast<double>(count) * 1e-6;
}

float PixelArray::logOf(uint16_t irradiance) const {
    // Adding darkLevel, which the constructor requires to be above 0, keeps the argument positive
    // even for zero irradiance.
    return fastLog(static_cast<float>(irradiance) + static_cast<float>(options_.darkLevel));
}

void PixelArray::start(const IntensityImage& image, double timeUs) {
    if (image.width != width_ || image.height != height_) throw std::invalid_argument("image size differs");
    // Setting level and reference equal means no pixel fires right after start.
    for (size_t i = 0; i < pixels_.size(); ++i) pixels_[i].level = pixels_[i].reference = logOf(image.pixels[i]);
    // With a zero rate, the far-off arrival time keeps addNoise from ever producing events.
    nextNoiseUs_ = noisePerUs_ > 0 ? timeUs + noise_.exponential() / noisePerUs_ : 1e300;
}

void PixelArray::step(const IntensityImage& image, const std::vector<PixelSpan>& changed, double t0, double t1,
                      std::vector<PixelEvent>& out) {
    addNoise(t0, t1, out);
    for (const PixelSpan& span : changed) {
        const size_t row = size_t{span.y} * width_;
        for (size_t i = row + span.x0; i < row + span.x1; ++i) {
            Pixel& pixel = pixels_[i];
            const float before = pixel.level;
            const float after = logOf(image.pixels[i]);
            pixel.level = after;
            const float change = after - pixel.reference;
            // The change is measured from the reference rather than from `before`, so a slow drift
            // spread over many steps still fires once its total passes a threshold.
            if (change >= pixel.onThreshold || change <= -pixel.offThreshold) fire(i, before, after, t0, t1, out);
        }
    }
}

void PixelArray::fire(size_t i, float before, float after, double t0, double t1, std::vector<PixelEvent>& out) {
    const auto x = static_cast<uint16_t>(i % width_);
    const auto y = static_cast<uint16_t>(i / width_);
    Pixel& pixel = pixels_[i];
    // Each pass emits one event and moves the reference by one threshold: with reference 0, on
    // threshold 0.2 and after 0.5, events fire at 0.2 and at 0.4, and the reference ends at 0.4.
    for (;;) {
        const float change = after - pixel.reference;
        float crossed;
        uint8_t polarity;
        if (change >= pixel.onThreshold) {
            crossed = pixel.reference + pixel.onThreshold;
            polarity = 1;
        } else if (change <= -pixel.offThreshold) {
            crossed = pixel.reference - pixel.offThreshold;
            polarity = 0;
        } else {
            return;
        }
        // When the level was crossed on the way from `before` to `after`; a
        // level crossed before the step (while blind) fires at once.
        const double part = after != before ? std::clamp((crossed - before) / (after - before), 0.0f, 1.0f) : 0.0;
        const double t = std::max(t0 + part * (t1 - t0), blindUntil_[i]);
        // The reference is left unchanged, so the same crossing is found again on the pixel's next
        // visit.
        if (t >= t1) return;  // still blind: fires in a later step
        out.push_back(PixelEvent{t, x, y, polarity});
        pixel.reference = crossed;
        // A second crossing in this step is therefore pushed to at least this event's time plus
        // the refractory time.
        blindUntil_[i] = t + options_.refractoryUs;
    }
}

void PixelArray::addNoise(double t0, double t1, std::vector<PixelEvent>& out) {
    // Arrivals form a Poisson process: each gap is an exponential draw divided by the array-wide
    // rate.
    for (; nextNoiseUs_ < t1; nextNoiseUs_ += noise_.exponential() / noisePerUs_) {
        const uint32_t x = noise_.below(width_);
        const uint32_t y = noise_.below(height_);
        const auto polarity = static_cast<uint8_t>(noise_.below(2));
        const size_t i = size_t{y} * width_ + x;
        // An arrival left over from before this step is placed at the step's start.
        const double t = std::max(nextNoiseUs_, t0);
        // A blind pixel drops the noise event, but the arrival is still consumed.
        if (t < blindUntil_[i]) continue;
        out.push_back(PixelEvent{t, static_cast<uint16_t>(x), static_cast<uint16_t>(y), polarity});
        // A spurious event resets the pixel like any other.
        pixels_[i].reference = pixels_[i].level;
        blindUntil_[i] = t + options_.refractoryUs;
    }
}

}  // namespace vantrel::emulator
