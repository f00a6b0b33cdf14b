/*
 * Drives the sensor's region-of-interest block from six registered parameters: enable, ROI or RONI
 * mode, and a window given by x, y, width and height. The constructor registers them in the order
 * RoiParam relies on and then opens every column and row mask. Changes arrive through
 * onParamChanged. An enable change writes the enable sequence. A window change checks the stored
 * window against the sensor size, programs its corners and waits for the sensor to confirm, then
 * re-sends the enable sequence when ROI is on.
 */
#include "vantrel/hal/tools/roi/imx636_roi.h"

#include <cstdint>
#include <cstdio>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel {

namespace {

// Parameter indexes, fixed by the registration order.
enum RoiParam : uint8_t { ENABLE_PARAM, MODE_PARAM, X_PARAM, Y_PARAM, WIDTH_PARAM, HEIGHT_PARAM };

// Counts of column (x) and row (y) mask registers that resetToFullRoi sets to effective.
constexpr int kColumnMaskRegisters = 40;
constexpr int kRowMaskRegisters = 23;

// Builds a mask register name with a two-digit index: prefix "roi/", axis "x" and index 5 give
// "roi/td_roi_x05".
std::string maskRegisterName(const std::string& prefix, const char* axis, int index) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%02d", index);
    return prefix + "td_roi_" + axis + digits;
}

}  // namespace

Imx636ROI::Imx636ROI(std::shared_ptr<RegisterController> controller)
    : CameraToolRegister(std::move(controller), "roi/") {
    // The registration order must match RoiParam, because onParamChanged and storedValue use these
    // positions as indexes.
    registerParam({"enable", BOOL, "Set whether ROI is enabled", "", {ParamConstraint::BoolDef{false}}});
    registerParam({"mode", ENUM, "Set ROI mode.", "", {ParamConstraint::EnumDef{{"ROI", "RONI"}, "ROI"}}});
    registerParam({"x", INT, "Set ROI x.", "pixel", {ParamConstraint::IntRange{0, kSensorWidth, 0}}});
    registerParam({"y", INT, "Set ROI y.", "pixel", {ParamConstraint::IntRange{0, kSensorHeight, 0}}});
    registerParam(
        {"width", INT, "Set ROI width.", "pixel", {ParamConstraint::IntRange{0, kSensorWidth, kSensorWidth}}});
    registerParam(
        {"height", INT, "Set ROI height.", "pixel", {ParamConstraint::IntRange{0, kSensorHeight, kSensorHeight}}});
    // Starts with every mask register set to effective, so the whole array is active before any
    // window is set.
    resetToFullRoi();
}

Imx636ROI::~Imx636ROI() = default;

void Imx636ROI::resetToFullRoi() {
    for (int i = 0; i < kColumnMaskRegisters; ++i) {
        registerController->writeRegisterFieldByAlias(maskRegisterName(registerPrefix, "x", i), "effective",
                                                      "enable");
    }
    for (int i = 0; i < kRowMaskRegisters; ++i) {
        registerController->writeRegisterFieldByAlias(maskRegisterName(registerPrefix, "y", i), "effective",
                                                      "enable");
    }
}

// Throws std::bad_variant_access if the stored value at index does not hold an int32_t. Only
// X_PARAM to HEIGHT_PARAM are read this way.
int Imx636ROI::storedInt(uint8_t index) const { return std::get<int32_t>(storedValue(index)); }

// True for ROI, false for RONI. It decides td_roi_roni_n_en and whether writeROI programs a window
// at all.
bool Imx636ROI::roiMode() const { return std::get<std::string>(storedValue(MODE_PARAM)) == "ROI"; }

// Writes the full enable sequence on every call, including the shadow trigger, and leaves both
// window control bits at 0.
void Imx636ROI::writeEnableRegisters(bool enable) {
    registerController->writeRegisterField("roi_ctrl", "roi_td_en", enable ? 1 : 0);
    registerController->writeRegisterField("roi_ctrl", "td_roi_roni_n_en", roiMode() ? 1 : 0);
    registerController->writeRegisterField("roi_ctrl", "px_td_rstn", 1);
    registerController->writeRegisterField("roi_ctrl", "roi_td_shadow_trigger", 1);
    registerController->writeRegisterField("roi_win_ctrl", "roi_master_en", 0);
    registerController->writeRegisterField("roi_win_ctrl", "roi_win_done", 0);
}

bool Imx636ROI::writeROI() {
    // In RONI mode no window is written and the call succeeds.
    if (!roiMode()) return true;
    int x = storedInt(X_PARAM);
    int y = storedInt(Y_PARAM);
    registerController->writeRegisterField("roi_win_start_addr", "roi_win_start_x", static_cast<uint32_t>(x));
    registerController->writeRegisterField("roi_win_start_addr", "roi_win_start_y", static_cast<uint32_t>(y));
    // The end corner is start plus size: x 100 with width 200 gives roi_win_end_x 300.
    registerController->writeRegisterField("roi_win_end_addr", "roi_win_end_x",
                                           static_cast<uint32_t>(x + storedInt(WIDTH_PARAM)));
    registerController->writeRegisterField("roi_win_end_addr", "roi_win_end_y",
                                           static_cast<uint32_t>(y + storedInt(HEIGHT_PARAM)));
    // Setting roi_master_en starts the window sequence, and its completion is read back below
    // through roi_win_done.
    registerController->writeRegisterField("roi_win_ctrl", "roi_master_en", 1);

    // A sensor that has gone away never sets the bit; do not spin forever.
    const auto deadline = std::chrono::steady_clock::now() + kWindowPollTimeLimit;
    // Stops at whichever limit comes first, the attempt count or the time limit. The reads are not
    // spaced out.
    for (unsigned attempt = 0; attempt < kWindowPollAttempts; ++attempt) {
        uint32_t done = 0;
        registerController->readRegisterField("roi_win_ctrl", "roi_win_done", done);
        if (done == 1) return true;
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    VLOG_ERROR("ROI window not done: the sensor did not set roi_win_done");
    return false;
}

bool Imx636ROI::isRoiFeasible(int x, int y, int width, int height) {
    // Each refusal names the values, so the caller sees which one to change.
    if (x < 0 || y < 0) {
        VLOG_ERROR("Error: x and y must be non-negative. (x %d, y %d)", x, y);
        return false;
    }
    if (width <= 0 || height <= 0) {
        VLOG_ERROR("Error: width and height must be positive. (width %d, height %d)", width, height);
        return false;
    }
    // 64-bit sums: the four values come from the caller unchecked.
    const int64_t right = int64_t{x} + width;
    const int64_t bottom = int64_t{y} + height;
    // A window may end exactly on the sensor edge, so right equal to kSensorWidth passes. With x
    // 2147483000 and width 1000, the int sum would overflow; in 64 bits it is 2147484000 and is
    // refused.
    if (right <= kSensorWidth && bottom <= kSensorHeight) return true;
    VLOG_ERROR("Error: ROI window exceeds sensor boundaries. (x %d + width %d = %lld, y %d + height %d = %lld; the "
               "sensor is %d x %d)",
               x, width, static_cast<long long>(right), y, height, static_cast<long long>(bottom), kSensorWidth,
               kSensorHeight);
    return false;
}

ToolInfo Imx636ROI::getToolInfo() {
    return {ROI, "ROI", {"enable", "mode", "x", "y", "width", "height"}, "ROI of IMX636/646 sensor"};
}

// These getters forward to the base class descriptions built from the registerParam calls in the
// constructor.
std::map<std::string, BasicParameterInfo> Imx636ROI::getAllParamInfo() { return describeAllParams(); }

bool Imx636ROI::getParamInfo(std::string name, IntParameterInfo& info) { return describeParam(name, info); }
bool Imx636ROI::getParamInfo(std::string name, FloatParameterInfo& info) { return describeParam(name, info); }
bool Imx636ROI::getParamInfo(std::string name, BoolParameterInfo& info) { return describeParam(name, info); }
bool Imx636ROI::getParamInfo(std::string name, EnumParameterInfo& info) { return describeParam(name, info); }
bool Imx636ROI::getParamInfo(std::string name, StringParameterInfo& info) { return describeParam(name, info); }

// Returning false refuses the change. The old value passed as the second argument is not used
// here.
bool Imx636ROI::onParamChanged(uint8_t index, const ParamValue&, const ParamValue& newValue) {
    switch (index) {
        case ENABLE_PARAM:
            writeEnableRegisters(std::get<bool>(newValue));
            return true;
        case MODE_PARAM: {
            // Takes effect at the next enable or window sequence.
            const std::string& mode = std::get<std::string>(newValue);
            // Only checks the name against the two modes the constructor registered.
            return mode == "ROI" || mode == "RONI";
        }
        case X_PARAM:
        case Y_PARAM:
        case WIDTH_PARAM:
        case HEIGHT_PARAM:
            // All four stored values are checked together, so a change to one field can be refused
            // because of another. The enable sequence is re-sent only when ROI is on, and only
            // after the window is confirmed.
            if (!isRoiFeasible(storedInt(X_PARAM), storedInt(Y_PARAM), storedInt(WIDTH_PARAM), storedInt(HEIGHT_PARAM))) return false;
            if (!writeROI()) return false;
            if (std::get<bool>(storedValue(ENABLE_PARAM))) writeEnableRegisters(true);
            return true;
        default:
            return false;
    }
}

}  // namespace vantrel
