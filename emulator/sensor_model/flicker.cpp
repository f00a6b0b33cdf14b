// A lamp blinking in a dim room: its bulb swings between bright and dim once
// per period and lights the wall around it a little. Everything else is still.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "evt3_encoder/seeded_random.h"
#include "sensor_model/scene.h"

namespace vantrel::emulator {

namespace {

constexpr double kTwoPi = 6.283185307179586;

class Flicker final : public Scene {
public:
    Flicker(SceneGeometry geometry, uint64_t seed, double hertz) : geometry_(geometry), hertz_(hertz) {
        if (geometry.width == 0 || geometry.height == 0) throw std::invalid_argument("empty scene geometry");
        if (!(hertz > 0)) throw std::invalid_argument("flicker frequency must be above 0");
        bulbRadius_ = std::max(3.0, geometry.height / 30.0);
        glowRadius_ = 2.0 * bulbRadius_;
        centreX_ = 0.72 * geometry.width;
        centreY_ = 0.3 * geometry.height;
        buildRoom(seed);
        x0_ = std::max(0, static_cast<int>(std::floor(centreX_ - glowRadius_)));
        x1_ = std::min<int>(geometry.width, static_cast<int>(std::ceil(centreX_ + glowRadius_)) + 1);
        y0_ = std::max(0, static_cast<int>(std::floor(centreY_ - glowRadius_)));
        y1_ = std::min<int>(geometry.height, static_cast<int>(std::ceil(centreY_ + glowRadius_)) + 1);
        // How each pixel near the lamp takes its light: the wall keeps its own
        // and takes up to 60% more near the bulb at full brightness; the bulb
        // covers what lies within its radius (half a pixel of blend).
        for (int y = y0_; y < y1_; ++y) {
            for (int x = x0_; x < x1_; ++x) {
                const double r = std::hypot(x + 0.5 - centreX_, y + 0.5 - centreY_);
                const double room = room_[static_cast<size_t>(y) * geometry.width + static_cast<size_t>(x)];
                const double glow = r < glowRadius_ ? std::min(0.6, 0.6 * (glowRadius_ - r) / (glowRadius_ - bulbRadius_)) : 0.0;
                const double cover = std::clamp(bulbRadius_ + 0.5 - r, 0.0, 1.0);
                lit_.push_back(Lit{static_cast<float>((1.0 - cover) * room), static_cast<float>((1.0 - cover) * room * glow),
                                   static_cast<float>(cover)});
            }
        }
    }

    uint32_t stepUs() const override {
        // Twenty steps per period follow the waveform closely.
        return static_cast<uint32_t>(std::clamp(1e6 / (20.0 * hertz_), 5.0, 500.0));
    }

    void render(double timeUs, IntensityImage& image, std::vector<PixelSpan>& changed) override {
        if (image.width != geometry_.width || image.height != geometry_.height || !drawn_) {
            image.resize(geometry_.width, geometry_.height);
            image.pixels = room_;
            drawn_ = true;
            for (uint16_t y = 0; y < geometry_.height; ++y) changed.push_back(PixelSpan{y, 0, geometry_.width});
        } else {
            for (int y = y0_; y < y1_; ++y) {
                changed.push_back(
                    PixelSpan{static_cast<uint16_t>(y), static_cast<uint16_t>(x0_), static_cast<uint16_t>(x1_)});
            }
        }
        // Full brightness at the start of each period, dimmest half-way.
        const auto swing = static_cast<float>(0.5 + 0.5 * std::cos(kTwoPi * hertz_ * timeUs * 1e-6));
        const auto bulb = static_cast<float>(kDimBulb + (kBrightBulb - kDimBulb) * swing);
        const size_t width = static_cast<size_t>(x1_ - x0_);
        for (int y = y0_; y < y1_; ++y) {
            const size_t row = static_cast<size_t>(y - y0_) * width;
            uint16_t* out = &image.pixels[static_cast<size_t>(y) * geometry_.width + static_cast<size_t>(x0_)];
            for (size_t k = 0; k < width; ++k) {
                const Lit& p = lit_[row + k];
                out[k] = static_cast<uint16_t>(p.room + p.glow * swing + p.bulbCover * bulb + 0.5f);
            }
        }
    }

private:
    // A dim room: a floor darker than the wall, a window-like lighter block.
    void buildRoom(uint64_t seed) {
        SeededRandom random(seed ^ 0xF11Cull);
        room_.resize(size_t{geometry_.width} * geometry_.height);
        for (uint32_t y = 0; y < geometry_.height; ++y) {
            for (uint32_t x = 0; x < geometry_.width; ++x) {
                double level = y > 0.75 * geometry_.height ? 1800.0 : 3500.0;
                if (x > 0.15 * geometry_.width && x < 0.35 * geometry_.width && y > 0.2 * geometry_.height &&
                    y < 0.5 * geometry_.height)
                    level = 7000.0;
                room_[size_t{y} * geometry_.width + x] = static_cast<uint16_t>(level * (0.93 + 0.14 * random.unit()));
            }
        }
    }

    static constexpr double kBrightBulb = 60000.0;
    static constexpr double kDimBulb = 24000.0;

    const SceneGeometry geometry_;
    const double hertz_;
    double bulbRadius_ = 0;
    double glowRadius_ = 0;
    double centreX_ = 0;
    double centreY_ = 0;
    int x0_ = 0;
    int x1_ = 0;
    int y0_ = 0;
    int y1_ = 0;
    std::vector<uint16_t> room_;
    struct Lit {
        float room;       // light of the room alone
        float glow;       // light the bulb adds at full brightness
        float bulbCover;  // part of the pixel the bulb covers
    };
    std::vector<Lit> lit_;  // the lamp's bounding box, row by row
    bool drawn_ = false;
};

}  // namespace

std::unique_ptr<Scene> makeFlicker(SceneGeometry geometry, uint64_t seed, double hertz) {
    return std::make_unique<Flicker>(geometry, seed, hertz);
}

}  // namespace vantrel::emulator
