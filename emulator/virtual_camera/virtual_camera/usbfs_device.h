#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "virtual_camera/virtual_camera.h"

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace vantrel::emulator {

// The usbfs device node of one virtual camera: answers the ioctls that libusb
// sends to /dev/bus/usb/BBB/DDD as the kernel would, on umockdev's ioctl
// handler thread, and turns them into calls on the VirtualCamera.
//
// What it models: capabilities (one URB per bulk transfer), interface claims
// per open file (EBUSY when another holds the interface or a kernel driver is
// bound), kernel-driver query and detach, alternate settings, clear-halt,
// control and bulk URBs (IN URBs wait for data; a short packet ends them),
// DISCARDURB completing a pending URB as cancelled, REAPURBNDELAY, and
// unplugging: pending URBs end with ENODEV and every later request fails with
// ENODEV. The camera's USB faults strike data transfers of streaming size
// (kStreamingTransferBytes or more, not the short reads that drain the
// endpoint) as each becomes the first in line: a stall halts the endpoint,
// an empty one completes at once with nothing, a short one ends after a part
// of the data, and a timed-out one gets nothing (nor do those behind it, so
// that the device's order holds) until the host discards it.
//
// libusb polls the device node, which umockdev reports as always ready, so it
// reaps in a loop while it waits. A reap that finds nothing therefore waits
// for a completion before answering EAGAIN (50 us at first, growing to a
// millisecond over a run of empty reaps), but only when the client has a URB
// that may still complete and its previous reap found nothing too: the reap
// that ends a run of successful ones or follows a submission, and every reap
// of a client with nothing in flight, answer at once. umockdev serves one
// request at a time, so a waiting reap holds up every other request.
//
// Threads: ioctls arrive on umockdev's thread; disconnect() may come from
// any thread. mutex_ guards every member below it; the camera is called with
// mutex_ held (it has its own lock, taken after this one).
class UsbfsDevice {
public:
    static constexpr int kStreamingTransferBytes = 64 * 1024;

    explicit UsbfsDevice(std::shared_ptr<VirtualCamera> camera);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    UMockdevIoctlBase* handler() const { return handler_; }
    const std::shared_ptr<VirtualCamera>& camera() const { return camera_; }
    // Called on umockdev's thread, with no lock held, after the host asked the
    // camera to reset (true: it comes back) or after it left the bus at a
    // request (false: it stays away).
    void setDepartureCallback(std::function<void(bool comesBack)> callback);
    void disconnect();
    bool connected() const;

private:
    struct Urb {
        UMockdevIoctlClient* client = nullptr;
        UMockdevIoctlData* urb = nullptr;     // owned reference
        UMockdevIoctlData* buffer = nullptr;  // owned reference; OUT and control URBs only
        unsigned long address = 0;            // where the URB lives in the client
        uint8_t endpoint = 0;
        int length = 0;
        int actual = 0;
        // What an IN URB received. It reaches the client's buffer only when
        // the URB is reaped, and only as many bytes as arrived: umockdev
        // copies every byte of client memory it maps both ways, which for a
        // mostly empty 1 MiB buffer would cost far more than the data.
        std::vector<uint8_t> received;
        // The fault of a streaming transfer, drawn once it is first in line.
        bool faultDrawn = false;
        std::optional<UsbFault> fault;
        size_t shortLength = 0;  // what a Short transfer takes
    };
    struct Client {
        std::set<uint8_t> claimed;
        std::deque<Urb> reapable;
        // Reaps in a row that found nothing. The first one after a URB was
        // handed back or submitted answers at once: libusb reaps until one
        // finds nothing, and only a run of them means it is waiting.
        unsigned emptyReaps = 0;
    };

    static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    static void onClientVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    void handle(UMockdevIoctlClient* client);
    void vanish(UMockdevIoctlClient* client);

    int submitLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    int discardLocked(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    int reapLocked(std::unique_lock<std::mutex>& lock, UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    // Whether an IN URB of the client waits for data (a reap may then wait for it).
    bool hasPendingLocked(UMockdevIoctlClient* client) const;
    int claimLocked(UMockdevIoctlClient* client, uint8_t interface);
    bool claimedByOtherLocked(UMockdevIoctlClient* client, uint8_t interface) const;
    // The interface whose current alternate setting has `endpoint`, with its
    // bmAttributes; nothing when no such endpoint is there.
    bool findEndpointLocked(uint8_t endpoint, uint8_t& interface, uint8_t& attributes) const;
    bool interfaceExists(uint8_t interface) const;
    void serviceLocked(uint8_t endpoint);
    void serviceAllLocked();
    void finishLocked(Urb urb, int status);
    static void release(Urb& urb);
    void disconnectLocked();

    const std::shared_ptr<VirtualCamera> camera_;
    UMockdevIoctlBase* handler_ = nullptr;

    mutable std::mutex mutex_;
    std::condition_variable completion_;
    bool connected_ = true;
    std::function<void(bool comesBack)> departureCallback_;
    std::map<UMockdevIoctlClient*, Client> clients_;
    std::map<uint8_t, std::deque<Urb>> pendingIn_;  // per IN endpoint, in submission order
    std::map<uint8_t, uint8_t> alternate_;          // current alternate setting per interface
};

}  // namespace vantrel::emulator
