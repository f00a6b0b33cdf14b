#include "virtual_camera/order_schedule.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace vantrel::emulator {

bool parseTimedOrder(const std::string& order, const std::string& text, TimedOrder& parsed) {
    // Splits at the last '@', so an argument may itself contain '@'; an empty argument or empty
    // time is rejected.
    const size_t at = text.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == text.size()) return false;
    const std::string seconds = text.substr(at + 1);
    char* end = nullptr;
    const double value = std::strtod(seconds.c_str(), &end);
    // Digits and a point only: no signs, exponents, "inf" or "nan".
    if (*end != '\0' || seconds.find_first_not_of("0123456789.") != std::string::npos || !(value >= 0) ||
        value > 1e6)
        return false;
    parsed.due = std::chrono::milliseconds(std::llround(value * 1000));
    parsed.order = order;
    parsed.argument = text.substr(0, at);
    return true;
}

OrderSchedule::OrderSchedule(std::vector<TimedOrder> orders, Handler handle)
    : orders_(std::move(orders)), handle_(std::move(handle)), start_(std::chrono::steady_clock::now()) {
    // stable_sort keeps orders due at the same time in the order given.
    std::stable_sort(orders_.begin(), orders_.end(),
                     [](const TimedOrder& a, const TimedOrder& b) { return a.due < b.due; });
    thread_ = std::thread([this] { run(); });
}

OrderSchedule::~OrderSchedule() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    stopRequested_.notify_all();
    thread_.join();
}

void OrderSchedule::run() {
    for (const TimedOrder& order : orders_) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Returns as soon as stopping is set, even mid-wait; the handler runs outside the
            // lock, so the destructor's join waits for a running handler to return.
            if (stopRequested_.wait_until(lock, start_ + order.due, [this] { return stopping_; })) return;
        }
        handle_(order.order, order.argument);
    }
}

}  // namespace vantrel::emulator
