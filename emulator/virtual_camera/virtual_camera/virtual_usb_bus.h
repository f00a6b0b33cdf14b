#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "virtual_camera/usbfs_device.h"
#include "virtual_camera/virtual_camera.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace vantrel::emulator {

// A USB bus of virtual cameras in a umockdev testbed. A process that uses
// libusb sees the cameras when it runs with LD_PRELOAD=libumockdev-preload.so.0
// and UMOCKDEV_DIR set to rootDir(): this process (the testbed sets
// UMOCKDEV_DIR here itself) or a child started with both.
//
// Cameras can be unplugged and plugged again; each time a camera appears it
// gets a new device address, as after a real re-enumeration. A camera asked
// to reset leaves the bus and comes back by itself.
//
// Threads: any thread may call the public operations. mutex_ guards the
// testbed and the attachments; resets and departures at a request run on
// the bus's own thread.
class VirtualUsbBus {
public:
    VirtualUsbBus();
    ~VirtualUsbBus();
    VirtualUsbBus(const VirtualUsbBus&) = delete;
    VirtualUsbBus& operator=(const VirtualUsbBus&) = delete;

    const std::string& rootDir() const { return rootDir_; }

    // Adds a camera and plugs it in.
    std::shared_ptr<VirtualCamera> addCamera(VirtualCameraConfig config);
    // The camera leaves the bus: its pending transfers end with "no device".
    void unplug(const std::shared_ptr<VirtualCamera>& camera);
    // The camera comes back (at a new address).
    void plug(const std::shared_ptr<VirtualCamera>& camera);
    bool plugged(const std::shared_ptr<VirtualCamera>& camera) const;
    // Times the camera has appeared on the bus so far.
    unsigned appearances(const std::shared_ptr<VirtualCamera>& camera) const;
    uint8_t deviceAddress(const std::shared_ptr<VirtualCamera>& camera) const;
    // Waits until the camera has appeared `count` times; false on time-out.
    bool waitForAppearances(const std::shared_ptr<VirtualCamera>& camera, unsigned count,
                            std::chrono::milliseconds timeout) const;
    // Waits until the camera is off the bus; false on time-out.
    bool waitForAbsence(const std::shared_ptr<VirtualCamera>& camera, std::chrono::milliseconds timeout) const;
    std::vector<std::shared_ptr<VirtualCamera>> cameras() const;

    // How long a camera stays away from the bus when it resets.
    static constexpr std::chrono::milliseconds kResetAbsence{100};

private:
    struct Attachment {
        std::shared_ptr<VirtualCamera> camera;
        unsigned port = 0;
        std::unique_ptr<UsbfsDevice> node;                // the current device node, while plugged
        std::vector<std::unique_ptr<UsbfsDevice>> spent;  // earlier nodes; clients may still hold them
        std::string sysPath;
        uint8_t address = 0;
        bool plugged = false;
        unsigned appearances = 0;
    };

    Attachment* findLocked(const VirtualCamera* camera) const;
    void plugLocked(Attachment& attachment);
    void unplugLocked(Attachment& attachment);
    // The camera leaves the bus on the bus's own thread, and comes back after
    // kResetAbsence when it resets.
    void requestDeparture(VirtualCamera* camera, bool comesBack);
    void departureLoop();

    UMockdevTestbed* testbed_ = nullptr;
    std::string rootDir_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<Attachment>> attachments_;
    unsigned nextAddress_ = 1;
    struct Departure {
        VirtualCamera* camera = nullptr;
        bool comesBack = false;
    };
    std::deque<Departure> departures_;
    bool stopping_ = false;
    std::thread departureThread_;
};

// Runs the command argv (argv[0] looked up on PATH, argv ending with null) in
// a child process that sees the cameras of `bus`, and waits for it. A
// sanitizer runtime the command links dynamically goes first in its preload,
// then libraries the caller runs with preloaded, then umockdev's preload. SIGINT, SIGTERM, SIGHUP and
// SIGQUIT sent to this process go on to the command, so that whoever stops
// this process (a test's time-out) stops the command too.
// Returns the command's exit status, 128 + the signal that ended it, 127 when
// it cannot be started, 1 when this process cannot fork or wait. Messages go
// to standard error and start with `name`.
// One command at a time per process: the signal handlers are the process's.
int runCommandOnBus(const VirtualUsbBus& bus, char* const argv[], const char* name);

}  // namespace vantrel::emulator
