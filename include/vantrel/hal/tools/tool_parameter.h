#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace vantrel {

// The kind of a tool. A camera keeps at most one tool per kind.
enum ToolType : int32_t {
    BIAS = 0,
    TRIGGER_IN = 1,
    SYNC = 2,
    ANTI_FLICKER = 3,
    EVENT_TRAIL_FILTER = 4,
    EVENT_RATE_CONTROL = 5,
    ROI = 6,
};

// The kind of one parameter's value.
enum ToolParameterType : uint32_t {
    INT = 0,
    FLOAT = 1,
    BOOL = 2,
    STRING = 3,
    ENUM = 4,
};

// "UNKNOWN" for any value outside the enumeration.
std::string to_string(ToolType type);
std::string ToolParameterTypeToString(ToolParameterType type);

// Alternatives in this order: int, float, bool, text. STRING and ENUM
// parameters both hold text. Default-constructed it holds the int 0.
using ParamValue = std::variant<int32_t, float, bool, std::string>;

// The allowed values of a descriptor parameter. The alternative must match
// the descriptor's type: INT with IntRange, FLOAT with FloatRange, BOOL with
// BoolDef, ENUM with EnumDef, STRING with StringDef.
struct ParamConstraint {
    struct IntRange {
        int32_t min;
        int32_t max;
        int32_t defaultValue;
    };
    struct FloatRange {
        float min;
        float max;
        float defaultValue;
    };
    struct BoolDef {
        bool defaultValue;
    };
    struct EnumDef {
        std::vector<std::string> options;
        std::string defaultValue;
    };
    struct StringDef {
        std::string defaultValue;
    };

    std::variant<IntRange, FloatRange, BoolDef, EnumDef, StringDef> definition;
};

// One parameter of a descriptor-based tool. Names are compared byte for byte.
struct ParamDescriptor {
    std::string name;
    ToolParameterType type;
    std::string description;
    std::string unit;  // empty for bool and enumeration parameters
    ParamConstraint constraint;
};

// The value a parameter starts with: the constraint's default, even when it
// lies outside the range or among no option.
ParamValue defaultValueFromConstraint(const ParamConstraint& constraint);

// Information records handed to applications. A getter writes the current
// value into its argument and returns true on success; a setter applies the
// value and returns true on success. Both are empty unless a tool fills them.
struct BasicParameterInfo {
    std::string name;
    std::string description;
    ToolParameterType type;
};

struct IntParameterInfo {
    int32_t min = 0;
    int32_t max = 0;
    int32_t defaultValue = 0;
    std::string unit;
    std::function<bool(int&)> getter;
    std::function<bool(int)> setter;
};

struct FloatParameterInfo {
    float min = 0.0f;
    float max = 0.0f;
    float defaultValue = 0.0f;
    std::string unit;
    std::function<bool(float&)> getter;
    std::function<bool(float)> setter;
};

struct BoolParameterInfo {
    bool defaultValue = false;
    std::function<bool(bool&)> getter;
    std::function<bool(bool)> setter;
};

struct EnumParameterInfo {
    std::vector<std::string> options;
    std::string defaultValue;
    std::function<bool(std::string&)> getter;
    std::function<bool(std::string)> setter;
};

struct StringParameterInfo {
    std::string defaultValue;
    std::function<bool(std::string&)> getter;
    std::function<bool(std::string)> setter;
};

// The complete definition of one parameter of a map-based tool. The
// alternative of `info` follows `type`: INT 0, FLOAT 1, BOOL 2, ENUM 3,
// STRING 4 (the last two in the opposite order from ToolParameterType).
struct FullParameterInfo {
    std::string name;
    std::string description;
    ToolParameterType type;
    std::variant<IntParameterInfo, FloatParameterInfo, BoolParameterInfo, EnumParameterInfo, StringParameterInfo>
        info;
};

// Describes a tool. `name` is also the tool's key in configuration files.
struct ToolInfo {
    ToolType type;
    std::string name;
    std::vector<std::string> parameters;
    std::string description;
};

}  // namespace vantrel
