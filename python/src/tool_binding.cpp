// vantrel._Tool: one camera tool, its parameters read and written by name.
// The package's Tool wraps it in a MutableMapping.

#include "tool_binding.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "binding_support.h"
#include "bindings.h"

namespace vantrel::python {

namespace py = pybind11;

namespace {

// Holds one camera tool, the camera's shared configuration mutex and an owner pointer. Name, kind,
// description and parameter order are read once, at construction. Parameter kinds are fetched
// again from the tool on every lookup. Each tool access goes through call().
class PyTool {
    // Runs a tool call without the GIL, alone among the camera's tool calls.
    template <typename Call>
    auto call(Call&& run) {
        return withoutGil([&] {
            // The lock is taken inside the GIL-free section, so a thread that is waiting for
            // another camera call does not hold the GIL while it waits.
            std::lock_guard<std::mutex> lock(*configuration_);
            return run();
        });
    }

    // Each call makes a fresh getAllParamInfo request, so lookups see the tool's current parameter
    // set. The std::map keeps names sorted, and parameters() uses that order for unlisted names.
    std::map<std::string, ToolParameterType> kinds() {
        std::map<std::string, ToolParameterType> result;
        for (const auto& [name, info] : call([&] { return tool_->getAllParamInfo(); })) result[name] = info.type;
        return result;
    }

    // Bounds, default and unit of an INT or FLOAT parameter into `result`.
    template <typename Info>
    void describeRange(const std::string& name, py::dict& result) {
        // If getParamInfo returns false, nothing is written, and the placeholders that
        // parameterInfo put in `result` stay in place.
        Info info;
        if (!call([&] { return tool_->getParamInfo(name, info); })) return;
        result["minimum"] = info.min;
        result["maximum"] = info.max;
        result["default"] = info.defaultValue;
        result["unit"] = textToPython(info.unit);
    }

    template <typename T>
    T read(const std::string& name) {
        // The value is value-initialised, so it starts as 0, false or empty before getParam fills
        // it.
        T value{};
        LibraryCall libraryCall;
        if (!call([&] { return tool_->getParam(name, value); })) {
            // The message joins tool and parameter names, e.g. tool "bias" and parameter "diff"
            // give "bias.diff cannot be read".
            libraryCall.fail(name_ + "." + name + " cannot be read");
        }
        return value;
    }

    template <typename T>
    void write(const std::string& name, const T& value, const std::string& shown) {
        // Called only for its KeyError: an unknown name is rejected before setParam runs, and the
        // returned kind is discarded. `shown` is used only in the error text.
        kindOf(name);
        LibraryCall libraryCall;
        if (!call([&] { return tool_->setParam(name, value); })) {
            libraryCall.fail(name_ + "." + name + " refused the value " + shown);
        }
    }

public:
    PyTool(std::shared_ptr<CameraTool> tool, std::shared_ptr<std::mutex> configuration, std::shared_ptr<void> owner)
        : tool_(std::move(tool)), configuration_(std::move(configuration)), owner_(std::move(owner)) {
        const ToolInfo info = call([&] { return tool_->getToolInfo(); });
        name_ = info.name;
        kind_ = to_string(info.type);
        description_ = info.description;
        // The order the tool declares its parameters in. It may name parameters that kinds() no
        // longer reports.
        order_ = info.parameters;
    }

    py::str name() const { return textToPython(name_); }
    py::str kind() const { return textToPython(kind_); }
    py::str description() const { return textToPython(description_); }

    // The tool's parameter names: in the tool's own order, then any others by name.
    py::list parameters() {
        // Example: order_ {"b","z"} and current names {a,b,c} give ["b","a","c"]. "z" is dropped
        // because it is absent, and the rest follow in sorted order.
        const auto all = kinds();
        py::list names;
        std::vector<std::string> listed;
        for (const std::string& name : order_) {
            if (all.count(name) != 0) {
                names.append(textToPython(name));
                listed.push_back(name);
            }
        }
        for (const auto& [name, kind] : all) {
            if (std::find(listed.begin(), listed.end(), name) == listed.end()) names.append(textToPython(name));
        }
        return names;
    }

    py::dict parameterInfo(const std::string& name) {
        const ToolParameterType kind = kindOf(name);
        // Every key is set to a placeholder first, so the dict has the same keys for every kind.
        // The switch then fills only what that kind defines.
        py::dict result;
        result["name"] = textToPython(name);
        result["kind"] = ToolParameterTypeToString(kind);
        result["description"] = textToPython(call([&] { return tool_->getAllParamInfo().at(name).description; }));
        result["unit"] = "";
        result["minimum"] = py::none();
        result["maximum"] = py::none();
        result["default"] = py::none();
        result["choices"] = py::none();
        switch (kind) {
        case INT: describeRange<IntParameterInfo>(name, result); break;
        case FLOAT: describeRange<FloatParameterInfo>(name, result); break;
        case BOOL: {
            BoolParameterInfo info;
            if (call([&] { return tool_->getParamInfo(name, info); })) result["default"] = info.defaultValue;
            break;
        }
        case ENUM: {
            EnumParameterInfo info;
            if (call([&] { return tool_->getParamInfo(name, info); })) {
                py::list choices;
                for (const std::string& option : info.options) choices.append(textToPython(option));
                // A tuple, so Python callers get an immutable sequence of options.
                result["choices"] = py::tuple(choices);
                result["default"] = textToPython(info.defaultValue);
            }
            break;
        }
        case STRING: {
            StringParameterInfo info;
            if (call([&] { return tool_->getParamInfo(name, info); })) result["default"] = textToPython(info.defaultValue);
            break;
        }
        }
        return result;
    }

    py::object get(const std::string& name) {
        // STRING and ENUM are both read as std::string. The throw after the switch is reached only
        // for a kind outside the five handled cases.
        switch (kindOf(name)) {
        case INT: return py::int_(read<int>(name));
        case FLOAT: return py::float_(read<float>(name));
        case BOOL: return py::bool_(read<bool>(name));
        case STRING:
        case ENUM: return textToPython(read<std::string>(name));
        }
        throw py::key_error(name);
    }

    void setInt(const std::string& name, int value) { write(name, value, std::to_string(value)); }
    void setFloat(const std::string& name, double value) {
        // The value is narrowed to float for the tool. The error text shows Python's repr of the
        // original double, e.g. 0.1 appears as "0.1".
        write(name, static_cast<float>(value), py::str(py::float_(value)).cast<std::string>());
    }
    // Errors spell booleans the Python way, and text values are shown quoted.
    void setBool(const std::string& name, bool value) { write(name, value, value ? "True" : "False"); }
    void setText(const std::string& name, const std::string& value) { write(name, value, "'" + value + "'"); }

    // The parameter's kind; KeyError when the tool has no such parameter (the
    // package's Tool checks first and names the valid ones).
    ToolParameterType kindOf(const std::string& name) {
        const auto all = kinds();
        const auto found = all.find(name);
        // The message names both sides, e.g. "no parameter 'gain' in tool 'bias'".
        if (found == all.end()) throw py::key_error("no parameter '" + name + "' in tool '" + name_ + "'");
        return found->second;
    }

private:
    std::shared_ptr<CameraTool> tool_;
    std::shared_ptr<std::mutex> configuration_;
    // Never read. It is held only so that the owner lives at least as long as this object.
    std::shared_ptr<void> owner_;
    std::string name_;
    std::string kind_;
    std::string description_;
    std::vector<std::string> order_;
};

}  // namespace

py::object makeTool(std::shared_ptr<CameraTool> tool, std::shared_ptr<std::mutex> configuration,
                    std::shared_ptr<void> owner) {
    // Converts a freshly built PyTool into a Python _Tool. The shared pointers are moved in, with
    // no extra reference-count churn.
    return py::cast(PyTool(std::move(tool), std::move(configuration), std::move(owner)));
}

void bindTools(py::module_& module) {
    // There is one setter per value type, so the Python side chooses the conversion.
    // parameter_kind returns the kind as a string, not as the enum.
    py::class_<PyTool>(module, "_Tool", "One camera tool; the package's Tool gives it the mapping protocol.")
        .def_property_readonly("name", &PyTool::name)
        .def_property_readonly("kind", &PyTool::kind)
        .def_property_readonly("description", &PyTool::description)
        .def("parameters", &PyTool::parameters)
        .def("parameter_info", &PyTool::parameterInfo, py::arg("name"))
        .def(
            "parameter_kind", [](PyTool& self, const std::string& name) { return ToolParameterTypeToString(self.kindOf(name)); },
            py::arg("name"))
        .def("get", &PyTool::get, py::arg("name"))
        .def("set_int", &PyTool::setInt, py::arg("name"), py::arg("value"))
        .def("set_float", &PyTool::setFloat, py::arg("name"), py::arg("value"))
        .def("set_bool", &PyTool::setBool, py::arg("name"), py::arg("value"))
        .def("set_text", &PyTool::setText, py::arg("name"), py::arg("value"));
}

}  // namespace vantrel::python
