#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::emulator {

// One order for a host of virtual cameras ("unplug", "plug") and its
// argument, due a given time after the schedule starts.
struct TimedOrder {
    std::chrono::milliseconds due{0};
    std::string order;
    std::string argument;
};

// Parses "ARGUMENT@SECONDS" (the last '@' splits; SECONDS a decimal number
// of at least 0); false when the text is not of that form.
bool parseTimedOrder(const std::string& order, const std::string& text, TimedOrder& parsed);

// Hands each order to `handle` when it is due, on a thread of its own, in
// time order (orders due together in the order given). Orders not yet due
// when the schedule is destroyed are dropped.
class OrderSchedule {
public:
    using Handler = std::function<void(const std::string& order, const std::string& argument)>;

    OrderSchedule(std::vector<TimedOrder> orders, Handler handle);
    ~OrderSchedule();
    OrderSchedule(const OrderSchedule&) = delete;
    OrderSchedule& operator=(const OrderSchedule&) = delete;

private:
    void run();

    std::vector<TimedOrder> orders_;
    Handler handle_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopping_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace vantrel::emulator
