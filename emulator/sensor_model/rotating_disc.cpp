// A disc turning in front of a still background. Its face is made of rings of
// grey sectors and crossed by one dark sector, so that moving edges point in
// every direction, as on a real spinning target.
//
// Pixels are sampled at their centre, which an edge crosses once per passage:
// each pixel keeps its angle around the centre, runs of pixels keep the arc
// they cover, and a step redraws only the pixels whose centre an edge crossed
// (a few integer operations per run, and per pixel of the runs an edge
// reached). The sensor model spreads a crossing's events over the step.

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "evt3_encoder/seeded_random.h"
#include "sensor_model/scene.h"

namespace vantrel::emulator {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr uint32_t kTurn = 65536;  // angle units per revolution
constexpr uint8_t kOutside = 0xFF;
constexpr uint32_t kChunkPixels = 8;

struct Ring {
    double innerRadius;
    double outerRadius;
    uint32_t sectors;     // a power of two; 1 for a plain ring
    uint32_t sectorBits;  // log2 of the angle units of one sector
    uint32_t offset;      // where its first sector starts, in angle units
    std::vector<uint16_t> values;  // irradiance of each sector
};

// A run of up to kChunkPixels pixels of one row on one ring, with the arc of
// angles its pixel centres cover: a step whose edges all stay off that arc
// leaves the whole run as it was.
struct RingSegment {
    uint16_t y;
    uint16_t x0;
    uint16_t x1;
    uint8_t ring;
    uint16_t arcStart;
    uint16_t arcLength;
};

// Whether an edge lies in the face angles (from, from + reach]: a sector edge
// (face angle + offset a multiple of 2^sectorBits) when the ring has sectors,
// or one of the dark sector's two edges.
inline bool edgeWithin(uint32_t from, uint32_t reach, uint32_t offset, uint32_t sectorBits, bool hasSectors,
                       uint32_t darkBegin, uint32_t darkEnd) {
    const uint32_t period = 1u << sectorBits;
    const bool sectorEdge = hasSectors && (((from + offset) & (period - 1)) + reach >= period);
    const bool darkEdge = ((darkBegin - from - 1) & 0xFFFF) < reach || ((darkEnd - from - 1) & 0xFFFF) < reach;
    return sectorEdge || darkEdge || reach >= kTurn;
}

// Marks the pixels of a run whose centre an edge crossed while the face turned
// by `sweep` units to `phase`. A plain loop over 32-bit lanes, so that it
// vectorises.
void markCrossed(const uint16_t* __restrict angle, uint8_t* __restrict crossed, uint32_t count, uint32_t phase,
                 uint32_t sweep, uint32_t offset, uint32_t sectorBits, uint32_t hasSectors, uint32_t darkBegin,
                 uint32_t darkEnd) {
    const uint32_t periodMask = (1u << sectorBits) - 1;
    const uint32_t period = 1u << sectorBits;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t from = (uint32_t{angle[k]} - phase) & 0xFFFF;  // the face angle under the pixel now
        const uint32_t toSectorEdge = ((from + offset) & periodMask) + sweep;
        crossed[k] = static_cast<uint8_t>(((toSectorEdge >= period) & hasSectors) |
                                          (((darkBegin - from - 1) & 0xFFFF) < sweep) |
                                          (((darkEnd - from - 1) & 0xFFFF) < sweep));
    }
}

// The least turn (in angle units) after which an edge crosses the centre of
// one of `count` pixels: for each, the distance from its face angle now down
// to the nearest sector edge (when the ring has sectors) or dark-sector edge.
uint32_t nearestEdgeBelow(const uint16_t* __restrict angle, uint32_t count, uint32_t phase, uint32_t offset,
                          uint32_t sectorBits, uint32_t hasSectors, uint32_t darkBegin, uint32_t darkEnd) {
    const uint32_t periodMask = (1u << sectorBits) - 1;
    uint32_t nearest = kTurn;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t face = (uint32_t{angle[k]} - phase) & 0xFFFF;
        const uint32_t toSector = hasSectors != 0 ? ((face + offset) & periodMask) : kTurn;
        const uint32_t toDark = std::min((face - darkBegin) & 0xFFFF, (face - darkEnd) & 0xFFFF);
        nearest = std::min(nearest, std::min(toSector, toDark));
    }
    return nearest;
}

class RotatingDisc final : public Scene {
public:
    RotatingDisc(SceneGeometry geometry, uint64_t seed, double revolutionsPerSecond)
        : geometry_(geometry), revolutionsPerSecond_(revolutionsPerSecond) {
        if (geometry.width == 0 || geometry.height == 0) throw std::invalid_argument("empty scene geometry");
        if (!(revolutionsPerSecond >= 0)) throw std::invalid_argument("revolutions per second must not be negative");
        centreX_ = geometry.width / 2.0;
        centreY_ = geometry.height / 2.0;
        radius_ = 0.4 * std::min(geometry.width, geometry.height);
        buildFace(seed);
        buildPixelTables();
    }

    uint32_t stepUs() const override {
        // The rim moves at most a pixel per step; never more than 500 us.
        const double rimSpeed = kTwoPi * radius_ * revolutionsPerSecond_;  // pixels per second
        if (rimSpeed <= 0) return 500;
        return static_cast<uint32_t>(std::clamp(1e6 / rimSpeed, 5.0, 500.0));
    }

    void render(double timeUs, IntensityImage& image, std::vector<PixelSpan>& changed) override {
        const uint16_t phase = phaseAt(timeUs);
        if (image.width != geometry_.width || image.height != geometry_.height || !drawn_) {
            image.resize(geometry_.width, geometry_.height);
            drawBackground(image);
            for (const RingSegment& s : segments_) {
                const size_t first = index(s.x0, s.y);
                for (uint32_t k = 0; k < uint32_t{s.x1} - s.x0; ++k) {
                    image.at(s.x0 + k, s.y) = drawPixel(first + k, rings_[s.ring], phase);
                }
            }
            for (uint16_t y = 0; y < geometry_.height; ++y) changed.push_back(PixelSpan{y, 0, geometry_.width});
            drawn_ = true;
            phase_ = phase;
            wake_.assign(segments_.size(), turned_);
            return;
        }
        const uint32_t sweep = static_cast<uint16_t>(phase - phase_);
        if (sweep == 0) return;
        turned_ += sweep;
        for (size_t k = 0; k < segments_.size(); ++k) {
            // Runs no edge can have reached yet are not looked at.
            if (static_cast<int32_t>(turned_ - wake_[k]) <= 0) continue;
            wake_[k] = redrawSegment(segments_[k], phase, sweep, image, changed);
        }
        phase_ = phase;
    }

private:
    uint16_t phaseAt(double timeUs) const {
        const double turns = revolutionsPerSecond_ * timeUs * 1e-6;
        return static_cast<uint16_t>(static_cast<uint64_t>((turns - std::floor(turns)) * kTurn) & 0xFFFF);
    }

    void buildFace(uint64_t seed) {
        SeededRandom random(seed ^ 0xD15CD15Cull);
        // Hub, then rings of more and more sectors towards the rim.
        const double bounds[] = {0.0, 0.16, 0.38, 0.6, 0.8, 1.0};
        const uint32_t sectorCounts[] = {1, 8, 16, 16, 32};
        for (size_t k = 0; k < 5; ++k) {
            Ring ring;
            ring.innerRadius = bounds[k] * radius_;
            ring.outerRadius = bounds[k + 1] * radius_;
            ring.sectors = sectorCounts[k];
            ring.sectorBits = 16 - static_cast<uint32_t>(std::countr_zero(ring.sectors));
            ring.offset = random.below(kTurn);
            // Light and darker sectors in turn, each a little different.
            const double level = 9000.0 + 5000.0 * random.unit();
            for (uint32_t i = 0; i < ring.sectors; ++i) {
                const double shade = (i % 2 == 0 ? 1.0 : 0.5) * (0.8 + 0.4 * random.unit());
                ring.values.push_back(static_cast<uint16_t>(level * shade));
            }
            rings_.push_back(ring);
        }
        darkBegin_ = static_cast<uint16_t>(random.below(kTurn));
        darkEnd_ = static_cast<uint16_t>(darkBegin_ + kTurn / 8);  // 45 degrees
    }

    void buildPixelTables() {
        const int x0 = std::max(0, static_cast<int>(std::floor(centreX_ - radius_)));
        const int x1 = std::min<int>(geometry_.width, static_cast<int>(std::ceil(centreX_ + radius_)) + 1);
        const int y0 = std::max(0, static_cast<int>(std::floor(centreY_ - radius_)));
        const int y1 = std::min<int>(geometry_.height, static_cast<int>(std::ceil(centreY_ + radius_)) + 1);
        boxX0_ = x0;
        boxY0_ = y0;
        boxWidth_ = std::max(0, x1 - x0);
        angle_.assign(static_cast<size_t>(boxWidth_) * std::max(0, y1 - y0), 0);
        for (int y = y0; y < y1; ++y) {
            RingSegment segment{static_cast<uint16_t>(y), 0, 0, kOutside, 0, 0};
            for (int x = x0; x < x1; ++x) {
                const double dx = x + 0.5 - centreX_;
                const double dy = y + 0.5 - centreY_;
                const double r = std::hypot(dx, dy);
                uint8_t ring = kOutside;
                for (size_t k = 0; k < rings_.size(); ++k) {
                    if (r >= rings_[k].innerRadius && r < rings_[k].outerRadius) ring = static_cast<uint8_t>(k);
                }
                double a = std::atan2(dy, dx) / kTwoPi;
                if (a < 0) a += 1;
                angle_[index(x, y)] = static_cast<uint16_t>(static_cast<uint32_t>(a * kTurn) & 0xFFFF);
                if (ring != segment.ring || segment.x1 - segment.x0 == kChunkPixels) {
                    if (segment.ring != kOutside) addSegment(segment);
                    segment = RingSegment{static_cast<uint16_t>(y), static_cast<uint16_t>(x),
                                          static_cast<uint16_t>(x), ring, 0, 0};
                }
                segment.x1 = static_cast<uint16_t>(x + 1);
            }
            if (segment.ring != kOutside) addSegment(segment);
        }
    }

    // Keeps a run with the arc its pixels' angles cover.
    void addSegment(RingSegment segment) {
        const size_t first = index(segment.x0, segment.y);
        int lowest = 0;
        int highest = 0;
        for (size_t i = first; i < first + (segment.x1 - segment.x0); ++i) {
            const int turn = static_cast<int16_t>(static_cast<uint16_t>(angle_[i] - angle_[first]));
            lowest = std::min(lowest, turn);
            highest = std::max(highest, turn);
        }
        segment.arcStart = static_cast<uint16_t>(angle_[first] + lowest);
        segment.arcLength = static_cast<uint16_t>(highest - lowest);
        segments_.push_back(segment);
    }

    size_t index(int x, int y) const { return static_cast<size_t>(y - boxY0_) * boxWidth_ + (x - boxX0_); }

    // A still wall: a soft gradient with a faint grain.
    void drawBackground(IntensityImage& image) const {
        SeededRandom grain(0xB4C6);
        for (uint32_t y = 0; y < image.height; ++y) {
            for (uint32_t x = 0; x < image.width; ++x) {
                const double level = 5000.0 + 3000.0 * x / image.width + 1500.0 * y / image.height;
                image.at(x, y) = static_cast<uint16_t>(level * (0.95 + 0.1 * grain.unit()));
            }
        }
    }

    // The irradiance at a pixel's centre with the face turned by `phase`.
    uint16_t drawPixel(size_t i, const Ring& ring, uint16_t phase) const {
        const uint16_t a = static_cast<uint16_t>(angle_[i] - phase);  // angle on the face
        if (static_cast<uint16_t>(a - darkBegin_) < static_cast<uint16_t>(darkEnd_ - darkBegin_)) return kDark;
        return ring.values[static_cast<uint16_t>(a + ring.offset) >> ring.sectorBits];
    }

    // Redraws the pixels of a segment whose centre an edge crossed while the
    // face turned by `sweep` units to `phase`. Returns how far the face must
    // have turned in all (as turned_ counts) before an edge can cross one of
    // them again.
    uint32_t redrawSegment(const RingSegment& s, uint16_t phase, uint32_t sweep, IntensityImage& image,
                           std::vector<PixelSpan>& changed) {
        const Ring& ring = rings_[s.ring];
        const bool hasSectors = ring.sectors > 1;
        const uint32_t from = static_cast<uint16_t>(s.arcStart - phase);  // lowest face angle under the run
        if (edgeWithin(from, uint32_t{s.arcLength} + sweep, ring.offset, ring.sectorBits, hasSectors, darkBegin_,
                       darkEnd_)) {
            const size_t first = index(s.x0, s.y);
            const uint32_t n = s.x1 - s.x0;
            markCrossed(&angle_[first], crossed_, n, phase, sweep, ring.offset, ring.sectorBits, hasSectors ? 1 : 0,
                        darkBegin_, darkEnd_);
            for (uint32_t k = 0; k < n;) {
                if (crossed_[k] == 0) {
                    ++k;
                    continue;
                }
                const uint32_t begin = k;
                for (; k < n && crossed_[k] != 0; ++k) image.at(s.x0 + k, s.y) = drawPixel(first + k, ring, phase);
                changed.push_back(
                    PixelSpan{s.y, static_cast<uint16_t>(s.x0 + begin), static_cast<uint16_t>(s.x0 + k)});
            }
        }
        // Each pixel's face angle falls towards the nearest edge below it,
        // which it meets once the face has turned that far: the run sleeps
        // until its first pixel meets one.
        const size_t first = index(s.x0, s.y);
        return turned_ + nearestEdgeBelow(&angle_[first], s.x1 - s.x0, phase, ring.offset, ring.sectorBits,
                                          hasSectors ? 1 : 0, darkBegin_, darkEnd_);
    }

    static constexpr uint16_t kDark = 900;

    const SceneGeometry geometry_;
    const double revolutionsPerSecond_;
    double centreX_ = 0;
    double centreY_ = 0;
    double radius_ = 0;
    std::vector<Ring> rings_;
    uint16_t darkBegin_ = 0;
    uint16_t darkEnd_ = 0;

    // Per pixel of the disc's bounding box: its angle around the centre.
    int boxX0_ = 0;
    int boxY0_ = 0;
    int boxWidth_ = 0;
    std::vector<uint16_t> angle_;
    std::vector<RingSegment> segments_;

    bool drawn_ = false;
    uint16_t phase_ = 0;
    uint32_t turned_ = 0;        // angle units turned since the first render (wraps)
    std::vector<uint32_t> wake_;  // per run: turned_ beyond which it must be looked at
    uint8_t crossed_[kChunkPixels] = {};
};

}  // namespace

std::unique_ptr<Scene> makeRotatingDisc(SceneGeometry geometry, uint64_t seed, double revolutionsPerSecond) {
    return std::make_unique<RotatingDisc>(geometry, seed, revolutionsPerSecond);
}

}  // namespace vantrel::emulator
