#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantrel/hal/tools/tool_parameter.h"

namespace vantrel {

// Base of every camera tool: the interface applications use on any tool
// (parameter information, typed reads and writes by name) and one complete
// way of keeping parameters: a list of descriptors with one current value
// each, validated on write, tied to the hardware through two hooks.
//
// Tools are shared through std::shared_ptr; information records handed out by
// derived tools may hold the tool alive through shared_from_this().
//
// Threads: no locking. Calls on one tool (and on the other tools of the same
// camera) must be serialised by the caller; hooks run on the caller's thread.
class CameraTool : public std::enable_shared_from_this<CameraTool> {
public:
    CameraTool(std::string registerPrefix);
    virtual ~CameraTool();

    CameraTool(const CameraTool&) = delete;
    CameraTool& operator=(const CameraTool&) = delete;

    virtual ToolInfo getToolInfo() = 0;
    // Ordered by parameter name.
    virtual std::map<std::string, BasicParameterInfo> getAllParamInfo() = 0;
    // False when no parameter of that kind has the name.
    virtual bool getParamInfo(std::string name, IntParameterInfo& info) = 0;
    virtual bool getParamInfo(std::string name, FloatParameterInfo& info) = 0;
    virtual bool getParamInfo(std::string name, BoolParameterInfo& info) = 0;
    virtual bool getParamInfo(std::string name, EnumParameterInfo& info) = 0;
    virtual bool getParamInfo(std::string name, StringParameterInfo& info) = 0;

    // Typed reads: true and `value` set when the parameter exists and holds
    // that kind; otherwise an error is logged, `value` is left alone and the
    // result is false. No conversion between kinds.
    virtual bool getParam(std::string name, int& value);
    virtual bool getParam(std::string name, float& value);
    virtual bool getParam(std::string name, bool& value);
    virtual bool getParam(std::string name, std::string& value);

    // Typed writes: an unknown name logs an error and gives false; a wrong
    // kind, an enumeration text outside the options or a refusing hook give
    // false silently and keep the previous value.
    virtual bool setParam(std::string name, const int& value);
    virtual bool setParam(std::string name, const float& value);
    // Rounds to float and writes through the float form.
    virtual bool setParam(std::string name, const double& value);
    virtual bool setParam(std::string name, const bool& value);
    // Writes through the text form.
    virtual bool setParam(std::string name, const char* value);
    virtual bool setParam(std::string name, const std::string& value);

    // Called by set() after the new value is stored; false makes set()
    // restore the old value and fail.
    virtual bool onParamChanged(uint8_t index, const ParamValue& oldValue, const ParamValue& newValue);
    // Called by get() on every read; true means `value` is the answer,
    // false falls back to the stored value.
    virtual bool onParamRead(uint8_t index, ParamValue& value) const;

    const std::vector<ParamDescriptor>& descriptors() const { return descriptors_; }

    // Index of the first descriptor with exactly this name.
    std::optional<uint8_t> findParamIndex(std::string_view name) const;
    // Empty when no parameter has the name.
    std::optional<ParamValue> get(std::string_view name) const;
    // Validates (kind, clamp to the range, enumeration options), stores and
    // calls the hook. False on any refusal, with the old value kept.
    bool set(std::string_view name, const ParamValue& value);

    // Descriptor parameters as a JSON object keyed by name.
    nlohmann::json toJson() const;
    // Applies the members of `j` that name a parameter and hold a JSON value
    // of a fitting kind; others are ignored. Always true.
    bool fromJson(const nlohmann::json& j);

    // A tool holds at most this many descriptor parameters (indexes are 8-bit).
    static constexpr size_t kMaxParams = 256;

protected:
    // The prefix of the register names of the tool's register block, as given
    // to the constructor (for example "bias/"). Derived tools build register
    // names from it; parameter lookups do not use it.
    std::string registerPrefix;

    // For derived constructors: appends the parameter with the initial value
    // of its constraint. A descriptor beyond kMaxParams is refused with an
    // error.
    void registerParam(ParamDescriptor descriptor);

    // The stored value of a registered parameter (index from findParamIndex).
    const ParamValue& storedValue(uint8_t index) const { return values_[index]; }

    // Information from the descriptors, for descriptor-based tools: one
    // {name, description, type} entry per parameter, ordered by name.
    std::map<std::string, BasicParameterInfo> describeAllParams() const;
    // When `name` is a parameter of the record's kind: the constraint's bounds,
    // default and options and the descriptor's unit go into `info` (getter
    // and setter are left as they are) and the result is true.
    bool describeParam(const std::string& name, IntParameterInfo& info) const;
    bool describeParam(const std::string& name, FloatParameterInfo& info) const;
    bool describeParam(const std::string& name, BoolParameterInfo& info) const;
    bool describeParam(const std::string& name, EnumParameterInfo& info) const;
    bool describeParam(const std::string& name, StringParameterInfo& info) const;

private:
    // The descriptor named `name` when it is of kind `type`, else null.
    const ParamDescriptor* descriptorOfKind(const std::string& name, ToolParameterType type) const;

    std::vector<ParamDescriptor> descriptors_;
    std::vector<ParamValue> values_;  // values_[i] belongs to descriptors_[i]
};

}  // namespace vantrel
