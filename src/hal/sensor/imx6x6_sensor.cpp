/*
 * Brings up the sensor through whatever register access object it was given. init replays the
 * scripted power-down and power-up sequences, then sets individual named fields with short waits
 * between them. The streaming calls replay the start and stop scripts. initialized_ is set only at
 * the end of init and gates startStreaming, while stopStreaming may run before any init.
 */
#include "vantrel/hal/sensor/imx6x6_sensor.h"

#include <chrono>
#include <thread>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/sensor/imx636_register_scripts.h"

namespace vantrel {

namespace {

// sleep_for resumes after a signal for the time left.
void pauseUs(long microseconds) { std::this_thread::sleep_for(std::chrono::microseconds(microseconds)); }

}  // namespace

// The transport argument is unused; all access goes through registerAccess. Results of the replays
// and field writes are not checked, so a return of 0 only means registerAccess was present.
int Imx6x6Sensor::init(std::shared_ptr<Interface> /*transport*/) {
    if (!registerAccess) {
        VLOG_ERROR("Imx6x6Sensor init failed! No register controller provided!");
        return -1;
    }
    // A sensor left streaming is brought down before it is set up again.
    applyRegisterOperationSequence(issd_evk3_imx636_stop);
    applyRegisterOperationSequence(issd_evk3_imx636_destroy);
    applyRegisterOperationSequence(issd_evk3_imx636_init);
    temperatureInit();
    // The mirror and its amplifier are enabled 20 us apart, then 1 ms passes before the LIFO is
    // turned on.
    controlIphMirror(true);
    pauseUs(1000);
    controlLifo(true, true, true);
    // Internal time base (external false), so the pad_sync write in timeBaseConfig is skipped.
    timeBaseConfig(false, true);
    initialized_ = true;
    return 0;
}

int Imx6x6Sensor::startStreaming() {
    if (!initialized_) {
        VLOG_ERROR("Please initialize the Imx6x6Sensor first!");
        return -1;
    }
    if (!registerAccess) {
        VLOG_ERROR("Imx6x6Sensor startStreaming failed! No register controller provided!");
        return -1;
    }
    applyRegisterOperationSequence(issd_evk3_imx636_start);
    return 0;
}

int Imx6x6Sensor::stopStreaming() {
    if (!registerAccess) {
        VLOG_ERROR("Imx6x6Sensor stopStreaming failed! No register controller provided!");
        return -1;
    }
    applyRegisterOperationSequence(issd_evk3_imx636_stop);
    return 0;
}

void Imx6x6Sensor::temperatureInit() {
    writeRegisterField("adc_control", "adc_en", 1);
    writeRegisterField("adc_control", "adc_clk_en", 1);
    writeRegisterField("adc_misc_ctrl", "adc_buf_cal_en", 1);
    pauseUs(100);
    writeRegisterField("temp_ctrl", "temp_buf_en", 1);
    writeRegisterField("temp_ctrl", "temp_buf_cal_en", 1);
    pauseUs(100);
    writeRegisterField("adc_control", "adc_clk_en", 0);
}

void Imx6x6Sensor::controlIphMirror(bool enable) {
    writeRegisterField("iph_mirr_ctrl", "iph_mirr_en", enable);
    pauseUs(20);
    writeRegisterField("iph_mirr_ctrl", "iph_mirr_amp_en", enable);
    pauseUs(20);
}

// Only the all-false case clears bits. For example (false, true, x) sets lifo_out_en and leaves
// lifo_en as it was. The counter bit is written on every call, whichever branch ran.
void Imx6x6Sensor::controlLifo(bool enable, bool outputEnable, bool counterEnable) {
    if (enable && outputEnable) {
        writeRegisterField("lifo_ctrl", "lifo_en", 1);
        pauseUs(1000);
        writeRegisterField("lifo_ctrl", "lifo_out_en", 1);
        pauseUs(1000);
    } else if (enable) {
        writeRegisterField("lifo_ctrl", "lifo_en", 1);
    } else if (outputEnable) {
        writeRegisterField("lifo_ctrl", "lifo_out_en", 1);
    } else {
        writeRegisterField("lifo_ctrl", "lifo_en", 0);
        writeRegisterField("lifo_ctrl", "lifo_out_en", 0);
    }
    writeRegisterField("lifo_ctrl", "lifo_cnt_en", counterEnable);
}

// Each field is written separately, each a read-modify-write of the same register. With init's
// (false, true) this gives time_base_mode 0, external_mode 1, external_mode_enable 0 and
// Reserved_10_4 100.
void Imx6x6Sensor::timeBaseConfig(bool external, bool master) {
    writeRegisterField("ro/time_base_ctrl", "time_base_mode", external);
    writeRegisterField("ro/time_base_ctrl", "external_mode", master);
    writeRegisterField("ro/time_base_ctrl", "external_mode_enable", external);
    writeRegisterField("ro/time_base_ctrl", "Reserved_10_4", 100);
    if (external) writeRegisterField("dig_pad2_ctrl", "pad_sync", master ? 0xC : 0xF);
}

}  // namespace vantrel
