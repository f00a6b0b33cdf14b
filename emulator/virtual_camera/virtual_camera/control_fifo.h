#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace vantrel::emulator {

// Takes orders for a host of virtual cameras from a FIFO while a command
// runs: one order per line, a word and an argument ("unplug VTL-EVK4-0001"),
// each handed to `handle` on a thread of the reader's own. The FIFO is made
// when nothing exists at the path; writers may come and go.
class ControlFifo {
public:
    using Handler = std::function<void(const std::string& order, const std::string& argument)>;

    // Throws std::runtime_error when the FIFO cannot be made or opened.
    ControlFifo(const std::string& path, Handler handle);
    // Stops reading; orders not read by then are ignored.
    ~ControlFifo();
    ControlFifo(const ControlFifo&) = delete;
    ControlFifo& operator=(const ControlFifo&) = delete;

private:
    void serve();

    int fd_ = -1;
    Handler handle_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace vantrel::emulator
