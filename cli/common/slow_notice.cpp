/*
 * The constructor starts a timer thread that writes the line unless done_ is set first. The
 * destructor sets done_ under the mutex, wakes the thread and joins it.
 */
#include "common/slow_notice.h"

#include <utility>

namespace vantrel::cli {

SlowNotice::SlowNotice(std::ostream& out, std::string line, std::chrono::milliseconds delay)
    : timer_([this, &out, line = std::move(line), delay] { waitThenSay(out, line, delay); }) {}

SlowNotice::~SlowNotice() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    ended_.notify_all();
    timer_.join();
}

void SlowNotice::waitThenSay(std::ostream& out, const std::string& line, std::chrono::milliseconds delay) {
    std::unique_lock<std::mutex> lock(mutex_);
    // True when done_ was set before the delay, and false on time-out, which is when the line is
    // written.
    if (ended_.wait_for(lock, delay, [this] { return done_; })) return;
    out << line << std::endl;
}

}  // namespace vantrel::cli
