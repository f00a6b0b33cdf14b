/*
 * Checks two helpers for the emulator's hotplug orders. parseTimedOrder turns "SERIAL@SECONDS"
 * text into a TimedOrder whose due time is in milliseconds. OrderSchedule takes a list of timed
 * orders and hands each to a callback when it falls due. The callback runs off the test's thread,
 * so what it collects is guarded by a mutex and polled. Leaving the schedule's scope ends its
 * work.
 */
#include "virtual_camera/order_schedule.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/wait_until.h"

namespace vantrel::emulator {
namespace {

TEST(TimedOrderTest, ParsesSerialAtSecondsAndRefusesAnythingElse) {
    struct Case {
        const char* text;
        bool valid;
        const char* argument;
        long long millis;
    };
    const Case cases[] = {
        {"VTL-EVK4-0001@2", true, "VTL-EVK4-0001", 2000},
        {"VTL-EVK4-0001@0.25", true, "VTL-EVK4-0001", 250},
        {"00001a2b@0", true, "00001a2b", 0},
        {"A@B@1.5", true, "A@B", 1500},  // the last '@' splits
        {"VTL-EVK4-0001", false, "", 0},
        {"VTL-EVK4-0001@", false, "", 0},
        {"@3", false, "", 0},
        {"VTL-EVK4-0001@-1", false, "", 0},
        {"VTL-EVK4-0001@1e3", false, "", 0},
        {"VTL-EVK4-0001@soon", false, "", 0},
        {"VTL-EVK4-0001@nan", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TimedOrder order;
        // The first argument becomes order.order unchanged; a refused text must return false, and
        // what it leaves in `order` is not checked.
        ASSERT_EQ(parseTimedOrder("unplug", c.text, order), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(order.order, "unplug");
        EXPECT_EQ(order.argument, c.argument);
        // Seconds may be fractional: "0.25" gives 250 ms and "1.5" gives 1500 ms.
        EXPECT_EQ(order.due.count(), c.millis);
    }
}

TEST(OrderScheduleTest, HandsOrdersOverInTimeOrderKeepingTheGivenOrderOfEqualTimes) {
    std::mutex mutex;
    std::vector<std::string> handled;
    {
        // Due times are 30, 0, 30 and 10 ms. Sorted by time that is unplug A at 0 and unplug C at
        // 10, then the two at 30 in the order given: plug A before unplug B.
        OrderSchedule schedule({{std::chrono::milliseconds(30), "plug", "A"},
                                {std::chrono::milliseconds(0), "unplug", "A"},
                                {std::chrono::milliseconds(30), "unplug", "B"},
                                {std::chrono::milliseconds(10), "unplug", "C"}},
                               [&](const std::string& order, const std::string& argument) {
                                   std::lock_guard<std::mutex> lock(mutex);
                                   handled.push_back(order + " " + argument);
                               });
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return handled.size() == 4;
        }));
    }
    // Read without the lock, since the schedule has been destroyed by here.
    EXPECT_EQ(handled, (std::vector<std::string>{"unplug A", "unplug C", "plug A", "unplug B"}));
}

TEST(OrderScheduleTest, OrdersNotYetDueAreDroppedWhenItGoes) {
    int handled = 0;
    {
        // The destructor returns without waiting the hour and without calling the callback.
        OrderSchedule schedule({{std::chrono::hours(1), "unplug", "A"}},
                               [&](const std::string&, const std::string&) { ++handled; });
    }
    EXPECT_EQ(handled, 0);
}

}  // namespace
}  // namespace vantrel::emulator
