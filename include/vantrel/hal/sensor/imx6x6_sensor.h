#pragma once

#include <memory>

#include "vantrel/hal/sensor/sensor.h"

namespace vantrel {

// The Sony IMX636/IMX646 sensor behind the camera's control protocol. It holds
// no registers: it replays the fixed register sequences and a few field writes
// through `registerAccess`. Register failures during a sequence are not
// reported (the transport logs them); only a missing register access and
// starting before init are.
class Imx6x6Sensor : public Sensor {
public:
    Imx6x6Sensor() = default;

    // Stop, power-down and power-up sequences, then temperature sensing, the
    // current mirror, the LIFO and the internal time base. Blocks for about
    // 2.5 s. The transport is not used: all access goes through registerAccess.
    // -1 without a register access.
    int init(std::shared_ptr<Interface> transport) override;
    // -1 before init or without a register access.
    int startStreaming() override;
    // Works before init too. -1 without a register access.
    int stopStreaming() override;
    // One EVT 3.0 word.
    int getRawEventSizeBytes() const override { return 2; }

    void temperatureInit();
    void controlLifo(bool enable, bool outputEnable, bool counterEnable);
    void controlIphMirror(bool enable);
    // Internal (external false) or external time base; `master` chooses the
    // role on the synchronisation pad.
    void timeBaseConfig(bool external, bool master);

    bool isInitialized() const { return initialized_; }

private:
    bool initialized_ = false;
};

}  // namespace vantrel
