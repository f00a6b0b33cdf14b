#pragma once

namespace vantrel::cli {

// While one exists, Ctrl-C (SIGINT) and SIGTERM raise a flag instead of
// ending the process, so that a long command can finish its work cleanly.
// The previous handlers come back when it goes. One at a time.
class InterruptFlag {
public:
    InterruptFlag();
    ~InterruptFlag();
    InterruptFlag(const InterruptFlag&) = delete;
    InterruptFlag& operator=(const InterruptFlag&) = delete;

    bool raised() const;
};

}  // namespace vantrel::cli
