#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace vantrel::cli {

// Writes a line (for example "opening camera ...") on `out` when what runs
// while it lives takes longer than `delay`: a quick step stays silent, a slow
// one says what the command is waiting for.
//
// Threads: a timer thread of its own waits for the delay or the end; it is
// the only writer of `out` until then, so the caller writes nothing there
// meanwhile. The destructor joins it.
class SlowNotice {
public:
    SlowNotice(std::ostream& out, std::string line, std::chrono::milliseconds delay);
    ~SlowNotice();
    SlowNotice(const SlowNotice&) = delete;
    SlowNotice& operator=(const SlowNotice&) = delete;

    // The delay after which commands say what they wait for.
    static constexpr std::chrono::milliseconds kDelay{500};

private:
    void waitThenSay(std::ostream& out, const std::string& line, std::chrono::milliseconds delay);

    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;  // guarded by mutex_
    std::thread timer_;
};

}  // namespace vantrel::cli
