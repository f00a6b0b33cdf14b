#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "register_file/register_file.h"
#include "vantrel/base/define/types.h"
#include "virtual_camera/camera_config.h"
#include "virtual_camera/event_stream.h"
#include "virtual_camera/flash_memory.h"
#include "virtual_camera/usb_faults.h"

namespace vantrel::emulator {

// The eight bytes that start every endpoint-0 request.
struct SetupPacket {
    uint8_t requestType = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t index = 0;
    uint16_t length = 0;
};

// Ways a control-frame answer can go wrong, on demand.
enum class FrameFault {
    None,
    NotImplemented,    // property 0x80000000
    Failed,            // the request's property with bit 31 set
    OtherProperty,     // the answer of another request
    SizeMismatch,      // the size field disagrees with the bytes sent
    ShortHeader,       // 4 bytes only
    TruncatedPayload,  // a consistent answer that carries only its first payload word
    Empty,             // a zero-length packet
    Silent,            // no answer at all: the host's read times out
};

// One request the camera received, in arrival order.
struct DeviceRequest {
    enum Kind { ControlFrame, Endpoint0 } kind = ControlFrame;
    uint64_t sequence = 0;
    SetupPacket setup;          // endpoint-0 requests
    std::vector<uint8_t> data;  // the frame's bytes, or the OUT data of an endpoint-0 request

    // The frame's property (control frames only; 0 when too short).
    uint32_t property() const;
};

// The device model of one IMX636 USB camera: identity, descriptors, control
// frames on the bulk pair, the register file, endpoint-0 vendor requests, the
// flash updater and the event data endpoint, with faults on demand.
//
// It knows nothing of usbfs: UsbfsDevice turns ioctls into the USB-side calls
// below. Threads: the USB side runs on umockdev's handler thread, the test
// side on any thread, and, once started, the producer thread makes the event
// stream; mutex_ guards every member below it. The register file has its own
// lock and is never called with mutex_ held by its observers.
class VirtualCamera {
public:
    explicit VirtualCamera(VirtualCameraConfig config);
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    const VirtualCameraConfig& config() const { return config_; }

    // ---- USB side -------------------------------------------------------
    // An endpoint-0 request. For IN requests `data` has room for setup.length
    // bytes; returns the bytes of the data stage, -1 for a stall, or
    // kLeftBus when the camera left the bus instead of answering.
    static constexpr int kLeftBus = -2;
    int control(const SetupPacket& setup, uint8_t* data);
    // Data the host sent on a bulk OUT endpoint; false for a stall.
    bool bulkOut(uint8_t endpoint, const uint8_t* data, size_t length);
    // Bytes waiting on a bulk IN endpoint for the host's transfer; nothing
    // when the endpoint has nothing to say (the transfer stays pending).
    std::optional<InChunk> bulkIn(uint8_t endpoint, uint8_t* data, size_t capacity);
    // The same, appending the bytes to `out`.
    std::optional<InChunk> bulkIn(uint8_t endpoint, std::vector<uint8_t>& out, size_t capacity);
    // A transfer on an IN endpoint completed with `received` bytes (status 0
    // or a negative errno): recorded for the data endpoint.
    void transferCompleted(uint8_t endpoint, size_t requested, size_t received, int status);
    // Lets time pass: produces the event data that is due, on the calling
    // thread. Nothing once the camera makes its stream on its own thread.
    void advance();
    // From now on the stream is made on a thread of the camera's own, paced by
    // wall time: the USB side then never waits while a window is made, however
    // busy the scene. For cameras on a bus; model tests drive advance().
    void produceOnOwnThread();
    bool halted(uint8_t endpoint) const;
    // False, with the halt kept, while clearing halts is refused.
    bool clearHalt(uint8_t endpoint);
    // True once after the host asked for a reset: the device must leave the bus.
    bool takeResetRequest();
    // True once after the camera left the bus at a request (leaveBusAtRequest).
    bool takeLeaveRequest();
    // The device came back after leaving the bus: registers, endpoints and
    // streaming start afresh; the flash keeps its contents.
    void powerCycle();

    // The fault, if any, of the data transfer the host's next URB on the
    // data endpoint becomes: faults strike only while the sensor streams.
    std::optional<UsbFault> drawTransferFault();
    // How many bytes a transfer with a Short fault takes.
    size_t shortTransferLength();

    // Interfaces bound to a (simulated) kernel driver, and interfaces that
    // another process holds so that a claim fails with EBUSY.
    bool kernelDriverBound(uint8_t interface) const;
    void detachKernelDriver(uint8_t interface);
    bool heldByOtherProcess(uint8_t interface) const;

    // ---- test side ------------------------------------------------------
    RegisterFile& registers() { return *registers_; }
    std::shared_ptr<RegisterFile> sharedRegisters() const { return registers_; }

    // Control-frame faults for one property, for the next `count` requests
    // of it (kForever: until changed).
    static constexpr unsigned kForever = ~0u;
    void setFrameFault(uint32_t property, FrameFault fault, unsigned count = kForever);
    // The next control frame, whatever it asks, is answered with exactly
    // these bytes (an empty vector: a zero-length packet).
    void queueRawAnswer(std::vector<uint8_t> answer);

    // Forgets answers the host has not read (the rest of an over-long one).
    void dropPendingAnswers();
    // While held, answers wait in the camera instead of reaching the host,
    // so that a test can act while a request is in flight.
    void holdControlAnswers(bool hold);

    void setKernelDriverBound(uint8_t interface, bool bound);
    void setHeldByOtherProcess(uint8_t interface, bool held);
    // Every transfer on the endpoint stalls until the host clears the halt.
    void stallEndpoint(uint8_t endpoint);
    // While on, the host's requests to clear a halted endpoint fail (the
    // request stalls) and the halt stays.
    void refuseHaltClearing(bool refuse);

    // USB faults at random (seeded), and faults forced on the next
    // opportunities of their kind; the faults struck so far, by kind.
    void setUsbFaults(const UsbFaultRates& rates, uint64_t seed);
    void forceUsbFault(UsbFault fault, unsigned count = 1);
    UsbFaultPlan::Counts injectedUsbFaults() const;

    // Flash updater faults: the identity answered, an erase request that
    // stalls for one sector, status reads that stay busy, a program request
    // that stalls at one flash offset, a read-back that flips one byte.
    void setUpdaterIdentity(const std::array<uint8_t, 8>& identity);
    void setFlashBusyPolls(unsigned pollsPerErase);  // FlashMemory::kNeverReady: never ready
    void failEraseOfSector(std::optional<uint32_t> sector);
    void failProgramAt(std::optional<uint32_t> offset);
    void corruptReadBackAt(std::optional<uint32_t> offset);
    // The `occurrence`-th endpoint-0 request with this request code from now
    // on finds the cable pulled: the camera leaves the bus without answering,
    // and stays away until it is plugged in again.
    void leaveBusAtRequest(uint8_t request, unsigned occurrence = 1);
    std::vector<uint8_t> flashContents(uint32_t offset, size_t length) const;
    unsigned flashErasedSectors() const;
    unsigned resets() const;

    void setFirmwareVersion(uint32_t version);
    std::vector<uint8_t> calibration() const;
    void setCalibration(std::vector<uint8_t> blob);

    // Event data. The source is used from the next start of the sensor. Each
    // window of the stream follows the registers as they are when it is made:
    // trigger input, ROI window and event rate controller (SensorOutputSettings).
    void setStreamSource(std::unique_ptr<StreamSource> source);
    void setEventRate(double eventsPerSecond);
    // Keep every encoded event and every data transfer (on by default).
    void setRecordStream(bool record);
    // Bytes put on the data endpoint by hand, ahead of anything produced
    // later. With `endsTransfer` false no short packet follows; `overflow`
    // makes the transfer that takes the last byte end in an overflow.
    void queueData(uint8_t endpoint, std::vector<uint8_t> bytes, bool endsTransfer = true, bool overflow = false);
    bool streaming() const;
    size_t pendingData(uint8_t endpoint) const;
    std::vector<StreamSlice> streamSlices() const;
    std::vector<Event2D> streamEvents() const;
    std::vector<EventTriggerIn> streamTriggers() const;
    std::vector<DataTransferRecord> dataTransfers() const;
    // Events of the slices that lie wholly in [beginByte, endByte) of the data stream.
    std::vector<Event2D> eventsBetween(uint64_t beginByte, uint64_t endByte) const;

    // What the camera received, in order; the log can be switched off.
    std::vector<DeviceRequest> requests() const;
    // Requests received so far, counted also while the log is off.
    uint64_t requestCount() const;
    std::vector<DeviceRequest> takeRequests();
    void setRequestLogEnabled(bool enabled);

private:
    void handleFrameLocked(const uint8_t* data, size_t length);
    std::vector<uint8_t> answerLocked(uint32_t property, const uint8_t* payload, size_t length);
    int standardRequestLocked(const SetupPacket& setup, uint8_t* data);
    int vendorRequestLocked(const SetupPacket& setup, uint8_t* data);
    void followEventOutputLocked();
    void produceLoop();
    void logLocked(DeviceRequest request);
    InEndpointQueue& queueLocked(uint8_t endpoint);
    // The queue the host may read from now; null when it has nothing or answers are held.
    InEndpointQueue* readableQueueLocked(uint8_t endpoint);

    const VirtualCameraConfig config_;
    const std::shared_ptr<RegisterFile> registers_;

    mutable std::mutex mutex_;
    struct PendingFault {
        FrameFault fault = FrameFault::None;
        unsigned count = 0;
    };
    std::map<uint32_t, PendingFault> frameFaults_;
    std::vector<std::vector<uint8_t>> rawAnswers_;  // oldest first
    bool answersHeld_ = false;
    // A late answer keeps the control answers from the host until then.
    std::chrono::steady_clock::time_point answersDueAt_{};
    UsbFaultPlan usbFaults_;
    std::map<uint8_t, InEndpointQueue> inQueues_;
    std::set<uint8_t> halted_;
    bool refuseHaltClearing_ = false;
    std::set<uint8_t> kernelDriver_;
    std::set<uint8_t> heldElsewhere_;
    uint32_t firmwareVersion_;
    std::array<uint8_t, 8> identity_;
    std::vector<uint8_t> calibration_;
    FlashMemory flash_;
    std::optional<uint32_t> failEraseSector_;
    std::optional<uint32_t> failProgramOffset_;
    std::optional<uint32_t> corruptReadOffset_;
    bool resetRequested_ = false;
    unsigned resets_ = 0;
    std::optional<uint8_t> leaveAtRequest_;
    unsigned leaveCountdown_ = 0;
    bool leaveRequested_ = false;
    EventStreamer streamer_;
    // The producer thread makes a window holding makingMutex_ (taken after
    // mutex_, never the other way round) instead of mutex_; whoever restarts
    // or replaces the stream source holds it too.
    std::mutex makingMutex_;
    std::thread producer_;
    std::condition_variable producerWake_;  // streaming starts, the source changes, the camera goes
    bool producerStopping_ = false;
    bool logEnabled_ = true;
    uint64_t nextSequence_ = 0;
    std::vector<DeviceRequest> log_;
};

}  // namespace vantrel::emulator
