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
};

// The fields that decide the sensor's output, in the order they are peeked.
struct OutputFields {
    enum Index { TRIGGER_IN, ROI_CTRL_EN, ROI_MODE, ERC_BLOCK, ERC_T_DROP, ERC_PERIOD, ERC_TARGET, COUNT };

    const RegisterMap map{Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636"};
    FieldRef refs[COUNT];
    uint32_t addresses[COUNT] = {};
    FieldRef startX, startY, endX, endY;

    FieldRef locate(const std::string& reg, const std::string& field) const {
        const Register* found = map.find(reg);
        return FieldRef{found->address, &found->field(field)};
    }

    OutputFields() {
        refs[TRIGGER_IN] = locate("edf/trigger_in", "enable");
        refs[ROI_CTRL_EN] = locate("roi_ctrl", "roi_td_en");
        refs[ROI_MODE] = locate("roi_ctrl", "td_roi_roni_n_en");
        refs[ERC_BLOCK] = locate("erc/Reserved_6000", "Reserved_1_0");
        refs[ERC_T_DROP] = locate("erc/t_dropping_control", "t_dropping_en");
        refs[ERC_PERIOD] = locate("erc/reference_period", "erc_reference_period");
        refs[ERC_TARGET] = locate("erc/td_target_event_rate", "target_event_rate");
        for (int i = 0; i < COUNT; ++i) addresses[i] = refs[i].address;
        startX = locate("roi_win_start_addr", "roi_win_start_x");
        startY = locate("roi_win_start_addr", "roi_win_start_y");
        endX = locate("roi_win_end_addr", "roi_win_end_x");
        endY = locate("roi_win_end_addr", "roi_win_end_y");
    }
};

const OutputFields& outputFields() {
    static const OutputFields fields;
    return fields;
}

constexpr uint32_t kVector12Columns = 12;
constexpr uint32_t kVector8Columns = 8;

}  // namespace

SensorOutputSettings readSensorOutputSettings(const RegisterFile& registers) {
    const OutputFields& f = outputFields();
    uint32_t values[OutputFields::COUNT];
    registers.peek(f.addresses, values, OutputFields::COUNT);
    auto field = [&](OutputFields::Index i) { return f.refs[i].in(values[i]); };

    SensorOutputSettings settings;
    settings.triggerInput = field(OutputFields::TRIGGER_IN) != 0;
    settings.roiEnabled = field(OutputFields::ROI_CTRL_EN) != 0;
    settings.roiKeepsInside = field(OutputFields::ROI_MODE) != 0;
    if (const auto window = registers.takenRoiWindow()) {
        settings.roiX0 = f.startX.in(window->start);
        settings.roiY0 = f.startY.in(window->start);
        settings.roiX1 = f.endX.in(window->end);
        settings.roiY1 = f.endY.in(window->end);
    }
    settings.ercPeriodUs = field(OutputFields::ERC_PERIOD);
    settings.ercTargetPerPeriod = field(OutputFields::ERC_TARGET);
    settings.ercEnabled = field(OutputFields::ERC_BLOCK) == 1 && field(OutputFields::ERC_T_DROP) != 0 &&
                          settings.ercPeriodUs != 0;
    return settings;
}

void SensorOutputFilter::configure(const SensorOutputSettings& settings) {
    if (settings.ercEnabled != settings_.ercEnabled || settings.ercPeriodUs != settings_.ercPeriodUs ||
        settings.ercTargetPerPeriod != settings_.ercTargetPerPeriod) {
        periodBegin_ = 0;
        periodEnd_ = 0;
        periodCount_ = 0;
    }
    settings_ = settings;
}

void SensorOutputFilter::startPeriod(uint64_t t) {
    periodBegin_ = t - t % settings_.ercPeriodUs;
    periodEnd_ = periodBegin_ + settings_.ercPeriodUs;
    periodCount_ = 0;
}

void SensorOutputFilter::apply(std::vector<Event2D>& events, std::vector<EventTriggerIn>& triggers) {
    if (!settings_.triggerInput) triggers.clear();
    if (!dropsPixels()) return;
    size_t kept = 0;
    for (const Event2D& e : events) {
        if (pass(e.x, e.y, e.t)) events[kept++] = e;
    }
    events.resize(kept);
}

bool SensorOutputFilter::passWord(uint16_t& word) {
    const uint32_t payload = word & 0xFFFu;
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
        vectorBase_ += columns;
        if (!dropsPixels()) return true;
        uint32_t mask = payload & ((1u << columns) - 1);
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
