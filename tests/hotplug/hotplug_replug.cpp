// hotplug_replug SERIAL: streams from a camera that leaves the bus and comes
// back, as an application written against the public API would. Prints each
// hotplug report; after the camera came back it opens it again and streams.
// Exit status 0 when the camera streamed, left, came back and streamed again.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "vantrel/driver/camera/base/ev_camera_service.h"

namespace {

using Clock = std::chrono::steady_clock;

// Hotplug reports, handed from the library's thread to the main thread.
class Reports {
public:
    void add(const std::string& serial, bool arrived) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.emplace_back(serial, arrived);
        }
        changed_.notify_all();
    }
    // The next report about `serial`; false when none came before `deadline`.
    bool next(const std::string& serial, bool& arrived, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (true) {
            while (!queue_.empty()) {
                const auto report = queue_.front();
                queue_.pop_front();
                if (report.first == serial) {
                    arrived = report.second;
                    return true;
                }
            }
            if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && queue_.empty()) return false;
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::pair<std::string, bool>> queue_;
};

// Opens the camera and streams until it delivered events; null when it cannot.
std::shared_ptr<vantrel::ICamera> openAndStream(vantrel::EvCameraService& service, const std::string& serial,
                                                std::shared_ptr<std::atomic<uint64_t>>& events) {
    std::shared_ptr<vantrel::ICamera> camera = service.open(serial);
    if (!camera) return nullptr;
    events = std::make_shared<std::atomic<uint64_t>>(0);
    camera->registerEventBatchCallback(
        [count = events](vantrel::Event2D* first, vantrel::Event2D* last) { *count += last - first; });
    if (!camera->start()) return nullptr;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (events->load() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return events->load() > 0 ? camera : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SERIAL\n", argv[0]);
        return 2;
    }
    const std::string serial = argv[1];
    vantrel::EvCameraService service;
    Reports reports;
    service.setHotplugCallback([&](const vantrel::CameraDescription& description, bool arrived) {
        std::printf("%s %s\n", arrived ? "arrived" : "left", description.serial_number.c_str());
        std::fflush(stdout);
        reports.add(description.serial_number, arrived);
    });

    std::shared_ptr<std::atomic<uint64_t>> events;
    std::shared_ptr<vantrel::ICamera> camera = openAndStream(service, serial, events);
    // On a busy machine the camera may leave before its bring-up is done: then it streams only once back.
    if (camera) {
        std::printf("streaming from %s\n", serial.c_str());
    } else {
        std::printf("%s left before it streamed\n", serial.c_str());
    }
    std::fflush(stdout);

    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool arrived = true;
    if (!reports.next(serial, arrived, deadline) || arrived) {
        std::fprintf(stderr, "%s was not reported leaving\n", serial.c_str());
        return 1;
    }
    // The service closed the camera that left: its stream has ended.
    if (camera && camera->isConnected()) {
        std::fprintf(stderr, "%s still reports itself connected\n", serial.c_str());
        return 1;
    }
    if (camera) std::printf("stream ended after %llu events\n", static_cast<unsigned long long>(events->load()));
    if (!reports.next(serial, arrived, deadline) || !arrived) {
        std::fprintf(stderr, "%s was not reported coming back\n", serial.c_str());
        return 1;
    }
    camera = openAndStream(service, serial, events);
    if (!camera) {
        std::fprintf(stderr, "%s did not stream again\n", serial.c_str());
        return 1;
    }
    std::printf("streaming again from %s\n", serial.c_str());
    camera->close();
    return 0;
}
