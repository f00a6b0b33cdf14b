/*
 * Drives the IMX636 event rate controller through two callback parameters, enable and
 * max_event_rate. The constructor fills lutTable with the values for two lookup tables.
 * initialize() writes a fixed configuration sequence and both tables to the erc registers, leaving
 * every dropping stage off. setEnable always runs initialize() first and then sets time dropping.
 * The rate is held as a target count per reference period, so both reading and writing it depend
 * on the reference period register.
 */
#include "vantrel/hal/tools/event_rate_control/imx636_event_rate_control.h"

#include <cstdio>
#include <functional>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel {

namespace {

constexpr uint32_t kReservedLutEntries = 230;
constexpr uint32_t kReservedLutBase = 0x6800;
constexpr uint32_t kReservedLutValue = 8;
constexpr uint32_t kTimeDropLutEntries = 256;
constexpr uint32_t kInitialReferencePeriod = 200;
constexpr uint32_t kInitialTargetEventRate = 10000;
// Multiplied in and divided out in both conversions, so it cancels and leaves only integer
// truncation on read.
constexpr uint64_t kEventsPerMega = 1000000;

std::string reservedLutRegister(uint32_t index) {
    char name[32];
    // Registers are four bytes apart: index 0 names erc/Reserved_6800, index 1 erc/Reserved_6804,
    // and the last index, 229, erc/Reserved_6B94.
    std::snprintf(name, sizeof name, "erc/Reserved_%04X", kReservedLutBase + 4 * index);
    return name;
}

std::string timeDropLutRegister(uint32_t index) {
    char name[32];
    // Index 3 names erc/t_drop_lut_03; its two fields, made by timeDropLutField(6) and (7), are
    // tlut006 and tlut007.
    std::snprintf(name, sizeof name, "erc/t_drop_lut_%02u", index);
    return name;
}

std::string timeDropLutField(uint32_t index) {
    char name[16];
    std::snprintf(name, sizeof name, "tlut%03u", index);
    return name;
}

}  // namespace

Imx636EventRateControl::Imx636EventRateControl(std::shared_ptr<RegisterController> controller)
    : CameraToolRegisterWithCallback(std::move(controller), "erc/") {
    using Self = Imx636EventRateControl;
    parameterDefinitions = {
        {"enable", "Set whether the Event Rate Control function is enabled", BOOL,
         BoolParameterInfo{false, std::bind_front(&Self::getEnable, this), std::bind_front(&Self::setEnable, this)}},
        {"max_event_rate", "Set threshold", INT,
         IntParameterInfo{0, kRateLimit, kRateLimit, "MEv/s", std::bind_front(&Self::getMaxEventRate, this),
                          std::bind_front(&Self::setMaxEventRate, this)}},
    };
    auto& reserved = lutTable["Reserved"];
    for (uint32_t i = 0; i < kReservedLutEntries; ++i) {
        // Each reserved entry holds the same value four times, one per byte field written in
        // initialize().
        reserved[i] = {kReservedLutValue, kReservedLutValue, kReservedLutValue, kReservedLutValue};
    }
    // The time drop table is the identity.
    auto& timeDrop = lutTable["t_drop_lut"];
    // Entry i carries 2i and 2i+1 for its register's two fields; initialize() writes only the
    // first two values.
    for (uint32_t i = 0; i < kTimeDropLutEntries; ++i) timeDrop[i] = {2 * i, 2 * i + 1, 0, 0};
    for (const FullParameterInfo& info : parameterDefinitions) addRegister2Map(info);
}

Imx636EventRateControl::~Imx636EventRateControl() = default;

ToolInfo Imx636EventRateControl::getToolInfo() {
    return {EVENT_RATE_CONTROL, "EventRateControl", {"enable", "max_event_rate"}, "ERC of IMX636/646 sensor"};
}

Imx636EventRateControl::LutEntry Imx636EventRateControl::lutEntry(const std::string& table, uint32_t index) const {
    auto t = lutTable.find(table);
    if (t == lutTable.end()) return {};
    auto entry = t->second.find(index);
    // A missing table or index yields a default-constructed entry rather than an error.
    return entry == t->second.end() ? LutEntry{} : entry->second;
}

void Imx636EventRateControl::initialize() {
    VLOG_INFO("Imx636 ERC Init");
    RegisterController& rc = *registerController;
    // Reserved_1_0 stays 0 for the whole sequence and becomes 1 only at its end, and getEnable
    // requires that 1.
    rc.writeRegisterField("erc/Reserved_6000", "Reserved_1_0", 0);
    rc.writeRegisterField("erc/in_drop_rate_control", "cfg_event_delay_fifo_en", 1);
    rc.writeRegisterField("erc/reference_period", "erc_reference_period", kInitialReferencePeriod);
    rc.writeRegisterField("erc/td_target_event_rate", "target_event_rate", kInitialTargetEventRate);
    rc.writeRegisterField("erc/erc_enable", "erc_en", 1);
    rc.writeRegisterField("erc/erc_enable", "Reserved_1", 1);
    rc.writeRegisterField("erc/erc_enable", "Reserved_2", 0);
    // Reserved_0 of Reserved_602C is held at 1 only while the reserved table is written.
    rc.writeRegisterField("erc/Reserved_602C", "Reserved_0", 1);
    static const char* const kReservedFields[] = {"Reserved_5_0", "Reserved_13_8", "Reserved_21_16", "Reserved_29_24"};
    for (uint32_t i = 0; i < kReservedLutEntries; ++i) {
        const std::string reg = reservedLutRegister(i);
        LutEntry values = lutEntry("Reserved", i);
        for (size_t f = 0; f < values.size(); ++f) rc.writeRegisterField(reg, kReservedFields[f], values[f]);
    }
    rc.writeRegisterField("erc/Reserved_602C", "Reserved_0", 0);
    for (uint32_t i = 0; i < kTimeDropLutEntries; ++i) {
        const std::string reg = timeDropLutRegister(i);
        LutEntry values = lutEntry("t_drop_lut", i);
        rc.writeRegisterField(reg, timeDropLutField(2 * i), values[0]);
        rc.writeRegisterField(reg, timeDropLutField(2 * i + 1), values[1]);
    }
    rc.writeRegisterField("erc/t_dropping_control", "t_dropping_en", 0);
    rc.writeRegisterField("erc/h_dropping_control", "h_dropping_en", 0);
    rc.writeRegisterField("erc/v_dropping_control", "v_dropping_en", 0);
    rc.writeRegisterField("erc/Reserved_6000", "Reserved_1_0", 1);
}

bool Imx636EventRateControl::setEnable(bool enable) {
    // Runs even when disabling, so every call rewrites both tables and resets the target rate.
    initialize();
    registerController->writeRegisterField("erc/t_dropping_control", "t_dropping_en", enable ? 1 : 0);
    // initialize() reset the target; bring back the rate last set.
    if (enable) return setMaxEventRate(currentRate);
    return true;
}

bool Imx636EventRateControl::getEnable(bool& enable) {
    uint32_t mode = 0;
    uint32_t dropping = 0;
    registerController->readRegisterField("erc/Reserved_6000", "Reserved_1_0", mode);
    registerController->readRegisterField("erc/t_dropping_control", "t_dropping_en", dropping);
    // On only when Reserved_1_0 and t_dropping_en both read 1.
    enable = mode == 1 && dropping == 1;
    return true;
}

bool Imx636EventRateControl::setMaxEventRate(int rate) {
    // The bound is the member rateLimit. currentRate changes only after this check and the period
    // check both pass.
    if (rate < 0 || rate > rateLimit) {
        VLOG_ERROR("Current event rate %d MEv/s exceed the limit %d MEv/s", rate, rateLimit);
        return false;
    }
    const uint64_t period = getCountPeriod();
    if (period == 0) {
        VLOG_ERROR("Event rate control: the reference period reads as 0, rate not set");
        return false;
    }
    currentRate = rate;
    // The 1e6 factors cancel, so target = rate × period: 10 MEv/s with a period of 200 gives 2000.
    // The uint64 math keeps the product from overflowing before the cast.
    const uint64_t target = static_cast<uint64_t>(rate) * period * kEventsPerMega / kEventsPerMega;
    registerController->writeRegister("erc/td_target_event_rate", static_cast<uint32_t>(target));
    VLOG_DEBUG("set event rate(MEv/s): %d", rate);
    return true;
}

bool Imx636EventRateControl::getMaxEventRate(int& rate) {
    const uint64_t period = getCountPeriod();
    if (period == 0) {
        VLOG_ERROR("Event rate control: the reference period reads as 0, rate unknown");
        rate = 0;
        return false;
    }
    uint32_t target = 0;
    registerController->readRegister("erc/td_target_event_rate", target);
    // Inverse with truncation: a target of 2000 over period 200 reads 10, and 2199 still reads 10.
    rate = static_cast<int>(static_cast<uint64_t>(target) * kEventsPerMega / period / kEventsPerMega);
    return true;
}

uint32_t Imx636EventRateControl::getCountPeriod() const {
    uint32_t period = 0;
    // A failed read also returns 0, so the setter and getter refuse it just like a zero period.
    if (!registerController->readRegister("erc/reference_period", period)) return 0;
    return period;
}

}  // namespace vantrel
