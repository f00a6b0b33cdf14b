#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace vantrel::test {

// Reads a FIFO on a thread of its own, from now until finish(). Both ends are
// open before the constructor returns, so nothing written meanwhile is lost,
// and the FIFO is held open for writing until finish(), so that a writer
// under test that never opens it (or replaces it) ends the read there instead
// of leaving the thread blocked. finish() returns what the writers wrote.
class FifoDrain {
public:
    explicit FifoDrain(const std::string& path)
        : reader_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
          keeper_(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (reader_ < 0) return;
        fcntl(reader_, F_SETFL, fcntl(reader_, F_GETFL) & ~O_NONBLOCK);
        thread_ = std::thread([this] {
            char buffer[65536];
            for (ssize_t got; (got = read(reader_, buffer, sizeof buffer)) > 0;) received_.append(buffer, got);
        });
    }
    ~FifoDrain() { finish(); }
    FifoDrain(const FifoDrain&) = delete;
    FifoDrain& operator=(const FifoDrain&) = delete;

    // Call once the writer under test is done: everything written to the FIFO.
    const std::string& finish() {
        if (keeper_ >= 0) close(keeper_);
        keeper_ = -1;
        if (thread_.joinable()) thread_.join();
        if (reader_ >= 0) close(reader_);
        reader_ = -1;
        return received_;
    }

private:
    int reader_;
    int keeper_;
    std::string received_;
    std::thread thread_;
};

}  // namespace vantrel::test
