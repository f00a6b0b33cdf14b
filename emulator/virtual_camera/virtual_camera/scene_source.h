#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "evt3_encoder/synthetic_scene.h"
#include "sensor_model/sensor_model.h"
#include "virtual_camera/event_stream.h"

namespace vantrel::emulator {

// A synthetic scene encoded as the sensor would send it. The scene's own
// event rate (SceneOptions::eventRate) sets how dense it is; the window
// budget is not used. Each start of the sensor begins a fresh encoder, as the
// sensor's readout restarts, so the stream carries full time and row state
// again. The sensor output settings drop events and trigger edges before
// encoding, so the stream and the ledger carry only what the sensor sends.
class SceneSource : public StreamSource {
public:
    explicit SceneSource(SceneOptions options);

    void restart(uint64_t beginUs) override;
    void produce(uint64_t beginUs, uint64_t endUs, uint64_t eventBudget, std::vector<uint8_t>& out,
                 std::vector<Event2D>* events, std::vector<EventTriggerIn>* triggers) override;

private:
    SyntheticScene scene_;
    std::unique_ptr<Evt3Encoder> encoder_;
    std::vector<Event2D> events_;
    std::vector<EventTriggerIn> triggers_;
};

// A scene seen through the sensor model: the pixels fire on what the scene
// does, the row readout orders the events and the stream is written as the
// sensor's formatter writes it. The model runs on from one start of the
// sensor to the next (the scene does not wait); each start begins a fresh
// encoder. The sensor output settings drop events after the readout, before
// the formatter, so the stream and the ledger carry only what the sensor
// sends. The window budget is not used: the scene sets the rate.
//
// Threads: the model runs on a thread of its own, up to kAheadUs of scene
// time ahead of the windows asked for, so that the thread that serves the
// camera only filters and writes words. mutex_ guards the events read ahead
// and the times below it.
class SensorModelSource : public StreamSource {
public:
    static constexpr uint64_t kAheadUs = 100000;
    static constexpr uint64_t kStepUs = 10000;  // the model runs this far at a time

    SensorModelSource(std::unique_ptr<Scene> scene, const SensorModelOptions& options);
    ~SensorModelSource() override;

    void restart(uint64_t beginUs) override;
    // Waits for the model to have read out up to endUs.
    void produce(uint64_t beginUs, uint64_t endUs, uint64_t eventBudget, std::vector<uint8_t>& out,
                 std::vector<Event2D>* events, std::vector<EventTriggerIn>* triggers) override;

private:
    void runAhead();

    SensorModel model_;  // the model thread's alone once it runs
    std::unique_ptr<Evt3Encoder> encoder_;
    std::vector<Event2D> read_;
    std::vector<Event2D> written_;
    std::vector<EventTriggerIn> noTriggers_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event2D> ahead_;  // read out and not taken yet, in time order
    uint64_t aheadUs_ = 0;       // the model has read out everything stamped before this
    uint64_t wantedUs_ = kAheadUs;
    bool stopping_ = false;
    std::thread model_thread_;
};

}  // namespace vantrel::emulator
