// Writes a RAW recording of a synthetic scene, for the tests and the demo
// that run the sample programs:
//   raw_fixture_writer <path> <scene> <begin_us> <end_us> [events_per_second] [serial]
#include <cstdlib>
#include <iostream>
#include <string>

#include "scene_recording.h"

int main(int argc, char** argv) {
    using namespace vantrel;
    if (argc < 5) {
        std::cerr << "Usage: " << argv[0] << " <path> <scene> <begin_us> <end_us> [events_per_second] [serial]\n";
        return 1;
    }
    emulator::SceneOptions scene;
    if (!emulator::parseSceneKind(argv[2], scene.kind)) {
        std::cerr << "unknown scene: " << argv[2] << "\n";
        return 1;
    }
    if (argc > 5) {
        scene.eventRate = std::strtod(argv[5], nullptr);
    }
    const uint64_t begin = std::strtoull(argv[3], nullptr, 10);
    const uint64_t end = std::strtoull(argv[4], nullptr, 10);
    emulator::SyntheticBodyStats stats;
    if (!samples::test::writeSceneRecording(argv[1], scene, begin, end, argc > 6 ? argv[6] : "00000000", &stats)) {
        std::cerr << "cannot write " << argv[1] << "\n";
        return 1;
    }
    std::cout << stats.events << " events, " << stats.bytes << " bytes\n";
    return 0;
}
