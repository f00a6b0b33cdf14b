#pragma once

// RAW files for reader tests, generated with the EVT 3.0 encoder, and the
// reference they are checked against: the body decoded in one go by a fresh
// decoder, as any RAW file reader must see it.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/base/define/types.h"
#include "evt3_encoder/synthetic_scene.h"

namespace vantrel::test {

struct RawFixture {
    std::string name;
    EvFileInfo info;  // the header: start timestamp, serial
    std::vector<uint8_t> body;
    // Whether timestamps never decrease through the body, so that time
    // slices hold exactly the events of their span.
    bool monotonic = true;
};

// What a fresh decoder seeded with the header's start timestamp delivers
// (for a sensor of the given size: events outside it are dropped).
struct DecodedBody {
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    // Events delivered after each whole word, in order: the places a read
    // can resume at ("record boundaries").
    std::vector<uint64_t> eventsAfterWord;
};
DecodedBody decodeBody(const std::vector<uint8_t>& body, uint64_t seedTimestamp, uint16_t width = 1280,
                       uint16_t height = 720);

// Index of the first event with a timestamp of at least t (in stream order).
size_t firstEventAtOrAfter(const std::vector<Event2D>& events, uint64_t t);

// The catalogue the property tests run over.
std::vector<RawFixture> fixtureCatalogue();
// A window of quiet time cut out of a scene: [begin, end) in microseconds.
struct QuietWindow {
    uint64_t begin;
    uint64_t end;
};
// The events and triggers of `scene` in [beginUs, endUs) minus the quiet
// windows, encoded for a reader that starts from `headerStart`.
RawFixture sceneFixture(const std::string& name, const emulator::SceneOptions& scene, uint64_t beginUs,
                        uint64_t endUs, uint64_t headerStart, const std::vector<QuietWindow>& quiet = {});

// A scene whose time steps back once: one time-high word in the middle of
// the body lowered by one (4096 us), as a bit flip leaves it, so that the
// events up to the next time-high word repeat earlier times.
RawFixture steppedBackFixture();
// A small body over a long span: `clusters` groups of four events 20 s
// apart, so that the 24-bit clock wraps between every two groups.
RawFixture wrappingClockFixture(size_t clusters);

// A directory removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    std::filesystem::path dir_;
};

// Header (generateEvFileHeader) followed by the body.
void writeRawFile(const std::string& path, const EvFileInfo& info, const std::vector<uint8_t>& body);
std::vector<uint8_t> readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Every event of the RAW file at `path`, read through EvFileReader; empty
// when it does not open.
std::vector<Event2D> readRecordingEvents(const std::string& path);

::testing::AssertionResult sameEvents(const std::vector<Event2D>& expected, const std::vector<Event2D>& actual);

}  // namespace vantrel::test
