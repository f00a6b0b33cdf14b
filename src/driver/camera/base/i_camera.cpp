/*
 * Supplies the base camera's defaults: no-op setters, false or 0xFFFFFFFF for unsupported
 * operations, and success for stop and close. It also looks up tools in the tools map by type or
 * name, and saves and loads tool parameters as one JSON object per tool name. Export reads each
 * parameter by its declared type. Import applies each value by its JSON kind in two passes and
 * records the outcome of each in a ConfigImportReport.
 */
#include "vantrel/driver/camera/base/i_camera.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "vantrel/base/logging/logger.h"

namespace vantrel {

ICamera::ICamera(CameraDescription description) : description(std::move(description)) {}

ICamera::~ICamera() = default;

// 0xFFFFFFFF stands for no registration.
unsigned int ICamera::registerEventBatchCallback(std::function<void(Event2D*, Event2D*)>) { return 0xFFFFFFFF; }
bool ICamera::unregisterEventBatchCallback(unsigned int) { return false; }
unsigned int ICamera::registerTriggerInCallback(std::function<void(const EventTriggerIn&)>) { return 0xFFFFFFFF; }
bool ICamera::unregisterTriggerInCallback(unsigned int) { return false; }
bool ICamera::getNextBatch(std::vector<Event2D>& batch) {
    batch.clear();
    return false;
}
void ICamera::setBatchEventsNum(unsigned long) {}
void ICamera::setBatchEventsTime(unsigned long) {}
bool ICamera::start() { return false; }
bool ICamera::stop() { return true; }
bool ICamera::close() {
    tools.clear();
    return true;
}
bool ICamera::startRecording(const std::string&) { return false; }
void ICamera::setFileCacheTime(unsigned short, const std::string&) {}
bool ICamera::stopRecording() { return true; }
void ICamera::setStatisticsCallback(std::function<void(const EvCameraStatisticInfo&)>) {}
bool ICamera::firmwareUpgrade(const std::string&) { return false; }
uint64_t ICamera::getPipelineDroppedBuffers() const { return 0; }
void ICamera::setHealthCallback(std::function<void(const EvCameraHealthInfo&)>) {}

// A missing type and a null entry are logged and treated alike.
std::shared_ptr<CameraTool> ICamera::getTool(ToolType type) const {
    auto it = tools.find(type);
    if (it == tools.end() || !it->second) {
        VLOG_ERROR("Tool not found");
        return nullptr;
    }
    return it->second;
}

// A linear scan in map order that returns the first tool whose info carries this name. A miss
// returns null without logging.
std::shared_ptr<CameraTool> ICamera::getTool(const std::string& name) const {
    for (const auto& [type, tool] : tools) {
        if (tool && tool->getToolInfo().name == name) return tool;
    }
    return nullptr;
}

// Unlike getTool, a missing tool throws here rather than returning empty.
ToolInfo ICamera::getToolInfo(ToolType type) const {
    auto it = tools.find(type);
    if (it == tools.end() || !it->second) {
        VLOG_ERROR("Tool not found");
        throw std::runtime_error("Tool not found");
    }
    return it->second->getToolInfo();
}

std::vector<ToolInfo> ICamera::getToolsInfo() const {
    std::vector<ToolInfo> infos;
    for (const auto& [type, tool] : tools) {
        if (tool) infos.push_back(tool->getToolInfo());
    }
    return infos;
}

// Each tool becomes one object keyed by its name, so two tools sharing a name leave only the later
// one. STRING parameters are not written. Floats are widened to double for JSON.
bool ICamera::exportCameraConfig(const std::string& path) {
    nlohmann::json document = nlohmann::json::object();
    for (const ToolInfo& info : getToolsInfo()) {
        std::shared_ptr<CameraTool> tool = getTool(info.type);
        if (!tool) {
            VLOG_WARN("Tool not found: %s, skipping...", info.name.c_str());
            continue;
        }
        nlohmann::json& parameters = document[info.name] = nlohmann::json::object();
        // A read that fails leaves the initial value; the tool has logged why.
        for (const auto& [key, basic] : tool->getAllParamInfo()) {
            switch (basic.type) {
                case INT: {
                    int value = 0;
                    tool->getParam(key, value);
                    parameters[key] = value;
                    break;
                }
                case FLOAT: {
                    float value = 0.0f;
                    tool->getParam(key, value);
                    parameters[key] = static_cast<double>(value);
                    break;
                }
                case BOOL: {
                    bool value = false;
                    tool->getParam(key, value);
                    parameters[key] = value;
                    break;
                }
                case ENUM: {
                    std::string value;
                    tool->getParam(key, value);
                    parameters[key] = value;
                    break;
                }
                case STRING: break;
            }
        }
    }

    // The file is opened and truncated only after the whole document was built.
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out) {
        VLOG_ERROR("Failed to open %s file for writing.", path.c_str());
        return false;
    }
    // Text that is not UTF-8 (a tool may accept any bytes) must not abort the
    // export; such bytes are written as U+FFFD.
    out << document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
    out.close();
    // Checked after close so that a failed flush also counts as a failed write.
    if (out.fail()) {
        VLOG_ERROR("Failed to write %s.", path.c_str());
        return false;
    }
    VLOG_INFO("Save param path %s", path.c_str());
    return true;
}

namespace {

enum class Outcome { APPLIED, REFUSED, SKIPPED };

// Hands one JSON value to the tool by its JSON kind.
Outcome applyParameter(CameraTool& tool, const std::string& toolName, const std::string& name,
                       const nlohmann::json& value, std::string& reason) {
    try {
        bool accepted = false;
        switch (value.type()) {
            case nlohmann::json::value_t::boolean:
                accepted = tool.setParam(name, value.get<bool>());
                break;
            case nlohmann::json::value_t::number_integer:
            case nlohmann::json::value_t::number_unsigned: {
                // The low 32 bits, whatever the JSON integer's size.
                const uint64_t bits = value.is_number_unsigned() ? value.get<uint64_t>()
                                                                 : static_cast<uint64_t>(value.get<int64_t>());
                accepted = tool.setParam(name, static_cast<int>(static_cast<uint32_t>(bits)));
                break;
            }
            case nlohmann::json::value_t::number_float:
                // A JSON double is narrowed to float before it reaches the tool.
                accepted = tool.setParam(name, static_cast<float>(value.get<double>()));
                break;
            case nlohmann::json::value_t::string:
                accepted = tool.setParam(name, value.get_ref<const std::string&>());
                break;
            default:
                VLOG_WARN("Unsupported parameter type for %s.%s, skipped.", toolName.c_str(), name.c_str());
                reason = std::string("a JSON ") + value.type_name() + " is no parameter value";
                return Outcome::SKIPPED;
        }
        VLOG_INFO("Set %s.%s = %s", toolName.c_str(), name.c_str(),
                  value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        if (!accepted) reason = "refused by the tool";
        return accepted ? Outcome::APPLIED : Outcome::REFUSED;
    } catch (const std::exception& e) {
        VLOG_ERROR("Failed to set %s.%s: %s", toolName.c_str(), name.c_str(), e.what());
        reason = e.what();
        return Outcome::SKIPPED;
    }
}

// Whether the JSON value's kind is the one the parameter takes, so that a
// refusal came from the tool's own validation.
bool kindFits(ToolParameterType type, const nlohmann::json& value) {
    switch (type) {
        case INT: return value.is_number_integer();
        case FLOAT: return value.is_number_float();
        case BOOL: return value.is_boolean();
        case ENUM:
        case STRING: return value.is_string();
    }
    return false;
}

}  // namespace

// The per-parameter report is thrown away, so only open and parse failures show in the result.
bool ICamera::importCameraConfig(const std::string& path) {
    ConfigImportReport report;
    return importCameraConfig(path, report);
}

namespace {

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The report is cleared first. The result is true once the file parses as an object, even if every
// value was refused; the details are in the report. Parse errors other than out_of_range reach the
// caller. Tools and parameters are visited in key order.
bool ICamera::importCameraConfig(const std::string& path, ConfigImportReport& report) {
    report = {};
    std::ifstream in(path);
    if (!in) {
        VLOG_ERROR("Failed to open config file: %s", path.c_str());
        return false;
    }
    // A syntax error throws nlohmann::json::parse_error to the caller; a
    // number too large for a double is no syntax error and fails here.
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(in);
    } catch (const nlohmann::json::out_of_range& e) {
        VLOG_ERROR("Failed to read config file %s: %s", path.c_str(), e.what());
        return false;
    }
    if (!document.is_object()) {
        VLOG_ERROR("Config file %s does not hold a JSON object", path.c_str());
        return false;
    }

    for (const auto& [toolName, toolValue] : document.items()) {
        std::shared_ptr<CameraTool> tool = getTool(toolName);
        if (!tool) {
            VLOG_WARN("Tool not found: %s, skipping...", toolName.c_str());
            report.refused.push_back(toolName + ": no tool of that name");
            continue;
        }
        if (!toolValue.is_object()) {
            VLOG_WARN("Tool %s is not a JSON object, skipping...", toolName.c_str());
            report.refused.push_back(toolName + ": not a JSON object of parameters");
            continue;
        }
        // Values checked against the tool's other parameters (a window inside
        // the sensor, a frequency band) may only fit once those are applied.
        // Only values the tool refused on their merits are tried again.
        const std::map<std::string, BasicParameterInfo> known = tool->getAllParamInfo();
        std::vector<std::string> retry;
        // Clang before 16 cannot capture structured bindings in a lambda.
        const std::string& thisTool = toolName;
        const nlohmann::json& thisValue = toolValue;
        // Each line reads tool.name = value: reason.
        auto refuse = [&](const std::string& name, const std::string& reason) {
            report.refused.push_back(thisTool + "." + name + " = " + compact(thisValue.at(name)) + ": " + reason);
        };
        for (const auto& [name, value] : toolValue.items()) {
            std::string reason;
            const Outcome outcome = applyParameter(*tool, toolName, name, value, reason);
            if (outcome == Outcome::APPLIED) report.applied.push_back(toolName + "." + name);
            if (outcome == Outcome::SKIPPED) refuse(name, reason);
            // A REFUSED value is retried only if the tool knows the parameter and the JSON kind
            // fits it; anything else is reported at once.
            if (outcome != Outcome::REFUSED) continue;
            auto parameter = known.find(name);
            if (parameter != known.end() && kindFits(parameter->second.type, value)) {
                retry.push_back(name);
            } else {
                refuse(name, parameter == known.end() ? "the tool has no such parameter" : reason);
            }
        }
        // A single retry, after all the others were tried. For example, with a refused "a" that
        // needs "b", and "b" applied, the retry applies "a", so the report lists the tool's b
        // before a. A value waiting on another retried value may still fail.
        for (const std::string& name : retry) {
            std::string reason;
            if (applyParameter(*tool, toolName, name, toolValue.at(name), reason) == Outcome::APPLIED) {
                report.applied.push_back(toolName + "." + name);
            } else {
                refuse(name, reason);
            }
        }
    }
    VLOG_INFO("Load param path %s", path.c_str());
    return true;
}

}  // namespace vantrel
