#pragma once

#include <memory>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "evt3_encoder/synthetic_scene.h"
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

}  // namespace vantrel::emulator
