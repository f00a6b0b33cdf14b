#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/hal/tools/camera_tool_private.h"

namespace vantrel {

// The sensor's event rate controller: drops events when more arrive within a
// reference period than a target count. The maximum rate (MEv/s) becomes a
// target count per reference period as read from the sensor.
class Imx636EventRateControl : public CameraToolRegisterWithCallback {
public:
    static constexpr int kRateLimit = 3200;

    // Writes nothing to the sensor.
    Imx636EventRateControl(std::shared_ptr<RegisterController> controller);
    ~Imx636EventRateControl() override;

    ToolInfo getToolInfo() override;

    // Programs the controller's whole configuration, drop tables included.
    void initialize();
    // Reprograms the controller, then switches time dropping on or off. When
    // switching on, false if the remembered rate could not be written.
    bool setEnable(bool enable);
    bool getEnable(bool& enable);
    // False, with an error, for a rate outside 0..kRateLimit or when the
    // reference period reads as 0; nothing is written then.
    bool setMaxEventRate(int rate);
    // False, and a rate of 0, when the reference period reads as 0.
    bool getMaxEventRate(int& rate);
    // The whole reference-period register, 0 when the read fails.
    uint32_t getCountPeriod() const;

private:
    using LutEntry = std::array<uint32_t, 4>;

    int32_t currentRate = kRateLimit;
    int32_t rateLimit = kRateLimit;
    std::map<std::string, std::map<uint32_t, LutEntry>> lutTable;
    std::vector<FullParameterInfo> parameterDefinitions;

    LutEntry lutEntry(const std::string& table, uint32_t index) const;
};

}  // namespace vantrel
