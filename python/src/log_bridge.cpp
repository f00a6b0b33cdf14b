#include "log_bridge.h"

#include <chrono>
#include <filesystem>
#include <utility>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "binding_support.h"

namespace vantrel::python {

namespace py = pybind11;

LogBridge& LogBridge::instance() {
    static LogBridge* bridge = new LogBridge();
    return *bridge;
}

void LogBridge::setForwarding(bool on) {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    Logger& logger = Logger::Instance();
    if (on && !sinkId_) {
        sinkId_ = logger.addSink([this](const LogRecord& record) { queue(record); }, LOG_DEBUG);
        logger.setStandardErrorEnabled(false);
    } else if (!on && sinkId_) {
        logger.setStandardErrorEnabled(true);
        logger.removeSink(*sinkId_);
        sinkId_.reset();
    }
}

bool LogBridge::forwarding() const {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    return sinkId_.has_value();
}

void LogBridge::queue(const LogRecord& record) {
    const double created = std::chrono::duration<double>(record.time.time_since_epoch()).count();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (lines_.size() >= kMaxQueuedLines) {
            ++dropped_;
            return;
        }
        lines_.push_back({record.level, created, std::string(record.file), record.line, std::string(record.thread),
                          std::string(record.message)});
        pending_.store(true);
    }
    changed_.notify_all();
}

bool LogBridge::waitForLines(double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !lines_.empty() || woken_; });
    woken_ = false;
    return !lines_.empty();
}

void LogBridge::wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

std::vector<LogBridge::Line> LogBridge::takeLines() {
    std::vector<Line> taken;
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropped_ > 0) {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        taken.push_back({LOG_WARN, now, "", 0, "", std::to_string(dropped_) + " log lines of the library were dropped: "
                                                       "Python did not take them as fast as they came"});
        dropped_ = 0;
    }
    taken.reserve(taken.size() + lines_.size());
    for (Line& line : lines_) taken.push_back(std::move(line));
    lines_.clear();
    pending_.store(false);
    return taken;
}

void LogBridge::setForwarder(py::object function) {
    PyObject* previous = forwarder_;
    forwarder_ = function.is_none() ? nullptr : function.release().ptr();
    Py_XDECREF(previous);
}

void LogBridge::forwardPending() {
    if (!pending_.load() || forwarder_ == nullptr || PyErr_Occurred() != nullptr) return;
    try {
        py::handle forwarder(forwarder_);
        forwarder();
    } catch (py::error_already_set& error) {
        error.discard_as_unraisable("forwarding the library's log lines to logging");
    } catch (...) {
    }
}

void bindLogging(py::module_& module) {
    module.def(
        "_log_set_forwarding", [](bool on) { LogBridge::instance().setForwarding(on); }, py::arg("on"));
    module.def("_log_forwarding", [] { return LogBridge::instance().forwarding(); });
    module.def(
        "_log_set_forwarder", [](py::object function) { LogBridge::instance().setForwarder(std::move(function)); },
        py::arg("function"));
    module.def(
        "_log_wait",
        [](double seconds) {
            py::gil_scoped_release released;
            return LogBridge::instance().waitForLines(seconds);
        },
        py::arg("seconds"));
    module.def("_log_wake", [] { LogBridge::instance().wake(); });
    module.def("_log_take", [] {
        py::list result;
        for (LogBridge::Line& line : LogBridge::instance().takeLines()) {
            result.append(py::make_tuple(line.level, line.created, textToPython(line.file), line.line,
                                         textToPython(line.thread), textToPython(line.message)));
        }
        return result;
    });
    module.def(
        "_set_library_log_level",
        [](int level) {
            if (level < LOG_FATAL || level > LOG_DEBUG) throw py::value_error("level must lie in -3..1");
            Logger::Instance().setLogLevel(static_cast<LogLevelType>(level));
        },
        py::arg("level"));
    module.def(
        "_set_library_log_file",
        [](const std::filesystem::path& path) {
            if (!withoutGil([&] { return Logger::Instance().setLogFile(path.string()); })) {
                throw LibraryError("cannot open the log file " + path.string());
            }
        },
        py::arg("path"));
}

}  // namespace vantrel::python
