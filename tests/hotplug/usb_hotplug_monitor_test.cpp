/*
 * Runs UsbHotplugMonitor over a virtual camera bus twice, once with libusb hotplug and once by
 * polling, and expects the same reports either way. The monitor watches a list of vendor and
 * product pairs. present() lists watched devices already on the bus as arrivals. waitForChanges()
 * then returns only later arrivals and departures, each with the device's bus position and, for
 * arrivals, a device whose description can be read.
 */
#include "hal/common/usb_hotplug_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "support/virtual_camera_testbed.h"

namespace vantrel {
namespace {

using Mode = UsbHotplugMonitor::Mode;
using test::VirtualCameraTestbed;

// An evk4 camera reports product 0x00F5 and an rdk3 0x00F4, as checked below; the evk5 and lume
// cameras match neither pair.
const std::vector<std::pair<uint16_t, uint16_t>> kEvk4AndRdk3 = {{0x04B4, 0x00F5}, {0x04B4, 0x00F4}};

// Collects the monitor's changes until `count` have come (or a safety limit passes).
std::vector<UsbPresenceChange> changesUntil(UsbHotplugMonitor& monitor, std::size_t count) {
    // Can return fewer than `count` once the 30 s limit passes, or more when the last wait brings
    // several, so callers assert the size.
    std::vector<UsbPresenceChange> all;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (all.size() < count && std::chrono::steady_clock::now() < deadline) {
        for (auto& change : monitor.waitForChanges(std::chrono::milliseconds(100))) all.push_back(std::move(change));
    }
    return all;
}

class UsbHotplugMonitorTest : public ::testing::TestWithParam<Mode> {
protected:
    // Each test and each mode gets a fresh testbed, so cameras added by one run never show up in
    // the next.
    VirtualCameraTestbed testbed_;
};

TEST_P(UsbHotplugMonitorTest, ReportsWatchedDevicesThatComeAndGoAndNotThoseAlreadyThere) {
    auto present = testbed_.addCamera("evk4", "VTL-HOTPLUG-01");
    testbed_.addCamera("evk5", "VTL-HOTPLUG-02");  // not watched
    UsbHotplugMonitor monitor(kEvk4AndRdk3, GetParam());
    // The libusb hotplug path is expected only in Automatic mode; Polling never uses it.
    EXPECT_EQ(monitor.usesLibusbHotplug(), GetParam() == Mode::Automatic);
    const std::vector<UsbPresenceChange> there = monitor.present();
    ASSERT_EQ(there.size(), 1u);
    const UsbPresenceChange first = there[0];
    EXPECT_TRUE(first.arrived);
    EXPECT_EQ(first.position.address, testbed_.bus().deviceAddress(present));
    ASSERT_TRUE(first.device);
    EXPECT_EQ(first.device->getDescription().idProduct, 0x00F5);

    auto arriving = testbed_.addCamera("rdk3", "VTL-HOTPLUG-03");
    testbed_.addCamera("lume", "VTL-HOTPLUG-04");  // not watched
    // Only the rdk3 arrival counts. The lume camera is not watched, and the evk4 already listed by
    // present() is not reported again.
    std::vector<UsbPresenceChange> changes = changesUntil(monitor, 1);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(changes[0].arrived);
    EXPECT_EQ(changes[0].position.address, testbed_.bus().deviceAddress(arriving));
    ASSERT_TRUE(changes[0].device);
    EXPECT_EQ(changes[0].device->getDescription().idProduct, 0x00F4);

    // Leaving and coming back: the same device at a new address.
    testbed_.unplug(present);
    testbed_.plug(present);
    changes = changesUntil(monitor, 2);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].arrived);
    // A departure carries the position the device had before, and no device object.
    EXPECT_EQ(changes[0].position, first.position);
    EXPECT_FALSE(changes[0].device);
    EXPECT_TRUE(changes[1].arrived);
    EXPECT_EQ(changes[1].position.address, testbed_.bus().deviceAddress(present));
    // Plugging back in gives the camera a new bus address, so its position differs from the first
    // one.
    EXPECT_NE(changes[1].position, first.position);
}

TEST_P(UsbHotplugMonitorTest, WakeEndsAWaitEarly) {
    UsbHotplugMonitor monitor(kEvk4AndRdk3, GetParam());
    // Called before any wait: the wake-up is kept until the next waitForChanges, which returns at
    // once with no changes.
    monitor.wake();
    // A wait of an hour that returns proves the wake-up (the test's own time-out guards it).
    EXPECT_TRUE(monitor.waitForChanges(std::chrono::hours(1)).empty());
}

// The name generator gives each instance a readable suffix in place of the parameter's index.
INSTANTIATE_TEST_SUITE_P(BothWays, UsbHotplugMonitorTest, ::testing::Values(Mode::Automatic, Mode::Polling),
                         [](const auto& info) { return info.param == Mode::Automatic ? "LibusbHotplug" : "Polling"; });

}  // namespace
}  // namespace vantrel
