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

}  // namespace vantrel::emulator
