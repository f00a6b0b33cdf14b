#pragma once

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vantrel/base/define/types.h"
#include "vantrel/base/define/usb_data_structure.h"
#include "vantrel/base/utils/mutex.h"
#include "vantrel/hal/common/async_bulk_transfer_handle.h"
#include "vantrel/hal/common/interface.h"
#include "vantrel/hal/common/usb_device.h"

namespace vantrel {

// Progress of a firmware upgrade: stage "erase", "write" or "verify", then
// how far it got out of how much (sectors for erase, bytes otherwise).
using FirmwareProgress = std::function<void(const std::string& stage, unsigned int done, unsigned int total)>;

// The transport over one USB camera: register access through control frames
// on the vendor interface's bulk pair and through vendor requests on endpoint
// 0, calibration data, discovery, firmware upgrade, and the few libusb
// operations the streaming code needs.
//
// Threads: any thread may call the register operations. frameMutex_ keeps
// each control-frame request together with its answer, is held for the whole
// of fwUpgrade and fwReset, and is taken by close() so that the device is
// never closed under a running exchange. The endpoint-0 register path, the
// calibration requests and the streaming operations take no lock (libusb
// serialises endpoint 0; one transfer thread drives the streaming calls).
// Operations on an interface without a device, or with a closed one, fail
// (false, a negative code or null) without reaching libusb.
class UsbInterface : public Interface {
public:
    UsbInterface(std::shared_ptr<UsbDevice> device);
    // An interface that carries a description but no device; open() fails.
    UsbInterface(CameraDescription description);
    // Virtual, so that a class derived from this one is destroyed whole
    // through a UsbInterface pointer.
    virtual ~UsbInterface();
    UsbInterface(const UsbInterface&) = delete;
    UsbInterface& operator=(const UsbInterface&) = delete;

    // Connection.
    bool open() override;
    void close() override;
    bool isOpen() const override;
    bool isConnected() const override;

    // Registers over control frames. An answer that passed the frame checks
    // but is too short for the words read throws std::range_error.
    using Interface::readRegister;
    bool transferFrame(CtrlFrame& frame) VANTREL_EXCLUDES(frameMutex_);
    // Control-frame exchanges with an open device that failed (request not
    // taken, answer lost, refused or malformed), and those whose answer took
    // longer than kSlowControlAnswer. Any thread.
    static constexpr std::chrono::milliseconds kSlowControlAnswer{100};
    uint64_t controlFailures() const;
    uint64_t slowControlAnswers() const;
    bool readRegister(uint32_t address, uint32_t& value) override;
    // Burst read of `count` consecutive registers (at most 252 per answer).
    bool readRegister(uint32_t address, uint32_t* values, int count);
    bool writeRegister(uint32_t address, uint32_t value) override;

    // Registers over endpoint-0 vendor requests: only the low 16 bits of the
    // address travel.
    bool readRegisterWithControlTransfer(uint32_t address, uint32_t& value) override;
    bool writeRegisterWithControlTransfer(uint32_t address, uint32_t value) override;
    bool readRegisterWithControlTransfer(uint32_t address, uint8_t* data, uint16_t length) override;
    bool writeRegisterWithControlTransfer(uint32_t address, uint8_t* data, uint16_t length) override;

    // Calibration blob: reads up to 4096 bytes; writes a file of at most 65535
    // bytes (a longer one is refused before anything is sent).
    bool readCalibrationData(std::vector<uint8_t>& data) override;
    bool writeCalibrationFile(std::string path) override;

    // Streaming support; called from the transfer thread only.
    std::vector<uint8_t> getEpCommAddress();
    libusb_transfer* createAsyncBulkTransfer();
    std::unique_ptr<AsyncBulkTransferHandle> createAsyncBulkHandle();
    void fillDataBulkTransfer(libusb_transfer* transfer, uint8_t* buffer, int length,
                              void (*callback)(libusb_transfer*), void* userData, uint32_t timeoutMs);
    int submitTransfer(libusb_transfer* transfer);
    int handleSubmittedTransferTimeout(timeval* timeout);
    void handleEvents();
    libusb_context* ctx();
    int clearHalt(uint8_t endpoint);
    // Reads and discards what the device holds on a bulk IN endpoint.
    void flushEndpointBuffer(uint8_t endpoint);

    // Discovery and identification.
    static std::vector<CameraDescription> findUsbCameras(const std::vector<std::pair<uint16_t, uint16_t>>& ids);
    static std::vector<CameraDescription> findUsbCamera(uint16_t vendorId, uint16_t productId);
    // Serial number of an open device; "" when it does not tell one.
    static std::string getSerial(std::shared_ptr<UsbDevice> device, uint16_t vendorId, uint16_t productId);
    // True (after logging "Camera interface is busy") when interface 0 of the
    // device is not ours: another process holds it, or the device is closed.
    static bool isBusy(std::shared_ptr<UsbDevice> device);
    // The transport for the camera described; null when it is not connected.
    static std::shared_ptr<UsbInterface> createUsbInterface(CameraDescription description);
    static std::shared_ptr<UsbInterface> createUsbFusionInterface(CameraDescription description);

    // Firmware. "Locked" variants expect the caller to hold the frame lock.
    void fwReset() VANTREL_EXCLUDES(frameMutex_);
    bool fwPollWipDone(unsigned int timeoutMs);
    bool fwCheckIdentityLocked() VANTREL_REQUIRES(frameMutex_);
    bool fwCheckIdentity() VANTREL_EXCLUDES(frameMutex_);
    // Despite its name, takes the lock inside the frame exchange.
    std::string fwGetVersionLocked() VANTREL_EXCLUDES(frameMutex_);
    std::string fwGetVersion() VANTREL_EXCLUDES(frameMutex_);
    bool fwEraseSectors(unsigned int count, FirmwareProgress progress);
    bool fwWriteFlash(const std::vector<uint8_t>& image, FirmwareProgress progress);
    bool fwVerifyFlash(const std::vector<uint8_t>& image, FirmwareProgress progress);
    // True when the image is a whole FX3 boot image that the camera's boot
    // loader would run (header, every section inside the file, terminating
    // record, checksum) and fits the flash; otherwise false with the reason
    // in fwLastError().
    bool fwValidateImage(const std::vector<uint8_t>& image);
    // Validates, erases, programs, optionally verifies and resets. An image
    // that fails validation is refused before anything is sent.
    bool fwUpgrade(const std::vector<uint8_t>& image, bool verify, bool reset, FirmwareProgress progress)
        VANTREL_EXCLUDES(frameMutex_);
    bool fwUpgrade(const std::string& path, bool verify, bool reset, FirmwareProgress progress)
        VANTREL_EXCLUDES(frameMutex_);
    // The last firmware-protocol error; read it on the thread that ran the operation.
    const std::string& fwLastError() const { return fwError_; }
    // How long an erase waits for the flash to become ready (30 s unless changed).
    void setFwEraseTimeout(unsigned int timeoutMs) { fwEraseTimeoutMs_ = timeoutMs; }

private:
    static std::shared_ptr<UsbInterface> createInterface(const CameraDescription& description, const char* caller);
    // The device when it is open, else null (logging why).
    UsbDevice* openDevice() const;
    bool vendorRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                       uint16_t length, uint32_t timeoutMs, int* transferred = nullptr);

    Mutex frameMutex_;
    std::atomic<uint64_t> controlFailures_{0};
    std::atomic<uint64_t> slowControlAnswers_{0};
    std::shared_ptr<UsbDevice> usb_handle_;
    std::string fwError_;
    unsigned int fwEraseTimeoutMs_ = 30000;
};

}  // namespace vantrel
