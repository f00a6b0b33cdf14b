/*
 * Tests hotplug reporting by EvCameraService, and by CameraHotplugWatcher on its own, against a
 * VirtualCameraTestbed whose devices are added, unplugged and plugged in again. Reports records
 * each callback under a mutex and wakes waiters through a condition variable, so a test can block
 * until a given number of reports has arrived and then compare them in order. The cases check the
 * following: only changes after the callback is set are reported; an unplugged streaming camera
 * ends its stream and can be reopened; switching reports off waits for a callback in progress; a
 * callback may reenter or destroy its service; and assigned or copied services carry no callback.
 * The watcher is also checked in polling mode, keeping its own list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/camera/base/camera_hotplug_watcher.h"
#include "streaming/camera_fixture.h"
#include "support/virtual_camera_testbed.h"
#include "support/wait_until.h"
#include "vantrel/driver/camera/base/ev_camera_service.h"
#include "vantrel/driver/camera/base/event_camera.h"

namespace vantrel {
namespace {

using test::Gate;
using test::VirtualCameraTestbed;
using test::waitUntil;

// One report of a hotplug callback.
struct Report {
    std::string serial;
    bool arrived = false;
    // The defaulted equality compares serial and arrived, which lets whole report vectors be
    // compared in assertions.
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& report) {
    // Prints a report such as "left VTL-HOTPLUG-A1" when an assertion fails.
    return out << (report.arrived ? "arrived " : "left ") << report.serial;
}

// What a hotplug callback was told, in order; any thread may add.
class Reports {
public:
    void add(const CameraDescription& description, bool arrived) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Both vectors are appended under one lock, so description(i) always belongs to
            // reports_[i].
            reports_.push_back({description.serial_number, arrived});
            descriptions_.push_back(description);
        }
        changed_.notify_all();
    }
    auto callback() {
        // The lambda captures this, so the Reports object must outlive every service that holds
        // the callback.
        return [this](const CameraDescription& description, bool arrived) { add(description, arrived); };
    }
    // Waits until `count` reports came (the limit only guards a broken build).
    std::vector<Report> waitFor(std::size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        // After the predicate or the timeout, a copy is returned either way. Too few reports then
        // fail the comparison instead of hanging the test.
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return reports_.size() >= count; });
        return reports_;
    }
    std::vector<Report> now() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reports_;
    }
    CameraDescription description(std::size_t index) {
        std::lock_guard<std::mutex> lock(mutex_);
        // at() throws if no report with that index has arrived.
        return descriptions_.at(index);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
    std::vector<CameraDescription> descriptions_;
};

bool listed(EvCameraService& service, const std::string& serial) {
    for (const CameraDescription& description : service.listCameras())
        if (description.serial_number == serial) return true;
    return false;
}

class CameraHotplugTest : public ::testing::Test {
protected:
    VirtualCameraTestbed testbed_;
    Reports reports_;
};

TEST_F(CameraHotplugTest, ReportsCamerasThatComeAndGoButNotThoseAlreadyThere) {
    // This camera is on the bus before the service exists, so its arrival is never reported.
    auto there = testbed_.addCamera("evk4", "VTL-HOTPLUG-A1");
    EvCameraService service;
    service.setHotplugCallback(reports_.callback());

    auto arriving = testbed_.addCamera("rdk3", "VTL-HOTPLUG-B1");
    ASSERT_EQ(reports_.waitFor(1), (std::vector<Report>{{"VTL-HOTPLUG-B1", true}}));
    const CameraDescription description = reports_.description(0);
    EXPECT_EQ(description.vendor_id, 0x04B4);
    EXPECT_EQ(description.product_id, 0x00F4);
    EXPECT_EQ(description.firmware_version, "2.10.5");
    EXPECT_EQ(description.product_name, arriving->config().product);
    EXPECT_TRUE(listed(service, "VTL-HOTPLUG-B1"));

    // A camera that was there from the start is reported when it leaves and when it is back.
    testbed_.unplug(there);
    ASSERT_EQ(reports_.waitFor(2).back(), (Report{"VTL-HOTPLUG-A1", false}));
    EXPECT_FALSE(listed(service, "VTL-HOTPLUG-A1"));
    testbed_.plug(there);
    ASSERT_EQ(reports_.waitFor(3).back(), (Report{"VTL-HOTPLUG-A1", true}));
    EXPECT_TRUE(listed(service, "VTL-HOTPLUG-A1"));
    // A device of a product the library does not know is not reported.
    auto config = emulator::modelConfig("evk4", emulator::serialText("VTL-HOTPLUG-C1"));
    // Changing only the product id of an evk4 config gives a device the service must ignore.
    config.productId = 0x1234;
    testbed_.addCamera(config);
    // Because B1's departure is the fourth report, nothing about C1 was reported before it.
    testbed_.unplug(arriving);
    EXPECT_EQ(reports_.waitFor(4), (std::vector<Report>{{"VTL-HOTPLUG-B1", true},
                                                         {"VTL-HOTPLUG-A1", false},
                                                         {"VTL-HOTPLUG-A1", true},
                                                         {"VTL-HOTPLUG-B1", false}}));
}

TEST_F(CameraHotplugTest, ACameraUnpluggedWhileStreamingEndsItsStreamAndOpensAgainOnceBack) {
    auto device = testbed_.addCamera("evk4", "VTL-HOTPLUG-S1");
    VirtualCameraTestbed::streamScene(*device);
    // S2 is listed again after S1 returns, showing the departure of S1 did not drop S2 from the
    // list.
    testbed_.addCamera("evk5", "VTL-HOTPLUG-S2");  // stays on the bus, never opened
    EvCameraService service;
    std::shared_ptr<ICamera> camera = service.open("VTL-HOTPLUG-S1");
    ASSERT_TRUE(camera);
    auto delivered = test::collect(*camera);
    camera->setBatchEventsNum(1000);
    ASSERT_TRUE(camera->start());
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() > 0; }));
    // The callback is set after streaming starts, so the first report can only be the departure.
    service.setHotplugCallback(reports_.callback());

    // A waiter in getNextBatch wakes when the stream ends.
    std::atomic<bool> waiterDone{false};
    std::thread waiter([&] {
        std::vector<Event2D> batch;
        // The loop ends once getNextBatch returns false. If the unplug never woke it, the join
        // below would hang.
        while (camera->getNextBatch(batch)) {
        }
        waiterDone = true;
    });
    testbed_.unplug(device);
    // Only the camera that left: one that is not open is not taken for it.
    EXPECT_EQ(reports_.waitFor(1), (std::vector<Report>{{"VTL-HOTPLUG-S1", false}}));
    waiter.join();
    EXPECT_TRUE(waiterDone.load());
    // A reference dynamic_cast throws std::bad_cast if the opened camera is not an EventCamera.
    auto& eventCamera = dynamic_cast<EventCamera&>(*camera);
    EXPECT_FALSE(eventCamera.isStreaming());
    // The service closed and forgot it, as a refresh does.
    EXPECT_FALSE(eventCamera.isInited());
    EXPECT_FALSE(camera->isConnected());

    testbed_.plug(device);
    EXPECT_EQ(reports_.waitFor(2), (std::vector<Report>{{"VTL-HOTPLUG-S1", false}, {"VTL-HOTPLUG-S1", true}}));
    EXPECT_TRUE(listed(service, "VTL-HOTPLUG-S2"));
    std::shared_ptr<ICamera> again = service.open("VTL-HOTPLUG-S1");
    ASSERT_TRUE(again);
    // Reopening gives a new camera object, not the closed one.
    EXPECT_NE(again, camera);
    auto deliveredAgain = test::collect(*again);
    ASSERT_TRUE(again->start());
    EXPECT_TRUE(waitUntil([&] { return deliveredAgain->eventCount.load() > 0; }));
    EXPECT_TRUE(again->close());
}

TEST_F(CameraHotplugTest, SwitchingReportsOffWaitsForTheCallbackInProgressAndEndsThem) {
    EvCameraService service;
    Gate held;
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    service.setHotplugCallback([&](const CameraDescription&, bool) {
        ++calls;
        inside = true;
        // The callback stays blocked on the gate until the test opens it, holding the first report
        // in progress.
        held.wait();
        inside = false;
    });
    auto device = testbed_.addCamera("evk4", "VTL-HOTPLUG-O1");
    // This waits until the callback is parked on the gate.
    ASSERT_TRUE(held.waitArrivals(1));

    std::atomic<bool> insideAtReturn{true};
    std::atomic<bool> returned{false};
    std::thread switcher([&] {
        service.setHotplugCallback(nullptr);
        insideAtReturn = inside.load();
        returned = true;
    });
    // Give a wrong implementation the chance to return while the callback runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned.load());
    held.open();
    switcher.join();
    // False means setHotplugCallback(nullptr) returned only after the running callback had left.
    EXPECT_FALSE(insideAtReturn.load());

    // No reports any more: the camera leaves and comes back unseen.
    testbed_.unplug(device);
    testbed_.plug(device);
    // Waiting until the camera is listed again makes sure the service saw it come back before the
    // call count is checked.
    ASSERT_TRUE(waitUntil([&] { return listed(service, "VTL-HOTPLUG-O1"); }));
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(CameraHotplugTest, TheCallbackMayOpenTheCameraAndSwitchItselfOff) {
    auto service = std::make_unique<EvCameraService>();
    // opened is a plain shared_ptr. The atomic store to done after writing it is what makes it
    // visible once done is seen true.
    std::shared_ptr<ICamera> opened;  // written by the callback before it sets `done`
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    service->setHotplugCallback([&](const CameraDescription& description, bool arrived) {
        ++calls;
        if (arrived) {
            opened = service->open(description.serial_number);
            // The callback switches reports off from inside itself. Since switching off waits for
            // a callback in progress, this call must not wait on its own call.
            service->setHotplugCallback(nullptr);
            done = true;
        }
    });
    auto device = testbed_.addCamera("stratox1", "VTL-HOTPLUG-P1");
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->isConnected());
    EXPECT_TRUE(opened->close());
    testbed_.unplug(device);
    testbed_.plug(device);
    ASSERT_TRUE(waitUntil([&] { return listed(*service, "VTL-HOTPLUG-P1"); }));
    // The unplug and replug above would have raised the count if reports were still on.
    EXPECT_EQ(calls.load(), 1);

    // The callback may also destroy the service.
    std::atomic<bool> destroyed{false};
    service->setHotplugCallback([&](const CameraDescription&, bool) {
        // The check on service means a second callback, running after the reset, does nothing.
        if (service) {
            service.reset();
            destroyed = true;
        }
    });
    testbed_.unplug(device);
    EXPECT_TRUE(waitUntil([&] { return destroyed.load(); }));
}

TEST_F(CameraHotplugTest, AssigningAServiceSwitchesItsReportsOffAndACopyHasNone) {
    testbed_.addCamera("evk4", "VTL-HOTPLUG-Q1");
    EvCameraService service;
    ASSERT_TRUE(listed(service, "VTL-HOTPLUG-Q1"));
    service.setHotplugCallback(reports_.callback());
    // The copy is taken while the callback is set, yet neither it nor the reassigned service
    // reports Q2.
    const EvCameraService copy(service);
    service = EvCameraService();
    EXPECT_TRUE(listed(service, "VTL-HOTPLUG-Q1"));
    testbed_.addCamera("evk5", "VTL-HOTPLUG-Q2");
    EXPECT_TRUE(listed(service, "VTL-HOTPLUG-Q2"));
    EXPECT_TRUE(reports_.now().empty());
}

// The watcher on its own, polling the bus, with a list of its own.
TEST(CameraHotplugWatcherTest, PollingReportsArrivalsAndDeparturesAndKeepsTheListUpToDate) {
    VirtualCameraTestbed testbed;
    auto there = testbed.addCamera("evk5", "VTL-POLL-0001");
    std::mutex busMutex;
    std::map<std::string, CameraDescription> list;  // guarded by busMutex
    // The roster adds arriving descriptions to the list, erases departing serials, and returns no
    // cameras to close. The test reads the list under busMutex.
    CameraRoster roster{busMutex,
                        [&](const CameraDescription& description) { list[description.serial_number] = description; },
                        [&](const std::string& serial) {
                            list.erase(serial);
                            return std::vector<std::shared_ptr<ICamera>>{};
                        }};
    Reports reports;
    // Only these two vendor and product pairs are watched. Polling mode is requested, and it shows
    // up as usesLibusbHotplug() returning false.
    CameraHotplugWatcher watcher({{0x04B4, 0x00C4}, {0x04B5, 0x0001}}, std::move(roster), reports.callback(),
                                 UsbHotplugMonitor::Mode::Polling);
    EXPECT_FALSE(watcher.usesLibusbHotplug());

    auto arriving = testbed.addCamera("lume", "VTL-POLL-0002");
    // VTL-POLL-0001 was present before the watcher existed, so the first report is the arrival of
    // VTL-POLL-0002.
    ASSERT_EQ(reports.waitFor(1), (std::vector<Report>{{"VTL-POLL-0002", true}}));
    EXPECT_EQ(reports.description(0).vendor_id, 0x04B5);
    {
        std::lock_guard<std::mutex> lock(busMutex);
        EXPECT_EQ(list.count("VTL-POLL-0002"), 1u);
    }
    testbed.unplug(there);
    testbed.unplug(arriving);
    // Three reports are expected: the arrival and then both departures.
    const std::vector<Report> all = reports.waitFor(3);
    ASSERT_EQ(all.size(), 3u);
    // One scan sees both leave; the order among them is the bus's.
    EXPECT_FALSE(all[1].arrived);
    EXPECT_FALSE(all[2].arrived);
    EXPECT_NE(all[1].serial, all[2].serial);
    std::lock_guard<std::mutex> lock(busMutex);
    // Both serials were erased by the roster once they left.
    EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace vantrel
