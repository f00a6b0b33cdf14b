/*
 * Turns the library's logged failures into Python exceptions and keeps Python references usable
 * from the library's threads. A sink records, per thread, the errors and the last warning that the
 * library logs. A binding opens a LibraryCall, which holds LogBridge's lines, and withoutGil()
 * clears the capture with forgetLoggedFailure() before the call. On failure, fail() or failWith()
 * builds the exception text and drops the lines that text reports from the held log. The
 * LibraryCall destructor then releases the hold and forwards the remaining lines. The Holder and
 * PendingPythonError destructors touch Python objects only while interpreterRunning() is true.
 */
#include "binding_support.h"

#include <Python.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "log_bridge.h"
#include "vantrel/base/logging/logger.h"

namespace vantrel::python {

namespace {

// The failures the calling thread logged during its current call. Written by
// the logger's sink on the thread that logs, read by the same thread after
// its call returned.
constexpr size_t kKeptErrors = 8;
// Holds at most kKeptErrors entries: a ninth error in the same call is discarded, so an exception
// text joins at most eight messages.
thread_local std::vector<std::string> errors;
thread_local std::string lastWarning;

}  // namespace

void installFailureCapture() {
    // Records at or below LOG_ERROR go into the error list. A LOG_WARN record overwrites
    // lastWarning, so only the most recent warning survives.
    Logger::Instance().addSink(
        [](const LogRecord& record) {
            if (record.level <= LOG_ERROR) {
                if (errors.size() < kKeptErrors) errors.emplace_back(record.message);
            } else if (record.level == LOG_WARN) {
                lastWarning.assign(record.message);
            }
        },
        LOG_WARN);
}

void forgetLoggedFailure() {
    errors.clear();
    lastWarning.clear();
}

std::string loggedFailure(const std::string& fallback) {
    if (!errors.empty()) {
        // Joins errors in logged order; for example, "a" then "b" gives "a; b".
        std::string joined = errors.front();
        for (size_t i = 1; i < errors.size(); ++i) joined += "; " + errors[i];
        return joined;
    }
    if (!lastWarning.empty()) return lastWarning;
    return fallback;
}

LibraryCall::LibraryCall() { LogBridge::instance().hold(); }

LibraryCall::~LibraryCall() {
    // The hold is released before forwarding, so the lines held during this call can reach
    // Python's log in the same step.
    LogBridge::instance().release();
    forwardPendingLogLines();
}

void LibraryCall::fail(const std::string& fallback) {
    // The reason is computed before dropping, and the dropped lines are exactly the ones the
    // reason is made of.
    const std::string reason = loggedFailure(fallback);
    if (!errors.empty()) {
        LogBridge::instance().dropHeld(errors);
    } else if (!lastWarning.empty()) {
        LogBridge::instance().dropHeld({lastWarning});
    }
    throw LibraryError(reason);
}

void LibraryCall::failWith(const std::string& reason) {
    // Only errors are dropped here: the reason does not come from the warning, so the warning
    // still reaches the log.
    if (!errors.empty()) LogBridge::instance().dropHeld(errors);
    throw LibraryError(reason);
}

void dropLoggedLine(const std::string& message) { LogBridge::instance().dropHeld({message}); }

py::str textToPython(const std::string& text) {
    // The "replace" error handler turns undecodable bytes into U+FFFD. A null result therefore
    // means some other Python error is already set, and it is raised as error_already_set.
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

void requireExistingFile(const std::filesystem::path& path) {
    std::error_code error;
    // If exists() itself fails (for example on a permission error), it returns false with `error`
    // set, so the path is reported as not found.
    if (std::filesystem::exists(path, error)) return;
    const std::string text = path.string();
    PyErr_SetObject(PyExc_FileNotFoundError,
                    py::make_tuple(ENOENT, std::strerror(ENOENT), py::str(text)).ptr());
    throw py::error_already_set();
}

bool interpreterRunning() { return Py_IsInitialized() != 0 && _Py_IsFinalizing() == 0; }

void forwardPendingLogLines() { LogBridge::instance().forwardPending(); }

PythonReference::PythonReference(py::object object) : holder_(std::make_shared<Holder>()) {
    holder_->object = std::move(object);
}

PythonReference::Holder::~Holder() {
    if (!object) return;
    if (!interpreterRunning()) {
        // Too late to touch Python: the reference is left to the process's end.
        object.release();
        return;
    }
    // Dropping a reference needs the GIL, and the last copy may die on a library thread, so the
    // destructor takes the GIL itself.
    py::gil_scoped_acquire gil;
    object = py::object();
}

PendingPythonError::~PendingPythonError() {
    // Dropping the error needs the GIL; once the interpreter is gone it stays.
    if (error_ && !interpreterRunning()) (void)error_.release();
}

void PendingPythonError::keep(py::error_already_set error) {
    if (!error_) error_ = std::make_unique<py::error_already_set>(std::move(error));
}

void PendingPythonError::raiseIfAny() {
    if (!error_) return;
    // The error is moved out and the pointer reset before throwing, so a second raiseIfAny()
    // raises nothing.
    py::error_already_set error = std::move(*error_);
    error_.reset();
    throw error;
}

}  // namespace vantrel::python
