#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel {

// bmRequestType of the camera's vendor requests on endpoint 0.
constexpr uint8_t kUsbVendorRequestIn = 0xC0;
constexpr uint8_t kUsbVendorRequestOut = 0x40;

// One libusb context, shared by every UsbDevice of one enumeration and by the
// objects that keep those devices; torn down when the last holder lets go.
class LibUsbContext {
public:
    // Throws std::runtime_error "libusb_init failed".
    LibUsbContext();
    ~LibUsbContext();
    LibUsbContext(const LibUsbContext&) = delete;
    LibUsbContext& operator=(const LibUsbContext&) = delete;

    libusb_context* ctx() const { return ctx_; }

private:
    libusb_context* ctx_ = nullptr;
};

// The camera's vendor interface as found by UsbDevice::initInterface().
struct UsbDeviceInfo {
    uint8_t interfaceNumber = 0;
    uint8_t ctrlInEndpoint = 0;   // bulk IN: control-frame answers
    uint8_t ctrlOutEndpoint = 0;  // bulk OUT: control-frame requests
    std::vector<uint8_t> streamEndpoints;  // bulk IN event data, in interface order
};

// One camera on the bus: the libusb device reference, its descriptor and,
// while open, the handle and the active configuration. Thin logged forwards to
// libusb; libusb codes pass through (negative = error).
//
// No lock of its own: control-frame exchanges are serialised by the owning
// UsbInterface, event handling may run on any thread (libusb allows it), and
// open/close must not race with other calls on the same device.
class UsbDevice {
public:
    UsbDevice(std::shared_ptr<LibUsbContext> context, libusb_device* device, libusb_device_descriptor descriptor);
    ~UsbDevice();
    UsbDevice(const UsbDevice&) = delete;
    UsbDevice& operator=(const UsbDevice&) = delete;

    // Opens the device and claims interface 0; 0 when open, else libusb's code.
    int open();
    // Releases the claimed interfaces and closes; harmless when closed.
    void close();
    bool isOpen() const { return handle_ != nullptr; }

    libusb_device_handle* handle() const { return handle_; }
    libusb_device_descriptor getDescription() const { return descriptor_; }
    const UsbDeviceInfo* getInfo() const { return &info_; }
    libusb_context* context() const { return context_ ? context_->ctx() : nullptr; }
    uint8_t busNumber() const;
    uint8_t deviceAddress() const;

    // Finds the vendor interface (class 0xFF, subclass 0x19, endpoints bulk
    // IN, bulk OUT, bulk IN), detaches a kernel driver from it, claims it and
    // selects alternate setting 0. Throws std::runtime_error "Error claiming
    // interface" when a vendor interface other than 0 cannot be claimed.
    int initInterface();
    // A GET_DESCRIPTOR request; not negative while the camera answers.
    int checkConnectionStatus();

    // Each of these returns a negative code (-1 after logging "USB not open."
    // where noted) without reaching libusb while the device is closed.
    int setInterfaceAlt(int interface, int altSetting);
    int claimInterface(int interface);        // "USB not open."
    int kernelDriverActive(int interface);    // "USB not open."
    int detachKernelDriver(int interface);    // "USB not open."
    int releaseInterface(int interface);      // "USB not open."
    int clearHalt(uint8_t endpoint);
    int controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                        uint16_t length, uint32_t timeoutMs);
    int bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, uint32_t timeoutMs);
    // ASCII string descriptor (at most 255 characters); "" on any failure.
    std::string getStringDescriptor(uint8_t index);
    // Vendor IN reads of device registers; 0xFFFFFFFF on failure.
    uint32_t controlReadRegister16bits(uint8_t request, uint32_t value);
    uint32_t controlReadRegister32bits(uint8_t request, uint32_t address, bool byteSwap);

    // Fills an allocated transfer as a bulk transfer of this device; the
    // endpoint and the flags are left to the caller.
    int fillBulkTransfer(libusb_transfer* transfer, uint8_t* buffer, int length, void (*callback)(libusb_transfer*),
                         void* userData, uint32_t timeoutMs);
    int submitTransfer(libusb_transfer* transfer);
    int handleSubmittedTransferTimeout(timeval* timeout);
    int waitCompletedTransfer(int* completed);

private:
    // Logs "USB not open." and returns false while closed.
    bool requireOpen() const;

    std::shared_ptr<LibUsbContext> context_;
    libusb_device_descriptor descriptor_;
    libusb_device_handle* handle_ = nullptr;
    libusb_config_descriptor* config_ = nullptr;
    libusb_device* device_ = nullptr;
    int completed_ = 0;
    UsbDeviceInfo info_;
};

}  // namespace vantrel
