#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/base/define/types.h"

namespace vantrel::emulator {

class RegisterFile;

// What the sensor lets into its output, as its registers set it.
struct SensorOutputSettings {
    // edf/trigger_in.enable: trigger edges reach the stream.
    bool triggerInput = true;

    // roi_ctrl.roi_td_en: pixels are kept or dropped by the window.
    bool roiEnabled = false;
    // roi_ctrl.td_roi_roni_n_en: 1 keeps the window ("ROI"), 0 keeps the rest ("RONI").
    bool roiKeepsInside = true;
    // The window the sensor took last, [x0, x1) x [y0, y1): the end registers
    // hold one past the last column and row.
    uint32_t roiX0 = 0;
    uint32_t roiY0 = 0;
    uint32_t roiX1 = 1280;
    uint32_t roiY1 = 720;

    // The event rate controller drops pixel events beyond `ercTargetPerPeriod`
    // in each reference period of `ercPeriodUs` microseconds. It runs while
    // the block is on (erc/Reserved_6000 low bits 1) and time dropping is on
    // (erc/t_dropping_control.t_dropping_en), as the rate tool reads it back,
    // and never with a period of 0.
    bool ercEnabled = false;
    uint32_t ercPeriodUs = 0;
    uint32_t ercTargetPerPeriod = 0;

    bool operator==(const SensorOutputSettings&) const = default;
};

// The settings the register file holds now (no access is logged). The mask
// registers of the ROI block, biases, anti-flicker and trail filter are kept
// by the register file but do not change the output.
SensorOutputSettings readSensorOutputSettings(const RegisterFile& registers);

// Drops what the sensor would not send. Pixel events go first through the ROI
// window, then through the rate controller, which counts only what the window
// let through. Events must come in time order; a step back in time (a RAW body
// that loops) starts a new reference period.
//
// Not thread-safe: the stream source that owns it calls it on the thread that
// produces the stream. Per event: a few compares, no allocation.
class SensorOutputFilter {
public:
    // Takes effect for the next event; the rate controller's count starts
    // afresh only when its own settings change.
    void configure(const SensorOutputSettings& settings);
    bool dropsPixels() const { return settings_.roiEnabled || settings_.ercEnabled; }

    bool pass(uint32_t x, uint32_t y, uint64_t t) {
        if (settings_.roiEnabled) {
            const bool inside = x >= settings_.roiX0 && x < settings_.roiX1 && y >= settings_.roiY0 &&
                                y < settings_.roiY1;
            if (inside != settings_.roiKeepsInside) return false;
        }
        if (!settings_.ercEnabled) return true;
        if (t >= periodEnd_ || t < periodBegin_) startPeriod(t);
        if (periodCount_ >= settings_.ercTargetPerPeriod) return false;
        ++periodCount_;
        return true;
    }

    // Removes, in place and keeping order, the events and triggers the sensor
    // would not send.
    void apply(std::vector<Event2D>& events, std::vector<EventTriggerIn>& triggers);

    // One EVT 3.0 word of a recorded stream: false when the word must not go
    // out; a vector word keeps only the columns that pass (a word left with
    // no column still goes out, so the decoder's column base moves on). It
    // follows time, row and column base on every word, filtering or not.
    bool passWord(uint16_t& word);
    // The payloads of the time-high and time-low words that set the time of
    // the words passed so far.
    uint16_t timeHighPayload() const { return static_cast<uint16_t>(timeHigh_); }
    uint16_t timeLowPayload() const { return static_cast<uint16_t>(timeLow_); }

private:
    void startPeriod(uint64_t t);

    SensorOutputSettings settings_;
    uint64_t periodBegin_ = 0;
    uint64_t periodEnd_ = 0;  // 0: no period yet
    uint32_t periodCount_ = 0;

    // The decoder's state along a recorded stream.
    uint64_t timeHigh_ = 0;
    uint64_t timeLow_ = 0;
    uint32_t row_ = 0;
    uint32_t vectorBase_ = 0;
};

}  // namespace vantrel::emulator
