#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "evt3_encoder/synthetic_scene.h"
#include "vantrel/base/define/types.h"
#include "vantrel/hal/data_stream/decoder.h"

namespace vantrel::test {

// A synthetic scene over [beginUs, endUs) as a camera sends it: the EVT 3.0
// bytes, and the events and trigger edges they carry.
struct EncodedScene {
    std::vector<uint8_t> bytes;
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
};

inline EncodedScene encodeScene(const emulator::SceneOptions& options, uint64_t beginUs, uint64_t endUs) {
    EncodedScene scene;
    emulator::SyntheticScene(options).generate(beginUs, endUs, scene.events, scene.triggers);
    emulator::Evt3Encoder encoder;
    encoder.encode(scene.events, scene.triggers);
    scene.bytes = encoder.takeBytes();
    return scene;
}

// The index of the first word from `from` on that is the second word of a
// vector group: a stream cut there cuts the group. `from` when there is none.
inline std::size_t wordInsideAVectorGroup(const std::vector<uint8_t>& bytes, std::size_t from) {
    const auto type = [&](std::size_t word) { return bytes[2 * word + 1] >> 4; };
    for (std::size_t word = std::max<std::size_t>(from, 1); word < bytes.size() / 2; ++word) {
        if (type(word) == Evt3Raw::VECT_12 && type(word - 1) == Evt3Raw::VECT_12) return word;
    }
    return from;
}

}  // namespace vantrel::test
