/*
 * Runs a scene through a pixel array and a row readout on a fixed step grid, and hands out the
 * read events window by window. It also maps scene names to scene factories and records a model
 * into an EVT 3.0 byte stream together with the events it carries. The constructor renders the
 * scene at time 0 to give every pixel its starting level. Each step of run() renders the scene at
 * the step's end, lets the pixels fire over the step, sorts what fired and feeds it to the
 * readout. Events already read but stamped at or after a window's end stay in read_ for the next
 * run, so cutting a run into windows does not change the events.
 */
#include "sensor_model/sensor_model.h"

#include <algorithm>
#include <stdexcept>

#include "evt3_encoder/evt3_encoder.h"

namespace vantrel::emulator {

namespace {

// Lets the member initialiser list reject a null scene before scene_->stepUs() is called in that
// same list.
std::unique_ptr<Scene> checked(std::unique_ptr<Scene> scene) {
    if (!scene) throw std::invalid_argument("sensor model without a scene");
    return scene;
}

}  // namespace

// A scene step of 0 is raised to 1 µs so that run()'s loop always moves time forward.
SensorModel::SensorModel(std::unique_ptr<Scene> scene, const SensorModelOptions& options)
    : options_(options),
      scene_(checked(std::move(scene))),
      pixels_(options.geometry.width, options.geometry.height, options.pixels, options.seed),
      readout_(options.geometry.height, options.readout),
      stepUs_(std::max<uint32_t>(1, scene_->stepUs())) {
    // The first render sizes image_ and reports every row. Those spans are dropped below because
    // start() takes the whole image as each pixel's starting level, not as a change.
    scene_->render(0.0, image_, changed_);
    if (image_.width != options.geometry.width || image_.height != options.geometry.height) {
        throw std::invalid_argument("scene and sensor differ in size");
    }
    changed_.clear();
    pixels_.start(image_, 0.0);
}

void SensorModel::run(uint64_t endUs, std::vector<Event2D>& events) {
    // An end at or before the last delivered time returns nothing and leaves all state as it was.
    if (endUs <= deliveredUs_) return;
    // Steps lie on a fixed grid, whatever the windows asked for.
    while (simulatedUs_ < endUs) {
        // Simulation may run past endUs: with stepUs_ 250 and simulatedUs_ 1000, endUs 1100
        // simulates to 1250. This keeps readUntil's rule that every event firing before endUs has
        // been added.
        const uint64_t stepEnd = simulatedUs_ + stepUs_;
        changed_.clear();
        scene_->render(static_cast<double>(stepEnd), image_, changed_);
        fired_.clear();
        pixels_.step(image_, changed_, static_cast<double>(simulatedUs_), static_cast<double>(stepEnd), fired_);
        // step() returns events in no set order, but the readout needs them in firing order. Ties
        // are broken by row and then column so that a run repeats exactly.
        std::sort(fired_.begin(), fired_.end(), [](const PixelEvent& a, const PixelEvent& b) {
            if (a.t != b.t) return a.t < b.t;
            if (a.y != b.y) return a.y < b.y;
            return a.x < b.x;
        });
        readout_.add(fired_.data(), fired_.data() + fired_.size(), read_);
        simulatedUs_ = stepEnd;
    }
    readout_.readUntil(static_cast<double>(endUs), read_);
    // Reads are in time order: those stamped before endUs come first.
    const auto due = std::find_if(read_.begin(), read_.end(), [&](const Event2D& e) { return e.t >= endUs; });
    events.insert(events.end(), read_.begin(), due);
    read_.erase(read_.begin(), due);
    // deliveredUs_ can lag simulatedUs_ by up to one step; time() reports deliveredUs_.
    deliveredUs_ = endUs;
}

namespace {

// Events a 1280 x 720 sensor with the default pixels sees per revolution of
// the disc and per pixel the text slides (measured).
constexpr double kDiscEventsPerTurn = 13e6;
// makeScene divides a requested event rate by these constants. For example, 26e6 events per second
// / 13e6 gives the default 2 turns per second, and 2.2e6 / 22e3 gives 100 pixels per second.
constexpr double kTextEventsPerPixel = 22e3;
constexpr double kDiscTurnsPerSecond = 2.0;
constexpr double kTextPixelsPerSecond = 120.0;

}  // namespace

// A rate of 0 or below picks the scene's own pace. The flicker scene ignores the rate. An unknown
// name returns null, and sceneNames() must list the same names.
std::unique_ptr<Scene> makeScene(const std::string& name, SceneGeometry geometry, uint64_t seed, double eventRate) {
    if (name == "rotating-disc") {
        return makeRotatingDisc(geometry, seed, eventRate > 0 ? eventRate / kDiscEventsPerTurn : kDiscTurnsPerSecond);
    }
    if (name == "moving-text") {
        return makeMovingText(geometry, seed, eventRate > 0 ? eventRate / kTextEventsPerPixel : kTextPixelsPerSecond);
    }
    if (name == "flicker") return makeFlicker(geometry, seed, 100.0);
    return nullptr;
}

const std::vector<std::string>& sceneNames() {
    static const std::vector<std::string> names = {"rotating-disc", "moving-text", "flicker"};
    return names;
}

std::unique_ptr<Scene> makeBusyRotatingDisc(SceneGeometry geometry, uint64_t seed) {
    return makeRotatingDisc(geometry, seed, kDiscTurnsPerSecond);
}

// Windows start at model.time() and the last one is clipped to the duration. For example, 25000 µs
// in windows of 10000 runs to 10000, 20000 and 25000.
ModelStream recordModelStream(SensorModel& model, uint64_t durationUs, uint64_t windowUs) {
    Evt3EncoderOptions encoderOptions;
    encoderOptions.width = model.options().geometry.width;
    encoderOptions.height = model.options().geometry.height;
    // writeRowReads throws unless vector groups are off in the encoder.
    encoderOptions.vectorGroups = false;
    Evt3Encoder encoder(encoderOptions);
    ModelStream stream;
    std::vector<Event2D> read;
    const uint64_t begin = model.time();
    const uint64_t finish = begin + durationUs;
    for (uint64_t t = begin; t < finish; t += windowUs) {
        const uint64_t end = std::min(finish, t + windowUs);
        read.clear();
        model.run(end, read);
        writeRowReads(read.data(), read.data() + read.size(), model.options().readout.vectorMinEvents, encoder,
                      stream.events);
        // Every event of the window is stamped below end, so end - 1 is the latest time the window
        // covers.
        encoder.advanceTime(end - 1);
    }
    stream.bytes = encoder.takeBytes();
    return stream;
}

}  // namespace vantrel::emulator
