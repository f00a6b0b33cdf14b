#pragma once

#include <map>
#include <memory>
#include <string>

#include "vantrel/hal/sensor/register_controller.h"
#include "vantrel/hal/tools/camera_tool.h"

namespace vantrel {

// A tool whose parameters are defined by a map from name to full definition
// (kind, range or options, getter and setter). Answers the information
// queries from that map.
//
// Records handed out by getParamInfo carry callables that act on the live
// tool. When the tool is owned by a std::shared_ptr they also hold it alive,
// so an application may call them after the camera dropped the tool.
class CameraToolBasePrivate : public CameraTool {
public:
    explicit CameraToolBasePrivate(std::string registerPrefix);
    ~CameraToolBasePrivate() override;

    std::map<std::string, BasicParameterInfo> getAllParamInfo() override;
    bool getParamInfo(std::string name, IntParameterInfo& info) override;
    bool getParamInfo(std::string name, FloatParameterInfo& info) override;
    bool getParamInfo(std::string name, BoolParameterInfo& info) override;
    bool getParamInfo(std::string name, EnumParameterInfo& info) override;
    bool getParamInfo(std::string name, StringParameterInfo& info) override;

protected:
    // For derived constructors: insert a copy under info.name; a name already
    // present keeps its first definition. Return true. Both names do the
    // same; tools use either.
    bool addRegister2Map(const FullParameterInfo& info);
    bool addRegisterToMap(const FullParameterInfo& info) { return addRegister2Map(info); }

    // The entry named `name` if it is of kind `kind`; otherwise logs
    // "Parameter %s not found" or "Parameter %s is not of type %s" and
    // returns null.
    FullParameterInfo* findParameter(const std::string& name, ToolParameterType kind);

    // Ordered by name (byte-wise), each name at most once.
    std::map<std::string, FullParameterInfo> parameterMap;

private:
    template <typename Record>
    bool copyRecord(const std::string& name, ToolParameterType kind, Record& info);
};

// A tool that reaches the sensor's registers by name through the camera's
// shared register controller.
class CameraToolRegister : public CameraToolBasePrivate {
public:
    CameraToolRegister(std::shared_ptr<RegisterController> controller, std::string registerPrefix);
    ~CameraToolRegister() override;

protected:
    std::shared_ptr<RegisterController> registerController;
};

// A map-based tool whose typed reads and writes go through the getter and
// setter of each parameter's definition. Kind checks happen here; range and
// option checks are the setters' task.
class CameraToolRegisterWithCallback : public CameraToolRegister {
public:
    CameraToolRegisterWithCallback(std::shared_ptr<RegisterController> controller, std::string registerPrefix);
    ~CameraToolRegisterWithCallback() override;

    using CameraTool::getParam;
    using CameraTool::setParam;
    bool getParam(std::string name, int& value) override;
    bool getParam(std::string name, float& value) override;
    bool getParam(std::string name, bool& value) override;
    // Tries an ENUM parameter of that name, then a STRING one.
    bool getParam(std::string name, std::string& value) override;
    bool setParam(std::string name, const int& value) override;
    bool setParam(std::string name, const float& value) override;
    bool setParam(std::string name, const bool& value) override;
    // Tries an ENUM parameter of that name, then a STRING one.
    bool setParam(std::string name, const std::string& value) override;
};

}  // namespace vantrel
