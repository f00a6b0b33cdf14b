#include "virtual_camera/scene_source.h"

namespace vantrel::emulator {

SceneSource::SceneSource(SceneOptions options) : scene_(options) {}

void SceneSource::restart(uint64_t beginUs) {
    Evt3EncoderOptions options;
    options.width = scene_.options().width;
    options.height = scene_.options().height;
    options.initialTimeBase = beginUs;
    encoder_ = std::make_unique<Evt3Encoder>(options);
}

void SceneSource::produce(uint64_t beginUs, uint64_t endUs, uint64_t, std::vector<uint8_t>& out,
                          std::vector<Event2D>* events, std::vector<EventTriggerIn>* triggers) {
    if (!encoder_) restart(beginUs);
    events_.clear();
    triggers_.clear();
    scene_.generate(beginUs, endUs, events_, triggers_);
    output_.apply(events_, triggers_);
    encoder_->encode(events_, triggers_);
    // The sensor's time words keep coming while the scene is quiet.
    encoder_->advanceTime(endUs - 1);
    const std::vector<uint8_t> bytes = encoder_->takeBytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (events != nullptr) events->insert(events->end(), events_.begin(), events_.end());
    if (triggers != nullptr) triggers->insert(triggers->end(), triggers_.begin(), triggers_.end());
}

SensorModelSource::SensorModelSource(std::unique_ptr<Scene> scene, const SensorModelOptions& options)
    : model_(std::move(scene), options) {}

void SensorModelSource::restart(uint64_t beginUs) {
    Evt3EncoderOptions options;
    options.width = model_.options().geometry.width;
    options.height = model_.options().geometry.height;
    options.initialTimeBase = beginUs;
    options.vectorGroups = false;  // the readout forms the groups
    encoder_ = std::make_unique<Evt3Encoder>(options);
}

void SensorModelSource::produce(uint64_t beginUs, uint64_t endUs, uint64_t, std::vector<uint8_t>& out,
                                std::vector<Event2D>* events, std::vector<EventTriggerIn>*) {
    if (!encoder_) restart(beginUs);
    // Whatever the sensor read out before this window (while it was not
    // streaming) is gone.
    read_.clear();
    model_.run(beginUs, read_);
    read_.clear();
    model_.run(endUs, read_);
    output_.apply(read_, noTriggers_);
    written_.clear();
    writeRowReads(read_.data(), read_.data() + read_.size(), model_.options().readout.vectorMinEvents, *encoder_,
                  written_);
    // The sensor's time words keep coming while the scene is quiet.
    encoder_->advanceTime(endUs - 1);
    const std::vector<uint8_t> bytes = encoder_->takeBytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
    if (events != nullptr) events->insert(events->end(), written_.begin(), written_.end());
}

}  // namespace vantrel::emulator
