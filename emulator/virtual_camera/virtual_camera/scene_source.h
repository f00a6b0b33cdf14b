#pragma once

#include <memory>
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
class SensorModelSource : public StreamSource {
public:
    SensorModelSource(std::unique_ptr<Scene> scene, const SensorModelOptions& options);

    void restart(uint64_t beginUs) override;
    void produce(uint64_t beginUs, uint64_t endUs, uint64_t eventBudget, std::vector<uint8_t>& out,
                 std::vector<Event2D>* events, std::vector<EventTriggerIn>* triggers) override;

private:
    SensorModel model_;
    std::unique_ptr<Evt3Encoder> encoder_;
    std::vector<Event2D> read_;
    std::vector<Event2D> written_;
    std::vector<EventTriggerIn> noTriggers_;
};

}  // namespace vantrel::emulator
