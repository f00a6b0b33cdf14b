#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sensor_model/pixel_array.h"
#include "sensor_model/readout.h"
#include "sensor_model/scene.h"
#include "vantrel/base/define/types.h"

namespace vantrel::emulator {

struct SensorModelOptions {
    SceneGeometry geometry;
    uint64_t seed = 1;
    PixelModelOptions pixels;
    ReadoutOptions readout;
};

// An event sensor looking at a scene: the scene is rendered at steps of its
// choosing (sub-millisecond), the pixels fire on the changes, and the row
// readout stamps and orders what they fired. A run is reproducible from the
// seed, and cutting it into windows of any length gives the same events as
// running it at once.
//
// Not thread-safe: one owner.
class SensorModel {
public:
    // Throws std::invalid_argument when the scene is null or an option is out
    // of range.
    SensorModel(std::unique_ptr<Scene> scene, const SensorModelOptions& options);

    // Runs the sensor until `endUs` and appends the events read out with a
    // timestamp below it (and not given before), in readout order: runs of one
    // time and row, rows in the order they were read.
    void run(uint64_t endUs, std::vector<Event2D>& events);

    const SensorModelOptions& options() const { return options_; }
    uint32_t stepUs() const { return stepUs_; }
    // Where the last run ended: the next one gives events from here on.
    uint64_t time() const { return deliveredUs_; }
    // The scene as the sensor saw it at its latest step.
    const IntensityImage& image() const { return image_; }

private:
    SensorModelOptions options_;
    std::unique_ptr<Scene> scene_;
    PixelArray pixels_;
    RowReadout readout_;
    uint32_t stepUs_;
    uint64_t simulatedUs_ = 0;
    uint64_t deliveredUs_ = 0;
    IntensityImage image_;
    std::vector<PixelSpan> changed_;
    std::vector<PixelEvent> fired_;
    std::vector<Event2D> read_;  // read out but stamped at or after the last run's end
};

// The scenes the model knows, by name: "rotating-disc", "moving-text",
// "flicker"; null for another name. `eventRate` (events per second, 0 for the
// scene's own pace) sets how fast the disc turns and the text slides so that a
// 1280 x 720 sensor sees about that many events; the lamp always blinks at
// 100 Hz. At their own pace the disc turns at 2 revolutions per second (a busy
// sensor, about 26 million events per second) and the text slides at 120
// pixels per second.
std::unique_ptr<Scene> makeScene(const std::string& name, SceneGeometry geometry, uint64_t seed,
                                 double eventRate = 0);
const std::vector<std::string>& sceneNames();

// The rotating disc at its own pace: its stream has the word mix of a real
// sensor's recording of a moving scene (about 19% row words, 64% single-pixel
// words, 14% vector words and 3% time words).
std::unique_ptr<Scene> makeBusyRotatingDisc(SceneGeometry geometry, uint64_t seed);

// An EVT 3.0 stream of a sensor model and the events it carries, in order.
struct ModelStream {
    std::vector<uint8_t> bytes;
    std::vector<Event2D> events;
};

// Runs `model` for `durationUs` more microseconds and encodes what it reads
// out, window by window, as a camera streams it (time words at each window's
// end included).
ModelStream recordModelStream(SensorModel& model, uint64_t durationUs, uint64_t windowUs = 10000);

}  // namespace vantrel::emulator
