#include "evt3_encoder/synthetic_scene.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "evt3_encoder/evt3_encoder.h"
#include "evt3_encoder/seeded_random.h"

namespace vantrel::emulator {

namespace {

// Scenes are made slot by slot; each slot has its own random sequence, so a
// window's events do not depend on the windows generated before it.
constexpr uint64_t kSlotUs = 1000;
constexpr double kPi = 3.14159265358979323846;

using Random = SeededRandom;

uint64_t slotSeed(uint64_t seed, uint64_t slot) {
    Random mix(seed ^ (slot * 0xD1B54A32D192ED03ull));
    return mix.next();
}

double defaultRate(SceneKind kind) {
    switch (kind) {
    case SceneKind::MovingEdge:
        return 50e6;
    case SceneKind::Noise:
        return 1e6;
    case SceneKind::Flicker:
        return 5e6;
    case SceneKind::TriggerEdges:
        return 1e5;
    case SceneKind::RealisticMix:
        return 20e6;
    }
    return 1e6;
}

struct SlotWriter {
    uint64_t t0;
    Random& random;
    const SceneOptions& options;
    std::vector<Event2D>& out;

    uint64_t randomTime() { return t0 + random.below(kSlotUs); }
    void add(uint64_t t, uint32_t x, uint32_t y, uint8_t p) {
        if (x < options.width && y < options.height) {
            out.push_back(Event2D{t, static_cast<uint16_t>(x), static_cast<uint16_t>(y), p});
        }
    }
    void noise(double perSlot) {
        for (uint32_t n = random.count(perSlot); n > 0; --n) {
            add(randomTime(), random.below(options.width), random.below(options.height),
                static_cast<uint8_t>(random.below(2)));
        }
    }
};

// A 64-column bar crossing the sensor once a second; a row it covers fires
// 90% of the bar's pixels at one timestamp, falling edge behind, rising ahead.
void movingEdge(SlotWriter& w, double perSlot) {
    constexpr uint32_t kBar = 64;
    constexpr double kDensity = 0.9;
    const uint64_t sweepUs = 1000000;
    // The bar stays whole on the sensor, so the rate does not dip at the sides.
    const uint32_t travel = w.options.width > kBar ? w.options.width - kBar : 0;
    const uint32_t centre = kBar / 2 + static_cast<uint32_t>((w.t0 % sweepUs) * travel / sweepUs);
    for (uint32_t firings = w.random.count(perSlot / (kBar * kDensity)); firings > 0; --firings) {
        const uint64_t t = w.randomTime();
        const uint32_t y = w.random.below(w.options.height);
        for (uint32_t x = centre - kBar / 2; x < centre + kBar / 2; ++x) {
            if (w.random.unit() < kDensity) w.add(t, x, y, x >= centre ? 1 : 0);
        }
    }
}

// A 320 x 180 lamp blinking at 100 Hz: every 5 ms its pixels fire within one
// millisecond, on events when it lights up, off events when it goes dark.
void flicker(SlotWriter& w, double perSlot) {
    constexpr uint64_t kHalfPeriodUs = 5000;
    if (w.t0 % kHalfPeriodUs != 0) return;
    const uint8_t polarity = (w.t0 / kHalfPeriodUs) % 2 == 0 ? 1 : 0;
    const uint32_t lampWidth = std::min<uint32_t>(320, w.options.width);
    const uint32_t lampHeight = std::min<uint32_t>(180, w.options.height);
    const uint32_t left = (w.options.width - lampWidth) / 2;
    const uint32_t top = (w.options.height - lampHeight) / 2;
    // All of a half period's events fall into this one slot.
    for (uint32_t n = w.random.count(perSlot * (kHalfPeriodUs / kSlotUs)); n > 0; --n) {
        w.add(w.randomTime(), left + w.random.below(lampWidth), top + w.random.below(lampHeight), polarity);
    }
}

// Contours of six moving discs fire short bursts (one to four pixels of a row
// at one timestamp); a tenth of the events come from dense bursts that fill
// most of a 32-column window, and a tenth are isolated noise.
void realisticMix(SlotWriter& w, double perSlot) {
    constexpr int kObjects = 6;
    const double seconds = static_cast<double>(w.t0) * 1e-6;
    auto contourPoint = [&](uint32_t& x, uint32_t& y) {
        const int object = static_cast<int>(w.random.below(kObjects));
        const double speed = 80.0 + 40.0 * object;
        const double radius = 40.0 + 15.0 * object;
        const double cx = std::fmod(200.0 * object + speed * seconds, w.options.width);
        const double cy = std::fmod(110.0 * object + 0.5 * speed * seconds, w.options.height);
        const double angle = 2 * kPi * w.random.unit();
        x = static_cast<uint32_t>(std::max(0.0, cx + radius * std::cos(angle)));
        y = static_cast<uint32_t>(std::max(0.0, cy + radius * std::sin(angle)));
    };

    for (uint32_t n = w.random.count(perSlot * 0.8 / 2.5); n > 0; --n) {
        uint32_t x, y;
        contourPoint(x, y);
        const uint64_t t = w.randomTime();
        const uint8_t polarity = static_cast<uint8_t>(w.random.below(2));
        for (uint32_t k = 1 + w.random.below(4); k > 0; --k) {
            w.add(t, x, y, polarity);
            x += 1 + w.random.below(3);
        }
    }
    for (uint32_t n = w.random.count(perSlot * 0.1 / 24); n > 0; --n) {
        uint32_t x, y;
        contourPoint(x, y);
        const uint64_t t = w.randomTime();
        const uint8_t polarity = static_cast<uint8_t>(w.random.below(2));
        for (uint32_t i = 0; i < 32; ++i) {
            if (w.random.unit() < 0.75) w.add(t, x + i, y, polarity);
        }
    }
    w.noise(perSlot * 0.1);
}

}  // namespace

const char* sceneKindName(SceneKind kind) {
    switch (kind) {
    case SceneKind::MovingEdge:
        return "moving-edge";
    case SceneKind::Noise:
        return "noise";
    case SceneKind::Flicker:
        return "flicker";
    case SceneKind::TriggerEdges:
        return "trigger-edges";
    case SceneKind::RealisticMix:
        return "realistic-mix";
    }
    return "unknown";
}

bool parseSceneKind(const std::string& name, SceneKind& kind) {
    for (SceneKind k : {SceneKind::MovingEdge, SceneKind::Noise, SceneKind::Flicker, SceneKind::TriggerEdges,
                        SceneKind::RealisticMix}) {
        if (name == sceneKindName(k)) {
            kind = k;
            return true;
        }
    }
    return false;
}

SyntheticScene::SyntheticScene(SceneOptions options) : options_(options) {
    if (options_.eventRate <= 0) options_.eventRate = defaultRate(options_.kind);
    if (options_.kind == SceneKind::TriggerEdges && options_.triggerPeriodUs == 0) options_.triggerPeriodUs = 1000;
}

void SyntheticScene::generate(uint64_t beginUs, uint64_t endUs, std::vector<Event2D>& events,
                              std::vector<EventTriggerIn>& triggers) const {
    if (endUs <= beginUs) return;
    const double perSlot = options_.eventRate * kSlotUs * 1e-6;
    std::vector<Event2D> slotEvents;
    for (uint64_t slot = beginUs / kSlotUs; slot <= (endUs - 1) / kSlotUs; ++slot) {
        const uint64_t t0 = slot * kSlotUs;
        Random random(slotSeed(options_.seed, slot));
        slotEvents.clear();
        SlotWriter writer{t0, random, options_, slotEvents};
        switch (options_.kind) {
        case SceneKind::MovingEdge:
            movingEdge(writer, perSlot);
            break;
        case SceneKind::Noise:
        case SceneKind::TriggerEdges:
            writer.noise(perSlot);
            break;
        case SceneKind::Flicker:
            flicker(writer, perSlot);
            break;
        case SceneKind::RealisticMix:
            realisticMix(writer, perSlot);
            break;
        }
        // Time order; within a timestamp, row by row and left to right, as a
        // sensor reads out.
        std::sort(slotEvents.begin(), slotEvents.end(), [](const Event2D& a, const Event2D& b) {
            if (a.t != b.t) return a.t < b.t;
            if (a.y != b.y) return a.y < b.y;
            return a.x < b.x;
        });
        for (const Event2D& e : slotEvents) {
            if (e.t >= beginUs && e.t < endUs) events.push_back(e);
        }
    }

    // Rising edges at whole periods, falling edges half a period later.
    if (const uint64_t period = options_.triggerPeriodUs; period > 0) {
        const uint64_t half = std::max<uint64_t>(1, period / 2);
        for (uint64_t edge = (beginUs + half - 1) / half; edge * half < endUs; ++edge) {
            triggers.push_back(EventTriggerIn{static_cast<uint16_t>(edge % 2 == 0 ? 1 : 0), edge * half, 0});
        }
    }
}

SyntheticBodyStats writeSyntheticRawBody(std::ostream& out, const SyntheticScene& scene, uint64_t beginUs,
                                         uint64_t endUs) {
    constexpr uint64_t kSliceUs = 10000;
    Evt3EncoderOptions encoderOptions;
    encoderOptions.width = scene.options().width;
    encoderOptions.height = scene.options().height;
    encoderOptions.initialTimeBase = beginUs;
    Evt3Encoder encoder(encoderOptions);
    // The body opens with its time words, so a reader knows the time base at once.
    encoder.advanceTime(beginUs);

    SyntheticBodyStats stats;
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    for (uint64_t t = beginUs; t < endUs; t += kSliceUs) {
        events.clear();
        triggers.clear();
        scene.generate(t, std::min(endUs, t + kSliceUs), events, triggers);
        encoder.encode(events, triggers);
        const std::vector<uint8_t> bytes = encoder.takeBytes();
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        stats.bytes += bytes.size();
    }
    stats.events = encoder.eventCount();
    stats.vectorEvents = encoder.vectorEventCount();
    stats.triggers = encoder.triggerCount();
    return stats;
}

}  // namespace vantrel::emulator
