/*
 * Writes a RAW recording by streaming a generated file header, then a synthetic event body, into
 * one truncated binary file. The body's counts are copied out only when the caller passes a stats
 * pointer.
 */
#include "scene_recording.h"

#include <fstream>

#include "vantrel/base/define/ev_file_info.h"

namespace vantrel::samples::test {

bool writeSceneRecording(const std::string& path, const emulator::SceneOptions& scene, uint64_t beginUs,
                         uint64_t endUs, const std::string& serial, emulator::SyntheticBodyStats* stats) {
    EvFileInfo info;
    info.startTimestamp = beginUs;
    info.width = 1280;
    info.height = 720;
    info.serialNumber = serial;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << generateEvFileHeader(info);
    const emulator::SyntheticBodyStats written =
        writeSyntheticRawBody(out, emulator::SyntheticScene(scene), beginUs, endUs);
    if (stats != nullptr) {
        *stats = written;
    }
    out.close();
    // Closing flushes the stream first, so a failed final write also shows in the returned state.
    return static_cast<bool>(out);
}

}  // namespace vantrel::samples::test
