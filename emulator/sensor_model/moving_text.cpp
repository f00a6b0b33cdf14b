// A line of large dark letters sliding across a textured wall. Pixels are
// sampled at their centre: only where a letter's edge crossed a pixel centre
// since the last render does the picture change, and only those pixels are
// drawn again.

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "evt3_encoder/seeded_random.h"
#include "sensor_model/scene.h"

namespace vantrel::emulator {

namespace {

constexpr int kGlyphColumns = 5;
constexpr int kGlyphRows = 7;
constexpr int kAdvance = kGlyphColumns + 1;  // one blank column between letters

// 5 x 7 block letters, one row per entry, the leftmost column in bit 4.
struct Glyph {
    char letter;
    std::array<uint8_t, kGlyphRows> rows;
};
constexpr Glyph kGlyphs[] = {
    {'A', {0b01110, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'C', {0b01111, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b01111}},
    {'E', {0b11111, 0b10000, 0b10000, 0b11110, 0b10000, 0b10000, 0b11111}},
    {'L', {0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b10000, 0b11111}},
    {'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    {'N', {0b10001, 0b11001, 0b10101, 0b10011, 0b10001, 0b10001, 0b10001}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
    {'V', {0b10001, 0b10001, 0b10001, 0b10001, 0b01010, 0b01010, 0b00100}},
};
constexpr std::string_view kText = "VANTREL EVENT CAMERA";

uint8_t glyphRow(char letter, int row) {
    for (const Glyph& g : kGlyphs) {
        if (g.letter == letter) return g.rows[static_cast<size_t>(row)];
    }
    return 0;  // a space
}

class MovingText final : public Scene {
public:
    MovingText(SceneGeometry geometry, uint64_t seed, double pixelsPerSecond)
        : geometry_(geometry), speed_(pixelsPerSecond) {
        if (geometry.width == 0 || geometry.height == 0) throw std::invalid_argument("empty scene geometry");
        if (!(pixelsPerSecond >= 0)) throw std::invalid_argument("text speed must not be negative");
        scale_ = std::max(1, geometry.height / 60);
        top_ = std::max(0, (geometry.height - kGlyphRows * scale_) / 2);
        textWidth_ = static_cast<int>(kText.size()) * kAdvance * scale_;
        buildInk();
        buildWall(seed);
    }

    uint32_t stepUs() const override {
        if (speed_ <= 0) return 500;
        return static_cast<uint32_t>(std::clamp(1e6 / speed_, 5.0, 500.0));
    }

    void render(double timeUs, IntensityImage& image, std::vector<PixelSpan>& changed) override {
        const double offset = offsetAt(timeUs);
        const bool first = image.width != geometry_.width || image.height != geometry_.height || !drawn_;
        if (first) {
            image.resize(geometry_.width, geometry_.height);
            image.pixels = wall_;
            for (uint16_t y = 0; y < geometry_.height; ++y) changed.push_back(PixelSpan{y, 0, geometry_.width});
        }
        const int bandEnd = std::min<int>(geometry_.height, top_ + kGlyphRows * scale_);
        if (first || offset < offset_) {
            // First drawing, or the text came round again: the whole band.
            for (int y = top_; y < bandEnd; ++y) {
                drawSpan(image, y, 0, geometry_.width, offset);
                if (!first) changed.push_back(PixelSpan{static_cast<uint16_t>(y), 0, geometry_.width});
            }
        } else if (offset != offset_) {
            for (int glyphRow = 0; glyphRow < kGlyphRows; ++glyphRow) redrawEdges(image, glyphRow, offset, changed);
        }
        drawn_ = true;
        offset_ = offset;
    }

private:
    // Where the text's first column is: it starts centred, leaves at the
    // right edge and comes in again from the left.
    double offsetAt(double timeUs) const {
        const double travel = textWidth_ + geometry_.width;
        const double centred = textWidth_ + (geometry_.width - textWidth_) / 2.0;
        return std::fmod(speed_ * timeUs * 1e-6 + centred, travel) - textWidth_;
    }

    void buildInk() {
        for (int row = 0; row < kGlyphRows; ++row) {
            std::vector<uint8_t> ink(static_cast<size_t>(textWidth_) + 1, 0);
            for (size_t c = 0; c < kText.size(); ++c) {
                const uint8_t bits = glyphRow(kText[c], row);
                for (int col = 0; col < kGlyphColumns; ++col) {
                    if (((bits >> (kGlyphColumns - 1 - col)) & 1) == 0) continue;
                    const int x0 = (static_cast<int>(c) * kAdvance + col) * scale_;
                    std::fill(ink.begin() + x0, ink.begin() + x0 + scale_, uint8_t{1});
                }
            }
            std::vector<int> edges;
            for (int j = 0; j <= textWidth_; ++j) {
                if ((j == 0 ? 0 : ink[static_cast<size_t>(j - 1)]) != ink[static_cast<size_t>(j)]) edges.push_back(j);
            }
            ink_[row] = std::move(ink);
            edges_[row] = std::move(edges);
        }
    }

    // Plaster: large soft patches and a fine grain.
    void buildWall(uint64_t seed) {
        SeededRandom random(seed ^ 0x7E47ull);
        const double fx = 0.004 + 0.004 * random.unit();
        const double fy = 0.006 + 0.004 * random.unit();
        const double phase = 6.28 * random.unit();
        wall_.resize(size_t{geometry_.width} * geometry_.height);
        for (uint32_t y = 0; y < geometry_.height; ++y) {
            for (uint32_t x = 0; x < geometry_.width; ++x) {
                const double patches = std::sin(fx * x + phase) * std::cos(fy * y) + 0.5 * std::sin(0.013 * (x + y));
                const double level = 16000.0 * (1.0 + 0.25 * patches) * (0.9 + 0.2 * random.unit());
                wall_[size_t{y} * geometry_.width + x] = static_cast<uint16_t>(level);
            }
        }
    }

    // Whether the text covers the centre of pixel x.
    bool inked(int glyphRow, int x, double offset) const {
        const double column = std::floor(x + 0.5 - offset);
        return column >= 0 && column < textWidth_ && ink_[glyphRow][static_cast<size_t>(column)] != 0;
    }

    void drawSpan(IntensityImage& image, int y, int x0, int x1, double offset) const {
        const int glyphRow = (y - top_) / scale_;
        for (int x = x0; x < x1; ++x) {
            const size_t i = static_cast<size_t>(y) * geometry_.width + static_cast<size_t>(x);
            image.pixels[i] = inked(glyphRow, x, offset) ? kInk : wall_[i];
        }
    }

    // Pixels whose centre an ink edge crossed during the move.
    void redrawEdges(IntensityImage& image, int glyphRow, double offset, std::vector<PixelSpan>& changed) const {
        // The centre of pixel x lies at text position x + 0.5 - offset: edge j
        // crosses it while the offset goes from offset_ to offset when
        // offset_ + j - 0.5 <= x < offset + j - 0.5 (a pixel more on each
        // side keeps rounding from losing one).
        std::vector<std::pair<int, int>> spans;
        for (int edge : edges_[glyphRow]) {
            const int x0 = std::max(0, static_cast<int>(std::floor(offset_ + edge - 0.5)));
            const int x1 = std::min<int>(geometry_.width, static_cast<int>(std::floor(offset + edge - 0.5)) + 1);
            if (x0 >= x1) continue;
            if (!spans.empty() && x0 <= spans.back().second) {
                spans.back().second = std::max(spans.back().second, x1);
            } else {
                spans.emplace_back(x0, x1);
            }
        }
        const int rowEnd = std::min<int>(geometry_.height, top_ + (glyphRow + 1) * scale_);
        for (int y = top_ + glyphRow * scale_; y < rowEnd; ++y) {
            for (const auto& [x0, x1] : spans) {
                drawSpan(image, y, x0, x1, offset);
                changed.push_back(
                    PixelSpan{static_cast<uint16_t>(y), static_cast<uint16_t>(x0), static_cast<uint16_t>(x1)});
            }
        }
    }

    static constexpr uint16_t kInk = 3000;

    const SceneGeometry geometry_;
    const double speed_;
    int scale_ = 1;
    int top_ = 0;
    int textWidth_ = 0;
    std::array<std::vector<uint8_t>, kGlyphRows> ink_;
    std::array<std::vector<int>, kGlyphRows> edges_;
    std::vector<uint16_t> wall_;
    bool drawn_ = false;
    double offset_ = 0;
};

}  // namespace

std::unique_ptr<Scene> makeMovingText(SceneGeometry geometry, uint64_t seed, double pixelsPerSecond) {
    return std::make_unique<MovingText>(geometry, seed, pixelsPerSecond);
}

}  // namespace vantrel::emulator
