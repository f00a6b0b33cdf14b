#pragma once

#include <cstddef>
#include <mutex>
#include <ostream>
#include <vector>

#include "driver/camera/base/health_monitor.h"
#include "vantrel/base/define/types.h"

namespace vantrel::test {

// Health records as a camera's callback hands them over, readable from the
// test thread: how many came and what they add up to.
class HealthLog {
public:
    void add(const EvCameraHealthInfo& info) {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.push_back(info);
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_.size();
    }
    // The sum of every record so far.
    EvCameraHealthInfo sum() const {
        std::lock_guard<std::mutex> lock(mutex_);
        EvCameraHealthInfo total;
        for (const EvCameraHealthInfo& record : records_) total = healthSum(total, record);
        return total;
    }

private:
    mutable std::mutex mutex_;
    std::vector<EvCameraHealthInfo> records_;
};

}  // namespace vantrel::test

namespace vantrel {
// Field by field, for EXPECT_EQ and its messages (found by argument lookup).
bool operator==(const EvCameraHealthInfo& a, const EvCameraHealthInfo& b);
void PrintTo(const EvCameraHealthInfo& info, std::ostream* out);
}  // namespace vantrel
