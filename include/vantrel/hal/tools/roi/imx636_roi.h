#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "vantrel/hal/tools/camera_tool_private.h"

namespace vantrel {

// Restricts the sensor's event output to a window of the pixel array
// ("ROI" mode) or, in "RONI" mode, clears the sensor's ROI/RONI mode bit and
// leaves the window registers alone.
//
// Every change of a window coordinate is checked against the other three
// stored coordinates, so a window must stay inside the sensor at every step
// (shrink before moving right or down).
class Imx636ROI : public CameraToolRegister {
public:
    static constexpr int kSensorWidth = 1280;
    static constexpr int kSensorHeight = 720;
    // The window-done poll gives up after this many reads or this long,
    // whichever comes first.
    static constexpr unsigned kWindowPollAttempts = 1000;
    static constexpr std::chrono::milliseconds kWindowPollTimeLimit{500};

    // Clears the column and row masks; the window and enable bits stay as the
    // sensor has them until the first parameter change.
    Imx636ROI(std::shared_ptr<RegisterController> controller);
    ~Imx636ROI() override;

    void resetToFullRoi();
    void writeEnableRegisters(bool enable);
    // Programs the window (in "ROI" mode only) and waits for the sensor to
    // take it. False, with an error, when the sensor does not report the
    // window as done within the poll bound.
    bool writeROI();
    // Logs the reason when the window is not inside the sensor.
    bool isRoiFeasible(int x, int y, int width, int height);

    ToolInfo getToolInfo() override;
    std::map<std::string, BasicParameterInfo> getAllParamInfo() override;
    bool getParamInfo(std::string name, IntParameterInfo& info) override;
    bool getParamInfo(std::string name, FloatParameterInfo& info) override;
    bool getParamInfo(std::string name, BoolParameterInfo& info) override;
    bool getParamInfo(std::string name, EnumParameterInfo& info) override;
    bool getParamInfo(std::string name, StringParameterInfo& info) override;

    bool onParamChanged(uint8_t index, const ParamValue& oldValue, const ParamValue& newValue) override;

private:
    int storedInt(uint8_t index) const;
    bool roiMode() const;
};

}  // namespace vantrel
