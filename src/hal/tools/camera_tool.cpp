/*
 * Keeps a tool's parameters in two parallel vectors, descriptors_ and values_, addressed by a
 * uint8_t index that is found by name. set() checks the value's kind, clamps numbers to their
 * range and checks enum options. It then stores the result and calls the onParamChanged hook,
 * restoring the old value if the hook refuses. get() asks the onParamRead hook first and falls
 * back on the stored value. The typed getParam and setParam overloads and the JSON load and save
 * all go through get() and set(), so subclasses change behaviour through the two hooks.
 */
#include "vantrel/hal/tools/camera_tool.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "vantrel/base/logging/logger.h"

namespace vantrel {

namespace {

// Reads one alternative of a parameter for the typed getters.
template <typename T>
bool readAs(const CameraTool& tool, const std::string& name, T& value, const char* kind) {
    // Fails and logs "not implemented" both for an unknown name and for a value of another kind,
    // for example reading a float parameter as int.
    std::optional<ParamValue> current = tool.get(name);
    if (current && std::holds_alternative<T>(*current)) {
        value = std::get<T>(*current);
        return true;
    }
    VLOG_ERROR("Get %s parameter '%s' not implemented", kind, name.c_str());
    return false;
}

// STRING and ENUM parameters both carry std::string values. The return after the switch covers
// type values outside the listed enumerators.
bool kindMatches(ToolParameterType type, const ParamValue& value) {
    switch (type) {
        case INT: return std::holds_alternative<int32_t>(value);
        case FLOAT: return std::holds_alternative<float>(value);
        case BOOL: return std::holds_alternative<bool>(value);
        case STRING:
        case ENUM: return std::holds_alternative<std::string>(value);
    }
    return false;
}

template <typename T, typename Range>
T clampToRange(T value, const Range& range) {
    // With a range of -20..0, 5 becomes 0 and -30 becomes -20.
    if (value < range.min) return range.min;
    if (value > range.max) return range.max;
    return value;
}

// A value outside its range is applied as the nearest bound; the caller is
// told, so a setting never changes in silence.
void warnClamped(const std::string& name, int32_t requested, const ParamConstraint::IntRange& range,
                 int32_t applied) {
    VLOG_WARN("Parameter '%s': %d is outside its range %d..%d; %d applied", name.c_str(), requested, range.min,
              range.max, applied);
}

void warnClamped(const std::string& name, float requested, const ParamConstraint::FloatRange& range,
                 float applied) {
    VLOG_WARN("Parameter '%s': %g is outside its range %g..%g; %g applied", name.c_str(),
              static_cast<double>(requested), static_cast<double>(range.min), static_cast<double>(range.max),
              static_cast<double>(applied));
}

template <typename T, typename Range>
T clampReported(const std::string& name, T value, const Range& range) {
    const T applied = clampToRange(value, range);
    // Warns only when the value moved, so in-range values pass silently.
    if (applied != value) warnClamped(name, value, range, applied);
    return applied;
}

// JSON integers reach int parameters as their low 32 bits.
int32_t lowBits32(const nlohmann::json& number) {
    // Signed and unsigned JSON integers are both cut to their low 32 bits: 4294967297 becomes 1,
    // and -1 stays -1. set() then clamps the result to the range.
    uint64_t bits = number.is_number_unsigned() ? number.get<uint64_t>()
                                                : static_cast<uint64_t>(number.get<int64_t>());
    return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

}  // namespace

CameraTool::CameraTool(std::string prefix) : registerPrefix(std::move(prefix)) {}

CameraTool::~CameraTool() = default;

bool CameraTool::getParam(std::string name, int& value) { return readAs(*this, name, value, "int"); }
bool CameraTool::getParam(std::string name, float& value) { return readAs(*this, name, value, "float"); }
bool CameraTool::getParam(std::string name, bool& value) { return readAs(*this, name, value, "bool"); }
bool CameraTool::getParam(std::string name, std::string& value) { return readAs(*this, name, value, "string"); }

namespace {
template <typename T>
bool writeAs(CameraTool& tool, const std::string& name, const T& value, const char* kind) {
    if (!tool.findParamIndex(name)) {
        VLOG_ERROR("Set %s parameter '%s' not implemented", kind, name.c_str());
        return false;
    }
    return tool.set(name, ParamValue(value));
}
}  // namespace

bool CameraTool::setParam(std::string name, const int& value) { return writeAs(*this, name, value, "int"); }
bool CameraTool::setParam(std::string name, const float& value) { return writeAs(*this, name, value, "float"); }
bool CameraTool::setParam(std::string name, const double& value) {
    // Narrowed to float first, so precision beyond float is rounded away before any clamping.
    return setParam(std::move(name), static_cast<float>(value));
}
bool CameraTool::setParam(std::string name, const bool& value) { return writeAs(*this, name, value, "bool"); }
// Without this overload, a string literal would convert to bool, a standard conversion that
// overload resolution prefers over building a std::string.
bool CameraTool::setParam(std::string name, const char* value) {
    return setParam(std::move(name), std::string(value));
}
bool CameraTool::setParam(std::string name, const std::string& value) {
    return writeAs(*this, name, value, "string");
}

// Default hook accepts every change, so a plain tool just keeps the stored value.
bool CameraTool::onParamChanged(uint8_t, const ParamValue&, const ParamValue&) { return true; }

// Default hook declines, so get() returns the stored value.
bool CameraTool::onParamRead(uint8_t, ParamValue&) const { return false; }

// Linear search that returns the first match, so a later descriptor with a duplicate name is never
// reached by name.
std::optional<uint8_t> CameraTool::findParamIndex(std::string_view name) const {
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        if (descriptors_[i].name == name) return static_cast<uint8_t>(i);
    }
    return std::nullopt;
}

void CameraTool::registerParam(ParamDescriptor descriptor) {
    if (descriptors_.size() >= kMaxParams) {
        VLOG_ERROR("Too many parameters, '%s' not registered", descriptor.name.c_str());
        return;
    }
    // Pushed together with the descriptor so values_[i] always belongs to descriptors_[i]; the
    // starting value is the constraint's default.
    values_.push_back(defaultValueFromConstraint(descriptor.constraint));
    descriptors_.push_back(std::move(descriptor));
}

std::optional<ParamValue> CameraTool::get(std::string_view name) const {
    std::optional<uint8_t> index = findParamIndex(name);
    if (!index) return std::nullopt;
    ParamValue fromHook;
    // A hook that returns true overrides the stored value, for example with a live register
    // reading.
    if (onParamRead(*index, fromHook)) return fromHook;
    return values_[*index];
}

bool CameraTool::set(std::string_view name, const ParamValue& value) {
    std::optional<uint8_t> index = findParamIndex(name);
    if (!index) return false;
    const ParamDescriptor& descriptor = descriptors_[*index];
    // A kind mismatch is refused without logging and without calling the hook.
    if (!kindMatches(descriptor.type, value)) return false;

    ParamValue newValue = value;
    switch (descriptor.type) {
        case INT:
            // Out-of-range numbers are not refused; they are replaced by the nearest bound, with a
            // warning.
            newValue = clampReported(descriptor.name, std::get<int32_t>(value),
                                     std::get<ParamConstraint::IntRange>(descriptor.constraint.definition));
            break;
        case FLOAT: {
            const auto& range = std::get<ParamConstraint::FloatRange>(descriptor.constraint.definition);
            // NaN compares false against both bounds and would pass the clamp.
            if (std::isnan(std::get<float>(value))) return false;
            newValue = clampReported(descriptor.name, std::get<float>(value), range);
            break;
        }
        case ENUM: {
            const auto& options = std::get<ParamConstraint::EnumDef>(descriptor.constraint.definition).options;
            bool known = false;
            // Options match exactly and case-sensitively; an unknown option is refused before
            // anything is stored.
            for (const std::string& option : options) known = known || option == std::get<std::string>(value);
            if (!known) return false;
            break;
        }
        case BOOL:
        case STRING: break;
    }

    ParamValue oldValue = values_[*index];
    // Stored before the hook runs, so the hook and anything it reads through get() see the new
    // value. A refusal puts the old value back and returns false.
    values_[*index] = newValue;
    if (!onParamChanged(*index, oldValue, newValue)) {
        values_[*index] = std::move(oldValue);
        return false;
    }
    return true;
}

std::map<std::string, BasicParameterInfo> CameraTool::describeAllParams() const {
    std::map<std::string, BasicParameterInfo> all;
    // emplace keeps the first of any duplicate names; the map orders entries by name.
    for (const ParamDescriptor& d : descriptors_) all.emplace(d.name, BasicParameterInfo{d.name, d.description, d.type});
    return all;
}

const ParamDescriptor* CameraTool::descriptorOfKind(const std::string& name, ToolParameterType type) const {
    std::optional<uint8_t> index = findParamIndex(name);
    // Null for an unknown name or a parameter of another type, so each describeParam fails for the
    // wrong kind.
    if (!index || descriptors_[*index].type != type) return nullptr;
    return &descriptors_[*index];
}

bool CameraTool::describeParam(const std::string& name, IntParameterInfo& info) const {
    const ParamDescriptor* d = descriptorOfKind(name, INT);
    if (!d) return false;
    const auto& range = std::get<ParamConstraint::IntRange>(d->constraint.definition);
    info.min = range.min;
    info.max = range.max;
    info.defaultValue = range.defaultValue;
    info.unit = d->unit;
    return true;
}

bool CameraTool::describeParam(const std::string& name, FloatParameterInfo& info) const {
    const ParamDescriptor* d = descriptorOfKind(name, FLOAT);
    if (!d) return false;
    const auto& range = std::get<ParamConstraint::FloatRange>(d->constraint.definition);
    info.min = range.min;
    info.max = range.max;
    info.defaultValue = range.defaultValue;
    info.unit = d->unit;
    return true;
}

bool CameraTool::describeParam(const std::string& name, BoolParameterInfo& info) const {
    const ParamDescriptor* d = descriptorOfKind(name, BOOL);
    if (!d) return false;
    info.defaultValue = std::get<ParamConstraint::BoolDef>(d->constraint.definition).defaultValue;
    return true;
}

bool CameraTool::describeParam(const std::string& name, EnumParameterInfo& info) const {
    const ParamDescriptor* d = descriptorOfKind(name, ENUM);
    if (!d) return false;
    const auto& definition = std::get<ParamConstraint::EnumDef>(d->constraint.definition);
    info.options = definition.options;
    info.defaultValue = definition.defaultValue;
    return true;
}

bool CameraTool::describeParam(const std::string& name, StringParameterInfo& info) const {
    const ParamDescriptor* d = descriptorOfKind(name, STRING);
    if (!d) return false;
    info.defaultValue = std::get<ParamConstraint::StringDef>(d->constraint.definition).defaultValue;
    return true;
}

nlohmann::json CameraTool::toJson() const {
    nlohmann::json j = nlohmann::json::object();
    for (const ParamDescriptor& descriptor : descriptors_) {
        // Values come from get(), so hook readings are saved rather than only stored values;
        // floats are widened to double for JSON.
        std::optional<ParamValue> value = get(descriptor.name);
        if (!value) continue;
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, float>) {
                    j[descriptor.name] = static_cast<double>(v);
                } else {
                    j[descriptor.name] = v;
                }
            },
            *value);
    }
    return j;
}

bool CameraTool::fromJson(const nlohmann::json& j) {
    // Anything but an object is ignored and counted as success. Unknown keys, values of the wrong
    // JSON type and values that set() refuses are skipped silently, so this always returns true.
    if (!j.is_object()) return true;
    for (const auto& [key, value] : j.items()) {
        std::optional<uint8_t> index = findParamIndex(key);
        if (!index) continue;
        switch (descriptors_[*index].type) {
            case INT:
                if (value.is_number_integer()) set(key, ParamValue(lowBits32(value)));
                break;
            case FLOAT:
                // Any JSON number, integral or not, is accepted for a float parameter.
                if (value.is_number()) set(key, ParamValue(static_cast<float>(value.get<double>())));
                break;
            case BOOL:
                if (value.is_boolean()) set(key, ParamValue(value.get<bool>()));
                break;
            case STRING:
            case ENUM:
                if (value.is_string()) set(key, ParamValue(value.get<std::string>()));
                break;
        }
    }
    return true;
}

}  // namespace vantrel
