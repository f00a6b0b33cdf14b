/*
 * Converts tool and parameter type enums to their names, and derives a parameter's starting value
 * from its constraint.
 */
#include "vantrel/hal/tools/tool_parameter.h"

namespace vantrel {

std::string to_string(ToolType type) {
    switch (type) {
        case BIAS: return "BIAS";
        case TRIGGER_IN: return "TRIGGER_IN";
        case SYNC: return "SYNC";
        case ANTI_FLICKER: return "ANTI_FLICKER";
        case EVENT_TRAIL_FILTER: return "EVENT_TRAIL_FILTER";
        case EVENT_RATE_CONTROL: return "EVENT_RATE_CONTROL";
        case ROI: return "ROI";
    }
    // Reached for a value outside the named enumerators, such as one produced by a cast.
    return "UNKNOWN";
}

std::string ToolParameterTypeToString(ToolParameterType type) {
    switch (type) {
        case INT: return "INT";
        case FLOAT: return "FLOAT";
        case BOOL: return "BOOL";
        case STRING: return "STRING";
        case ENUM: return "ENUM";
    }
    return "UNKNOWN";
}

// std::visit calls the lambda on whichever alternative the constraint holds. Every alternative
// must have a defaultValue member convertible to ParamValue, or this does not compile.
ParamValue defaultValueFromConstraint(const ParamConstraint& constraint) {
    return std::visit([](const auto& definition) { return ParamValue(definition.defaultValue); },
                      constraint.definition);
}

}  // namespace vantrel
