#pragma once

// What every binding of the module shares: the library's failures as Python
// exceptions, calls into the library without the GIL, and Python objects held
// by the library's threads.

#include <pybind11/pybind11.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace vantrel::python {

namespace py = pybind11;

// Raised as vantrel.Error: a failure the library reported (false and a
// logged reason, or an exception of its own).
class LibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Installs the sink that keeps, per thread, the errors and the last warning
// the library logged. Called once when the module loads.
void installFailureCapture();
// Forgets what the calling thread logged so far.
void forgetLoggedFailure();
// The errors the calling thread logged since forgetLoggedFailure(), joined
// by "; ", else its last warning, else `fallback`.
std::string loggedFailure(const std::string& fallback);

// One binding's work with the library, during which the warnings and errors
// the calling thread logs are held back from Python's log: those that fail()
// raises as the exception's text are not also logged; the rest reach the log
// when the outermost LibraryCall ends. Lives on the stack of a binding, with
// the GIL; fail() may also run inside withoutGil().
class LibraryCall {
public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;

    // Throws LibraryError with loggedFailure(fallback).
    [[noreturn]] void fail(const std::string& fallback);
    // Throws LibraryError with `reason`, a text that already says what the
    // errors logged during the call say: they are not also logged.
    [[noreturn]] void failWith(const std::string& reason);
};

// Text from the library (messages, serial numbers, header values) as a str;
// bytes that are not UTF-8 become U+FFFD rather than an exception.
py::str textToPython(const std::string& text);

// FileNotFoundError(ENOENT, ..., path) when nothing exists at `path`.
void requireExistingFile(const std::filesystem::path& path);

// Locks `mutex` for the calling Python thread; when another thread holds it,
// waits without the GIL so that Python threads keep running meanwhile.
template <typename Mutex>
std::unique_lock<Mutex> lockReleasingGil(Mutex& mutex) {
    std::unique_lock<Mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        py::gil_scoped_release released;
        lock.lock();
    }
    return lock;
}

// True while Python may be entered from any thread: the interpreter runs and
// is not shutting down.
bool interpreterRunning();

// Hands the log lines the library wrote so far to Python's logging; called
// with the GIL after each call into the library. Never throws.
void forwardPendingLogLines();
// Keeps a line the calling thread logged with this text, held back by a
// LibraryCall, out of Python's log.
void dropLoggedLine(const std::string& message);

// Runs `call` (library code only) with the GIL released, then forwards the
// log lines it wrote. Exceptions the library throws become LibraryError
// (memory exhaustion stays MemoryError).
// An error the library logged with the text of the exception it then threw
// is dropped from the log (the exception says it).
template <typename Call>
auto withoutGil(Call&& call) -> decltype(call()) {
    LibraryCall scope;
    forgetLoggedFailure();
    try {
        py::gil_scoped_release released;
        return call();
    } catch (const py::error_already_set&) {
        throw;
    } catch (const py::builtin_exception&) {
        throw;
    } catch (const LibraryError&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        dropLoggedLine(e.what());
        throw LibraryError(e.what());
    }
}

// A Python object that the library's threads may hold, copy and drop without
// the GIL (inside std::function objects): copies share one reference, and
// the last one lets go of the object under the GIL, or leaves it alone when
// the interpreter is already gone.
class PythonReference {
public:
    explicit PythonReference(py::object object);
    const py::object& get() const { return holder_->object; }

private:
    struct Holder {
        py::object object;
        ~Holder();
    };
    std::shared_ptr<Holder> holder_;
};

// The first exception a Python callback raised on one of the library's
// threads, kept to be raised again on the application's thread. Touched only
// with the GIL held.
class PendingPythonError {
public:
    PendingPythonError() = default;
    PendingPythonError(const PendingPythonError&) = delete;
    PendingPythonError& operator=(const PendingPythonError&) = delete;
    ~PendingPythonError();
    // Keeps the first error; later ones are dropped.
    void keep(py::error_already_set error);
    // Raises the kept error (and forgets it), if any.
    void raiseIfAny();
    bool any() const { return error_ != nullptr; }

private:
    std::unique_ptr<py::error_already_set> error_;
};

}  // namespace vantrel::python
