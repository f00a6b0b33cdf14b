#pragma once

#include <pybind11/pybind11.h>

#include <Python.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/base/logging/logger.h"

namespace vantrel::python {

// Carries the library's log lines to Python's logging. The logger's sink only
// queues them (it runs on any thread, under the logger's lock, where taking
// the GIL could deadlock); Python takes them from the queue: after each call
// into the library on the calling thread, and on a thread of the package's
// own for lines the library's threads write in between.
//
// Threads: queue() on any thread; waitForLines() without the GIL; the rest
// with the GIL. Each Queue's mutex guards the rest of it; sinkMutex_ guards
// sinkId_. In a forked child the queue starts afresh: the parent's waiting
// threads are not there to leave its condition variable.
class LogBridge {
public:
    struct Line {
        int level;       // LogLevelType
        double created;  // seconds since the epoch
        std::string file;
        int line;
        std::string thread;
        std::string message;
    };

    // Lines beyond this many, not yet taken, are dropped and counted.
    static constexpr size_t kMaxQueuedLines = 10000;

    // Process-wide; never destroyed, so the logger may call it until the end.
    static LogBridge& instance();

    // On: lines are queued for Python and the library's standard-error output
    // is off. Off: nothing is queued and standard error is on again.
    void setForwarding(bool on);
    bool forwarding() const;

    // The Python function that takes and emits the queued lines; None for none.
    void setForwarder(pybind11::object function);
    // With the GIL: runs the forwarder when lines are queued. Never throws.
    void forwardPending();

    // Waits until lines are queued, wake() is called or `seconds` pass; true
    // when lines are queued. Call without the GIL.
    bool waitForLines(double seconds);
    void wake();
    // Every queued line, oldest first; a line saying how many were dropped
    // comes first when the queue overflowed.
    std::vector<Line> takeLines();

    // Between hold() and the matching release() the warnings and errors the
    // calling thread logs are held back instead of queued, so that the ones
    // that become an exception's text can be dropped (dropHeld) before they
    // reach Python's log. Holds nest; the outermost release() queues what is
    // left. Any thread, with or without the GIL.
    void hold();
    void release();
    // Drops one held line for each of `messages` that a held line carries.
    void dropHeld(const std::vector<std::string>& messages);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<Line> lines;
        uint64_t dropped = 0;
        bool woken = false;
    };

    LogBridge();
    void queue(const LogRecord& record);
    void queueLine(Line line);
    // pthread_atfork child handler: a new queue; the old one is left alone.
    static void startAfreshInChild();

    std::atomic<Queue*> queue_{new Queue()};
    std::atomic<bool> pending_{false};

    mutable std::mutex sinkMutex_;
    std::optional<uint32_t> sinkId_;  // guarded by sinkMutex_

    PyObject* forwarder_ = nullptr;  // guarded by the GIL; a strong reference
};

void bindLogging(pybind11::module_& module);

}  // namespace vantrel::python
