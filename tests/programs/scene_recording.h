#pragma once

#include <cstdint>
#include <string>

#include "evt3_encoder/synthetic_scene.h"

namespace vantrel::samples::test {

// Writes a RAW recording of `scene` over [beginUs, endUs) to `path`: the
// header of a 1280 x 720 camera with this serial number, starting at
// beginUs, then the encoded events. False when the file cannot be written.
bool writeSceneRecording(const std::string& path, const emulator::SceneOptions& scene, uint64_t beginUs,
                         uint64_t endUs, const std::string& serial = "00000000",
                         emulator::SyntheticBodyStats* stats = nullptr);

}  // namespace vantrel::samples::test
