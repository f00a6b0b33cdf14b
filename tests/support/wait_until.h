#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace vantrel::test {

// Polls `done` until it holds. The limit only keeps a broken build from hanging
// the suite; it is far above anything a healthy run needs, so no test depends
// on how fast the machine is.
inline bool waitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(60000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A door that threads wait at until a test opens it; counts who arrived.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        condition_.notify_all();
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        arrivedCondition_.notify_all();
        condition_.wait(lock, [this] { return open_; });
    }

    // Waits (up to the safety limit of waitUntil) until `count` threads arrived.
    bool waitArrivals(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrivedCondition_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::condition_variable arrivedCondition_;
    bool open_ = false;
    int arrived_ = 0;
};

}  // namespace vantrel::test
