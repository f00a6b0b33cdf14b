/*
 * Adds a name-keyed table of parameter records, each holding a type tag and a variant with typed
 * getter and setter callables, for tools whose parameters are served by bound member functions.
 * getParamInfo copies a record out of the table. When the tool is owned by a shared_ptr, the
 * copied callables are wrapped so each one keeps the tool alive. CameraToolRegisterWithCallback's
 * getParam and setParam look up a record by name and expected type and call its getter or setter,
 * in place of the base class's value store.
 */
#include "vantrel/hal/tools/camera_tool_private.h"

#include "vantrel/base/logging/logger.h"

namespace vantrel {

namespace {

// Wraps the record's callables so that each holds `owner` alive.
template <typename Record>
void keepAlive(Record& record, const std::shared_ptr<const CameraTool>& owner) {
    // Each wrapper captures owner by value, so a record copy handed out by getParamInfo keeps the
    // tool its inner callables are bound to alive for as long as the copy lives. Empty callables
    // stay empty.
    if (record.getter) {
        record.getter = [owner, inner = std::move(record.getter)](auto& value) { return inner(value); };
    }
    if (record.setter) {
        record.setter = [owner, inner = std::move(record.setter)](auto value) { return inner(std::move(value)); };
    }
}

}  // namespace

CameraToolBasePrivate::CameraToolBasePrivate(std::string registerPrefix) : CameraTool(std::move(registerPrefix)) {}

CameraToolBasePrivate::~CameraToolBasePrivate() = default;

std::map<std::string, BasicParameterInfo> CameraToolBasePrivate::getAllParamInfo() {
    std::map<std::string, BasicParameterInfo> all;
    // Built from the record table, not from the base class's descriptors, so only records added to
    // parameterMap are listed.
    for (const auto& [name, full] : parameterMap) all.emplace(name, BasicParameterInfo{full.name, full.description, full.type});
    return all;
}

// emplace does not overwrite, so a second record with the same name is ignored while true is still
// returned.
bool CameraToolBasePrivate::addRegister2Map(const FullParameterInfo& info) {
    parameterMap.emplace(info.name, info);
    return true;
}

// Logs and returns null for an unknown name or for a type other than kind; otherwise the pointer
// refers into parameterMap.
FullParameterInfo* CameraToolBasePrivate::findParameter(const std::string& name, ToolParameterType kind) {
    auto it = parameterMap.find(name);
    if (it == parameterMap.end()) {
        VLOG_ERROR("Parameter %s not found", name.c_str());
        return nullptr;
    }
    if (it->second.type != kind) {
        VLOG_ERROR("Parameter %s is not of type %s", name.c_str(), ToolParameterTypeToString(kind).c_str());
        return nullptr;
    }
    return &it->second;
}

template <typename Record>
bool CameraToolBasePrivate::copyRecord(const std::string& name, ToolParameterType kind, Record& info) {
    const FullParameterInfo* entry = findParameter(name, kind);
    if (!entry) return false;
    info = std::get<Record>(entry->info);
    // A tool built outside a shared_ptr has no owner to hold.
    if (std::shared_ptr<const CameraTool> owner = weak_from_this().lock()) keepAlive(info, owner);
    return true;
}

bool CameraToolBasePrivate::getParamInfo(std::string name, IntParameterInfo& info) {
    return copyRecord(name, INT, info);
}
bool CameraToolBasePrivate::getParamInfo(std::string name, FloatParameterInfo& info) {
    return copyRecord(name, FLOAT, info);
}
bool CameraToolBasePrivate::getParamInfo(std::string name, BoolParameterInfo& info) {
    return copyRecord(name, BOOL, info);
}
bool CameraToolBasePrivate::getParamInfo(std::string name, EnumParameterInfo& info) {
    return copyRecord(name, ENUM, info);
}
bool CameraToolBasePrivate::getParamInfo(std::string name, StringParameterInfo& info) {
    return copyRecord(name, STRING, info);
}

CameraToolRegister::CameraToolRegister(std::shared_ptr<RegisterController> controller, std::string registerPrefix)
    : CameraToolBasePrivate(std::move(registerPrefix)), registerController(std::move(controller)) {}

CameraToolRegister::~CameraToolRegister() = default;

CameraToolRegisterWithCallback::CameraToolRegisterWithCallback(std::shared_ptr<RegisterController> controller,
                                                               std::string registerPrefix)
    : CameraToolRegister(std::move(controller), std::move(registerPrefix)) {}

CameraToolRegisterWithCallback::~CameraToolRegisterWithCallback() = default;

namespace {

template <typename Record, typename T>
bool callGetter(FullParameterInfo* entry, T& value) {
    if (!entry) return false;
    // The getter fills a local, so value is left untouched when the getter fails.
    T local{};
    bool ok = std::get<Record>(entry->info).getter(local);
    if (ok) value = std::move(local);
    return ok;
}

template <typename Record, typename T>
bool callSetter(FullParameterInfo* entry, const T& value) {
    if (!entry) return false;
    return std::get<Record>(entry->info).setter(value);
}

}  // namespace

bool CameraToolRegisterWithCallback::getParam(std::string name, int& value) {
    return callGetter<IntParameterInfo>(findParameter(name, INT), value);
}
bool CameraToolRegisterWithCallback::getParam(std::string name, float& value) {
    return callGetter<FloatParameterInfo>(findParameter(name, FLOAT), value);
}
bool CameraToolRegisterWithCallback::getParam(std::string name, bool& value) {
    return callGetter<BoolParameterInfo>(findParameter(name, BOOL), value);
}
bool CameraToolRegisterWithCallback::getParam(std::string name, std::string& value) {
    // ENUM is tried before STRING, so a STRING parameter reaches its record only after the ENUM
    // lookup has logged a type mismatch.
    if (FullParameterInfo* entry = findParameter(name, ENUM)) return callGetter<EnumParameterInfo>(entry, value);
    return callGetter<StringParameterInfo>(findParameter(name, STRING), value);
}

bool CameraToolRegisterWithCallback::setParam(std::string name, const int& value) {
    return callSetter<IntParameterInfo>(findParameter(name, INT), value);
}
bool CameraToolRegisterWithCallback::setParam(std::string name, const float& value) {
    return callSetter<FloatParameterInfo>(findParameter(name, FLOAT), value);
}
bool CameraToolRegisterWithCallback::setParam(std::string name, const bool& value) {
    return callSetter<BoolParameterInfo>(findParameter(name, BOOL), value);
}
bool CameraToolRegisterWithCallback::setParam(std::string name, const std::string& value) {
    // Same ENUM-then-STRING order as getParam. No option check is made here; the setter receives
    // the string as given.
    if (FullParameterInfo* entry = findParameter(name, ENUM)) return callSetter<EnumParameterInfo>(entry, value);
    return callSetter<StringParameterInfo>(findParameter(name, STRING), value);
}

}  // namespace vantrel
