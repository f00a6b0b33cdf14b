/*
 * Derives the sensor's output settings from register values and applies them to streamed events.
 * readSensorOutputSettings reads the trigger, region-of-interest and event-rate-control fields of
 * the IMX636 register table; SensorOutputFilter then drops triggers and pixels accordingly, either
 * on decoded event lists through apply or word by word on raw EVT3 data through passWord, which
 * tracks row, time and vector base across calls.
 */
#include "virtual_camera/sensor_output.h"

#include <bit>
#include <string>

#include "register_file/register_file.h"
#include "vantrel/hal/data_stream/decoder.h"
#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/sensor/register_map.h"

namespace vantrel::emulator {

namespace {

// A field of the IMX636 table, located once by name.
struct FieldRef {
    uint32_t address = 0;
    const Register::Field* field = nullptr;

    uint32_t in(uint32_t value) const { return field->getBitfieldInValue(value); }
    uint32_t peek(const RegisterFile& registers) const { return in(registers.peek(address)); }
};

// The fields that decide the sensor's output.
struct OutputFields {
    // The map is declared first so it is built before the locate calls below use it.
    const RegisterMap map{Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636"};
    const FieldRef triggerIn = locate("edf/trigger_in", "enable");
    const FieldRef roiEnable = locate("roi_ctrl", "roi_td_en");
    const FieldRef roiKeepsInside = locate("roi_ctrl", "td_roi_roni_n_en");
    const FieldRef ercBlock = locate("erc/Reserved_6000", "Reserved_1_0");
    const FieldRef ercTimeDropping = locate("erc/t_dropping_control", "t_dropping_en");
    const FieldRef ercPeriod = locate("erc/reference_period", "erc_reference_period");
    const FieldRef ercTarget = locate("erc/td_target_event_rate", "target_event_rate");
    const FieldRef startX = locate("roi_win_start_addr", "roi_win_start_x");
    const FieldRef startY = locate("roi_win_start_addr", "roi_win_start_y");
    const FieldRef endX = locate("roi_win_end_addr", "roi_win_end_x");
    const FieldRef endY = locate("roi_win_end_addr", "roi_win_end_y");

    FieldRef locate(const std::string& reg, const std::string& field) const {
        const Register& found = map.at(reg);
        return FieldRef{found.address, &found.field(field)};
    }
};

const OutputFields& outputFields() {
    // A function-local static, so the name lookups run once, on first use.
    static const OutputFields fields;
    return fields;
}

constexpr uint32_t kVector12Columns = 12;
constexpr uint32_t kVector8Columns = 8;

}  // namespace

SensorOutputSettings readSensorOutputSettings(const RegisterFile& registers) {
    const OutputFields& f = outputFields();
    SensorOutputSettings settings;
    settings.triggerInput = f.triggerIn.peek(registers) != 0;
    settings.roiEnabled = f.roiEnable.peek(registers) != 0;
    settings.roiKeepsInside = f.roiKeepsInside.peek(registers) != 0;
    // ROI coordinates are set only when the register file has a taken window; otherwise they keep
    // their defaults.
    if (const auto window = registers.takenRoiWindow()) {
        settings.roiX0 = f.startX.in(window->start);
        settings.roiY0 = f.startY.in(window->start);
        settings.roiX1 = f.endX.in(window->end);
        settings.roiY1 = f.endY.in(window->end);
    }
    settings.ercPeriodUs = f.ercPeriod.peek(registers);
    settings.ercTargetPerPeriod = f.ercTarget.peek(registers);
    // ERC counts as on only with the block field at 1, time dropping set and a nonzero period;
    // that period is what startPeriod divides by.
    settings.ercEnabled =
        f.ercBlock.peek(registers) == 1 && f.ercTimeDropping.peek(registers) != 0 && settings.ercPeriodUs != 0;
    return settings;
}

void SensorOutputFilter::configure(const SensorOutputSettings& settings) {
    // Period counting restarts only when an ERC setting changes, so reapplying the same settings
    // keeps the current period's count.
    if (settings.ercEnabled != settings_.ercEnabled || settings.ercPeriodUs != settings_.ercPeriodUs ||
        settings.ercTargetPerPeriod != settings_.ercTargetPerPeriod) {
        periodBegin_ = 0;
        periodEnd_ = 0;
        periodCount_ = 0;
    }
    settings_ = settings;
}

void SensorOutputFilter::startPeriod(uint64_t t) {
    // Aligns the period to a multiple of its length: t 12345 with a 1000 µs period gives 12000 to
    // 13000.
    periodBegin_ = t - t % settings_.ercPeriodUs;
    periodEnd_ = periodBegin_ + settings_.ercPeriodUs;
    periodCount_ = 0;
}

void SensorOutputFilter::apply(std::vector<Event2D>& events, std::vector<EventTriggerIn>& triggers) {
    if (!settings_.triggerInput) triggers.clear();
    if (!dropsPixels()) return;
    size_t kept = 0;
    for (const Event2D& e : events) {
        // Compacts kept events to the front in place, keeping their order.
        if (pass(e.x, e.y, e.t)) events[kept++] = e;
    }
    events.resize(kept);
}

bool SensorOutputFilter::passWord(uint16_t& word) {
    const uint32_t payload = word & 0xFFFu;
    // Pixel words use the time assembled from the words before them.
    const uint64_t t = timeHigh_ << 12 | timeLow_;
    switch (word >> 12) {
    case Evt3Raw::EVT_ADDR_Y:
        row_ = payload;
        return true;
    case Evt3Raw::EVT_TIME_LOW:
        timeLow_ = payload;
        return true;
    case Evt3Raw::EVT_TIME_HIGH:
        // A new high part starts its low part at 0; a repeated one keeps it.
        if (payload != timeHigh_) timeLow_ = 0;
        timeHigh_ = payload;
        return true;
    case Evt3Raw::VECT_BASE_X:
        vectorBase_ = payload & 0x7FFu;
        return true;
    case Evt3Raw::EXT_TRIGGER:
        return settings_.triggerInput;
    case Evt3Raw::EVT_ADDR_X:
        return !dropsPixels() || pass(payload & 0x7FFu, row_, t);
    case Evt3Raw::VECT_12:
    case Evt3Raw::VECT_8: {
        const uint32_t columns = (word >> 12) == Evt3Raw::VECT_12 ? kVector12Columns : kVector8Columns;
        const uint32_t base = vectorBase_;
        // The base advances by the vector's width whether or not pixels are dropped, so later
        // vectors on the row keep their columns.
        vectorBase_ += columns;
        if (!dropsPixels()) return true;
        uint32_t mask = payload & ((1u << columns) - 1);
        // Tests each set bit lowest first, clearing those of dropped pixels: with base 100 and
        // mask 0b101 it tests columns 100 and 102. The word is kept with its type nibble even when
        // every bit is cleared.
        for (uint32_t bits = mask; bits != 0; bits &= bits - 1) {
            const uint32_t bit = bits & (0u - bits);
            if (!pass(base + static_cast<uint32_t>(std::countr_zero(bit)), row_, t)) mask &= ~bit;
        }
        word = static_cast<uint16_t>((word & 0xF000u) | mask);
        return true;
    }
    default:
        return true;
    }
}

}  // namespace vantrel::emulator
