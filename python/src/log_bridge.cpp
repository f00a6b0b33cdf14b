/*
 * The library logger's sink turns each record into a Line and puts it on a bounded queue; Python
 * drains that queue with takeLines, either through the forwarder that forwardPending calls with
 * the GIL, or from a thread that blocks in waitForLines until lines arrive or wake() is called.
 * Holds are per thread: lines at or below LOG_WARN that a thread logs between hold() and release()
 * wait in a thread-local list, where dropHeld can remove them before the outermost release()
 * queues the rest. In a forked child the queue is replaced, not reset.
 */
#include "log_bridge.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include "binding_support.h"

namespace vantrel::python {

namespace py = pybind11;

namespace {

// The calling thread's holds and the lines they hold back (see hold()).
thread_local int holdDepth = 0;
// Thread-local, so a hold on one thread never catches lines that the library's other threads log;
// those are queued at once.
thread_local std::vector<LogBridge::Line> heldLines;

}  // namespace

LogBridge& LogBridge::instance() {
    // Allocated and never deleted, so the sink lambda that captures this bridge stays valid until
    // the process ends.
    static LogBridge* bridge = new LogBridge();
    return *bridge;
}

// The child handler is registered once, when instance() first builds the bridge.
LogBridge::LogBridge() { pthread_atfork(nullptr, nullptr, &LogBridge::startAfreshInChild); }

void LogBridge::startAfreshInChild() {
    LogBridge& bridge = instance();
    // The parent's Queue is neither freed nor locked, since another thread of the parent may have
    // held its mutex at the fork; pending_ is cleared to match the new empty queue.
    bridge.queue_.store(new Queue());
    bridge.pending_.store(false);
}

void LogBridge::setForwarding(bool on) {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    Logger& logger = Logger::Instance();
    // A set sinkId_ means a sink is registered, so calling this twice with the same value does
    // nothing; standard error is switched off only once the sink is in place.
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
    // Fractional seconds since the epoch, the form takeLines also uses for its dropped-lines
    // notice.
    const double created = std::chrono::duration<double>(record.time.time_since_epoch()).count();
    Line line{record.level,       created, std::string(record.file), record.line, std::string(record.thread),
              std::string(record.message)};
    // Info and debug lines never become an exception's text: they go on at
    // once, so a long call still shows its progress.
    if (holdDepth > 0 && record.level <= LOG_WARN) {
        heldLines.push_back(std::move(line));
        return;
    }
    queueLine(std::move(line));
}

void LogBridge::queueLine(Line line) {
    Queue& queue = *queue_.load();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        // Once kMaxQueuedLines lines are waiting, each new line only raises the dropped count,
        // which takeLines turns into one warning.
        if (queue.lines.size() >= kMaxQueuedLines) {
            ++queue.dropped;
            return;
        }
        queue.lines.push_back(std::move(line));
        // Set under the queue's mutex, so forwardPending's lock-free check never sees true before
        // the line is on the queue.
        pending_.store(true);
    }
    queue.changed.notify_all();
}

void LogBridge::hold() { ++holdDepth; }

void LogBridge::release() {
    // A release() without a hold does nothing. With two holds, the first release() brings the
    // depth to 1 and keeps the lines; the second brings it to 0 and queues them in the order they
    // were logged.
    if (holdDepth == 0 || --holdDepth > 0) return;
    std::vector<Line> lines;
    // The swap empties heldLines before any line is queued.
    lines.swap(heldLines);
    for (Line& line : lines) queueLine(std::move(line));
}

void LogBridge::dropHeld(const std::vector<std::string>& messages) {
    for (const std::string& message : messages) {
        // Each message removes at most one line, the first that matches, so a message given once
        // drops only one of two identical held lines.
        auto held = std::find_if(heldLines.begin(), heldLines.end(),
                                 [&message](const Line& line) { return line.message == message; });
        if (held != heldLines.end()) heldLines.erase(held);
    }
}

bool LogBridge::waitForLines(double seconds) {
    Queue& queue = *queue_.load();
    std::unique_lock<std::mutex> lock(queue.mutex);
    // woken lets wake() end the wait with no lines; it is cleared so the next wait blocks again.
    queue.changed.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&queue] { return !queue.lines.empty() || queue.woken; });
    queue.woken = false;
    return !queue.lines.empty();
}

void LogBridge::wake() {
    Queue& queue = *queue_.load();
    {
        std::lock_guard<std::mutex> lock(queue.mutex);
        queue.woken = true;
    }
    queue.changed.notify_all();
}

std::vector<LogBridge::Line> LogBridge::takeLines() {
    std::vector<Line> taken;
    Queue& queue = *queue_.load();
    std::lock_guard<std::mutex> lock(queue.mutex);
    // The dropped count comes out first, stamped with the current time and with no file or thread,
    // then it starts again from zero.
    if (queue.dropped > 0) {
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        taken.push_back({LOG_WARN, now, "", 0, "",
                         std::to_string(queue.dropped) + " log lines of the library were dropped: "
                                                         "Python did not take them as fast as they came"});
        queue.dropped = 0;
    }
    taken.reserve(taken.size() + queue.lines.size());
    for (Line& line : queue.lines) taken.push_back(std::move(line));
    queue.lines.clear();
    pending_.store(false);
    return taken;
}

void LogBridge::setForwarder(py::object function) {
    PyObject* previous = forwarder_;
    // release() moves the Python reference into forwarder_; the old one is dropped only after the
    // new one is stored, and Py_XDECREF accepts nullptr.
    forwarder_ = function.is_none() ? nullptr : function.release().ptr();
    Py_XDECREF(previous);
}

void LogBridge::forwardPending() {
    // Returns without a call when nothing is queued, no forwarder is set or a Python exception is
    // already pending, which is left as it is.
    if (!pending_.load() || forwarder_ == nullptr || PyErr_Occurred() != nullptr) return;
    try {
        py::handle forwarder(forwarder_);
        forwarder();
    } catch (py::error_already_set& error) {
        // A forwarder's Python error is reported as unraisable and any other exception is
        // swallowed, so the caller's own result or exception stands.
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
            // The GIL is released while blocking, so other Python threads keep running during the
            // wait.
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
            // LOG_FATAL through LOG_DEBUG are the accepted levels, -3 through 1 as the message
            // says.
            if (level < LOG_FATAL || level > LOG_DEBUG) throw py::value_error("level must lie in -3..1");
            Logger::Instance().setLogLevel(static_cast<LogLevelType>(level));
        },
        py::arg("level"));
    module.def(
        "_set_library_log_file",
        [](const std::filesystem::path& path) {
            // setLogFile runs without the GIL; a false result becomes LibraryError.
            if (!withoutGil([&] { return Logger::Instance().setLogFile(path.string()); })) {
                throw LibraryError("cannot open the log file " + path.string());
            }
        },
        py::arg("path"));
}

}  // namespace vantrel::python
