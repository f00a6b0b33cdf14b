#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"

namespace vantrel::emulator {

enum class SceneKind {
    MovingEdge,    // a vertical bar sweeping across the sensor: dense rows, good for vector groups
    Noise,         // isolated pixels at random places and times
    Flicker,       // a lamp area blinking at 100 Hz: bursts of on and off events
    TriggerEdges,  // a square wave on trigger channel 0 over light noise
    RealisticMix,  // moving contours, a few dense bursts and background noise
};

// "moving-edge", "noise", "flicker", "trigger-edges", "realistic-mix".
const char* sceneKindName(SceneKind kind);
// Parses one of those names; false when it is none of them.
bool parseSceneKind(const std::string& name, SceneKind& kind);

struct SceneOptions {
    SceneKind kind = SceneKind::MovingEdge;
    uint64_t seed = 1;
    uint16_t width = 1280;
    uint16_t height = 720;
    // Mean pixel-event rate in events per second; 0 picks the scene's default.
    double eventRate = 0;
    // Trigger square-wave period on channel 0 in microseconds; 0 gives none,
    // except for TriggerEdges, which then uses 1000 us.
    uint64_t triggerPeriodUs = 0;
};

// A deterministic synthetic scene. The events of a time window depend only on
// the options and the window, not on how earlier windows were cut, so a
// stream generated window by window is the same as one generated at once.
class SyntheticScene {
public:
    explicit SyntheticScene(SceneOptions options);

    // Appends the events and trigger edges with t in [beginUs, endUs), each
    // list in time order.
    void generate(uint64_t beginUs, uint64_t endUs, std::vector<Event2D>& events,
                  std::vector<EventTriggerIn>& triggers) const;

    const SceneOptions& options() const { return options_; }

private:
    SceneOptions options_;
};

struct SyntheticBodyStats {
    uint64_t bytes = 0;
    uint64_t events = 0;
    uint64_t vectorEvents = 0;
    uint64_t triggers = 0;
};

// Writes the EVT 3.0 body of a recording of `scene` over [beginUs, endUs) to
// `out`, generating and encoding it slice by slice. The time words assume a
// reader that seeds its decoder with beginUs (the header's start timestamp).
SyntheticBodyStats writeSyntheticRawBody(std::ostream& out, const SyntheticScene& scene, uint64_t beginUs,
                                         uint64_t endUs);

}  // namespace vantrel::emulator
