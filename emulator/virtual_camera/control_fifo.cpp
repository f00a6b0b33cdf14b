/*
 * Creates or reuses a named pipe at the given path and serves it on its own thread, splitting the
 * bytes that arrive into newline-ended lines and passing each line's first two
 * whitespace-separated words to the handler as an order and its argument. The destructor stops the
 * thread, which notices within one 100 ms poll, then closes the descriptor.
 */
#include "virtual_camera/control_fifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace vantrel::emulator {

ControlFifo::ControlFifo(const std::string& path, Handler handle) : handle_(std::move(handle)) {
    // A FIFO or file already at the path is reused; any other failure throws.
    if (mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make the FIFO " + path + ": " + std::strerror(errno));
    }
    // Read-write, so the FIFO never reports end of file between writers.
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    thread_ = std::thread([this] { serve(); });
}

ControlFifo::~ControlFifo() {
    done_ = true;
    thread_.join();
    close(fd_);
}

void ControlFifo::serve() {
    std::string pending;
    while (!done_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fd_, buffer, sizeof(buffer));
        if (n <= 0) continue;
        pending.append(buffer, static_cast<size_t>(n));
        // A partial line stays in pending until its newline arrives; a line with no words is
        // skipped, and words after the second are ignored.
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            std::istringstream line(pending.substr(0, end));
            std::string order;
            std::string argument;
            line >> order >> argument;
            if (!order.empty()) handle_(order, argument);
        }
    }
}

}  // namespace vantrel::emulator
