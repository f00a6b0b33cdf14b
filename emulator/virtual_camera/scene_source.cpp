/*
 * Adapts two event generators to the streamer's source interface, encoding their events into EVT3
 * bytes per time window. SceneSource generates each window's events on demand; SensorModelSource
 * runs a sensor model on a background thread ahead of the stream and hands produce the events read
 * out in each window. Both pass events through the output filter before encoding and ignore the
 * event budget.
 */
#include "virtual_camera/scene_source.h"

namespace vantrel::emulator {

SceneSource::SceneSource(SceneOptions options) : scene_(options) {}

void SceneSource::restart(uint64_t beginUs) {
    Evt3EncoderOptions options;
    options.width = scene_.options().width;
    options.height = scene_.options().height;
    // Each restart drops the old encoder and its state; the new one starts from beginUs.
    options.initialTimeBase = beginUs;
    encoder_ = std::make_unique<Evt3Encoder>(options);
}

void SceneSource::produce(uint64_t beginUs, uint64_t endUs, uint64_t, std::vector<uint8_t>& out,
                          std::vector<Event2D>* events, std::vector<EventTriggerIn>* triggers) {
    // A source asked to produce before any restart starts its encoder at this window's begin.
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
    : model_(std::move(scene), options), model_thread_([this] { runAhead(); }) {}

SensorModelSource::~SensorModelSource() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    model_thread_.join();
}

// Steps the model kStepUs at a time while it is behind wantedUs_, running the model with the lock
// released so produce can raise the target meanwhile; each step's events are appended to ahead_
// under the lock and waiters are woken.
void SensorModelSource::runAhead() {
    std::vector<Event2D> window;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || aheadUs_ < wantedUs_; });
        if (stopping_) return;
        const uint64_t end = aheadUs_ + kStepUs;
        lock.unlock();
        window.clear();
        model_.run(end, window);
        lock.lock();
        ahead_.insert(ahead_.end(), window.begin(), window.end());
        aheadUs_ = end;
        changed_.notify_all();
    }
}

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
    read_.clear();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // Asks for kAheadUs beyond this window so the model keeps working while the window is
        // encoded, but waits only until this window is covered.
        wantedUs_ = std::max(wantedUs_, endUs + kAheadUs);
        changed_.notify_all();
        changed_.wait(lock, [&] { return aheadUs_ >= endUs; });
        // What the sensor read out before this window (while it was not
        // streaming) is gone.
        while (!ahead_.empty() && ahead_.front().t < endUs) {
            if (ahead_.front().t >= beginUs) read_.push_back(ahead_.front());
            ahead_.pop_front();
        }
    }
    // No triggers are passed, so here the filter only drops pixels.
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
