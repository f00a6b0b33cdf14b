/*
 * Wraps one libusb device for the camera. LibUsbContext owns the libusb context. UsbDevice holds a
 * device reference, the open handle, configuration 0 and the interface and endpoint info found by
 * initInterface. open must come first: it claims interface 0 and reads the configuration.
 * initInterface then finds the camera setting, claims its interface and selects alt setting 0.
 * Handle operations check requireOpen and return -1 when closed. Control, bulk and string reads go
 * through the blocking_transfer helpers, while asynchronous transfers are filled and submitted
 * here and completed through the event-handling calls at the end.
 */
#include "vantrel/hal/common/usb_device.h"

#include <stdexcept>

#include "base/utils/byte_order.h"
#include "hal/common/blocking_transfer.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/base/utils/common_utils.h"

namespace vantrel {

namespace {

constexpr uint8_t kVendorClass = 0xFF;
constexpr uint8_t kCameraSubclass = 0x19;
// Register reads on endpoint 0 give up after this long instead of waiting forever on a silent device.
constexpr uint32_t kRegisterReadTimeoutMs = 1000;

// The transfer type is in bmAttributes' low bits and the direction in bit 7 of the endpoint
// address.
bool isBulk(const libusb_endpoint_descriptor& endpoint, uint8_t direction) {
    return (endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) == LIBUSB_TRANSFER_TYPE_BULK &&
           (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == direction;
}

// Bulk IN, bulk OUT, bulk IN: control answers, control requests, event data.
bool isCameraSetting(const libusb_interface_descriptor& setting) {
    if (setting.bInterfaceClass != kVendorClass || setting.bInterfaceSubClass != kCameraSubclass) return false;
    if (setting.bNumEndpoints < 3 || setting.endpoint == nullptr) return false;
    // The three endpoints must appear in exactly this order. A setting with them ordered
    // differently is not recognised.
    return isBulk(setting.endpoint[0], LIBUSB_ENDPOINT_IN) && isBulk(setting.endpoint[1], LIBUSB_ENDPOINT_OUT) &&
           isBulk(setting.endpoint[2], LIBUSB_ENDPOINT_IN);
}

}  // namespace

LibUsbContext::LibUsbContext() {
    if (libusb_init(&ctx_) != LIBUSB_SUCCESS) throw std::runtime_error("libusb_init failed");
}

LibUsbContext::~LibUsbContext() { libusb_exit(ctx_); }

UsbDevice::UsbDevice(std::shared_ptr<LibUsbContext> context, libusb_device* device,
                     libusb_device_descriptor descriptor)
    : context_(std::move(context)), descriptor_(descriptor), device_(device) {
    // Takes its own reference, released in the destructor, so the device stays valid after the
    // enumeration list is freed.
    if (device_ != nullptr) libusb_ref_device(device_);
}

UsbDevice::~UsbDevice() {
    // The handle is closed before the device reference is dropped.
    close();
    if (device_ != nullptr) libusb_unref_device(device_);
}

bool UsbDevice::requireOpen() const {
    if (handle_ != nullptr) return true;
    VLOG_ERROR("USB not open.");
    return false;
}

uint8_t UsbDevice::busNumber() const { return device_ ? libusb_get_bus_number(device_) : 0; }

uint8_t UsbDevice::deviceAddress() const { return device_ ? libusb_get_device_address(device_) : 0; }

int UsbDevice::open() {
    // An already open device returns 0 without reopening.
    if (handle_ != nullptr) return 0;
    if (device_ == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    int result = libusb_open(device_, &handle_);
    if (result != LIBUSB_SUCCESS) {
        VLOG_ERROR("Error opening device. Error code: %s.", libusb_error_name(result));
        handle_ = nullptr;
        return result;
    }
    // A kernel driver bound to interface 0 would make the claim below fail, so it is detached first.
    if (libusb_kernel_driver_active(handle_, 0) == 1) {
        VLOG_ERROR("Kernel Driver Active on interface %d of %d", 0, descriptor_.idProduct);
        if (libusb_detach_kernel_driver(handle_, 0) == LIBUSB_SUCCESS)
            VLOG_ERROR("Kernel Driver Detached from interface %d of %d", 0, descriptor_.idProduct);
    }
    result = libusb_claim_interface(handle_, 0);
    if (result != LIBUSB_SUCCESS) {
        VLOG_ERROR("libusb_claim_interface failed: %s", libusb_error_name(result));
        // close releases interface 0 and frees the handle opened above.
        close();
        return result;
    }
    result = libusb_get_config_descriptor(device_, 0, &config_);
    if (result != LIBUSB_SUCCESS) {
        VLOG_ERROR("Error getting config descriptor. Error code: %s.", libusb_error_name(result));
        // Reset so close does not free a descriptor that was never set.
        config_ = nullptr;
        close();
        return result;
    }
    // A failed probe is only logged, and open still succeeds.
    if (checkConnectionStatus() < 0) VLOG_INFO("Check connection status failed.");
    return 0;
}

void UsbDevice::close() {
    if (handle_ != nullptr) {
        libusb_release_interface(handle_, 0);
        // Interface 0 is always released. The camera interface is released too when it is a
        // different one.
        if (info_.interfaceNumber != 0) libusb_release_interface(handle_, info_.interfaceNumber);
        libusb_close(handle_);
        handle_ = nullptr;
    }
    if (config_ != nullptr) {
        libusb_free_config_descriptor(config_);
        config_ = nullptr;
    }
    // Cleared so endpoints from this session do not carry over to a reopen.
    info_ = UsbDeviceInfo{};
}

int UsbDevice::initInterface() {
    if (!requireOpen()) return -1;
    info_ = UsbDeviceInfo{};
    // Each interface contributes its first matching setting. A later matching interface overwrites
    // the numbers and appends more stream endpoints.
    for (int i = 0; config_ != nullptr && i < config_->bNumInterfaces; ++i) {
        const libusb_interface& interface = config_->interface[i];
        for (int a = 0; a < interface.num_altsetting; ++a) {
            const libusb_interface_descriptor& setting = interface.altsetting[a];
            if (!isCameraSetting(setting)) continue;
            info_.interfaceNumber = setting.bInterfaceNumber;
            info_.ctrlInEndpoint = setting.endpoint[0].bEndpointAddress;
            info_.ctrlOutEndpoint = setting.endpoint[1].bEndpointAddress;
            info_.streamEndpoints.push_back(setting.endpoint[2].bEndpointAddress);
            // The second data endpoint only counts when it really is a bulk IN endpoint.
            if (interface.altsetting[0].bNumEndpoints == 4 && setting.bNumEndpoints >= 4 &&
                isBulk(setting.endpoint[3], LIBUSB_ENDPOINT_IN))
                info_.streamEndpoints.push_back(setting.endpoint[3].bEndpointAddress);
            break;
        }
    }

    // With no match this is 0. open already claimed interface 0, so only the alt setting is
    // selected.
    const int number = info_.interfaceNumber;
    if (kernelDriverActive(number) == 1) {
        VLOG_ERROR("Kernel Driver Active on interface %d of %d", number, descriptor_.idProduct);
        if (detachKernelDriver(number) == LIBUSB_SUCCESS)
            VLOG_ERROR("Kernel Driver Detached from interface %d of %d", number, descriptor_.idProduct);
    }
    // A claim failure throws instead of returning a code.
    if (number != 0 && claimInterface(number) != LIBUSB_SUCCESS) throw std::runtime_error("Error claiming interface");
    return setInterfaceAlt(number, 0);
}

int UsbDevice::checkConnectionStatus() {
    if (!requireOpen()) return -1;
    uint8_t byte = 0;
    // Reads one byte of the device descriptor as a liveness probe. It returns the byte count or a
    // negative code.
    return blockingControlTransfer(context(), handle_, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                   LIBUSB_DT_DEVICE << 8, 0, &byte, 1, 1000);
}

int UsbDevice::setInterfaceAlt(int interface, int altSetting) {
    if (!requireOpen()) return -1;
    return libusb_set_interface_alt_setting(handle_, interface, altSetting);
}

int UsbDevice::claimInterface(int interface) {
    if (!requireOpen()) return -1;
    return libusb_claim_interface(handle_, interface);
}

int UsbDevice::kernelDriverActive(int interface) {
    if (!requireOpen()) return -1;
    return libusb_kernel_driver_active(handle_, interface);
}

int UsbDevice::detachKernelDriver(int interface) {
    if (!requireOpen()) return -1;
    return libusb_detach_kernel_driver(handle_, interface);
}

int UsbDevice::releaseInterface(int interface) {
    if (!requireOpen()) return -1;
    return libusb_release_interface(handle_, interface);
}

int UsbDevice::clearHalt(uint8_t endpoint) {
    if (!requireOpen()) return -1;
    return libusb_clear_halt(handle_, endpoint);
}

int UsbDevice::controlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                               uint16_t length, uint32_t timeoutMs) {
    if (!requireOpen()) return -1;
    const int result =
        blockingControlTransfer(context(), handle_, requestType, request, value, index, data, length, timeoutMs);
    if (result < 0) VLOG_ERROR("Error in control transfer: %s", libusb_error_name(result));
    return result;
}

int UsbDevice::bulkTransfer(uint8_t endpoint, uint8_t* data, int length, int* transferred, uint32_t timeoutMs) {
    if (!requireOpen()) return -1;
    return blockingBulkTransfer(context(), handle_, endpoint, data, length, transferred, timeoutMs);
}

std::string UsbDevice::getStringDescriptor(uint8_t index) {
    if (!requireOpen()) return "";
    unsigned char text[256];
    const int result = blockingStringDescriptorAscii(context(), handle_, index, text, sizeof text);
    if (result < 0) {
        VLOG_ERROR("Error in getStringDescriptor; %s", libusb_error_name(result));
        return "";
    }
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(result));
}

uint32_t UsbDevice::controlReadRegister16bits(uint8_t request, uint32_t value) {
    uint8_t reply[4] = {};
    const int result = controlTransfer(kUsbVendorRequestIn, request,
                                       static_cast<uint16_t>(value), 0, reply, sizeof reply, kRegisterReadTimeoutMs);
    // 0xFFFFFFFF is returned for both a failed transfer and a short reply.
    if (result < 0) return 0xFFFFFFFF;
    if (result < 4) {
        VLOG_ERROR("Error in control transfer: short reply of %d bytes", result);
        return 0xFFFFFFFF;
    }
    // The value is taken from bytes 2 and 3, little-endian, and bytes 0 and 1 are skipped: a reply
    // of 00 00 34 12 gives 0x1234.
    return static_cast<uint32_t>(reply[2]) | static_cast<uint32_t>(reply[3]) << 8;
}

uint32_t UsbDevice::controlReadRegister32bits(uint8_t request, uint32_t address, bool byteSwap) {
    uint8_t reply[8] = {};
    const int result =
        controlTransfer(kUsbVendorRequestIn, request, static_cast<uint16_t>(address),
                        static_cast<uint16_t>(address >> 16), reply, sizeof reply, kRegisterReadTimeoutMs);
    if (result < 0) return 0xFFFFFFFF;
    const int needed = byteSwap ? 8 : 4;
    if (result < needed) {
        VLOG_ERROR("Error in control transfer: short reply of %d bytes", result);
        return 0xFFFFFFFF;
    }
    // With byteSwap the value is read big-endian from bytes 4 to 7, which needs an 8-byte reply.
    // Otherwise it is read little-endian from bytes 0 to 3.
    return byteSwap ? bufToU32BE(reply + 4) : readLe32(reply);
}

int UsbDevice::fillBulkTransfer(libusb_transfer* transfer, uint8_t* buffer, int length,
                                void (*callback)(libusb_transfer*), void* userData, uint32_t timeoutMs) {
    if (transfer == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (!requireOpen()) return -1;
    // The endpoint comes from transfer->endpoint, so it must be set before filling, as
    // AsyncBulkTransferHandle::prepare does.
    libusb_fill_bulk_transfer(transfer, handle_, transfer->endpoint, buffer, length, callback, userData, timeoutMs);
    return 0;
}

int UsbDevice::submitTransfer(libusb_transfer* transfer) {
    if (transfer == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    if (!requireOpen()) return -1;
    // A transfer filled before the device was closed and reopened would carry a freed handle.
    if (transfer->dev_handle != handle_) return LIBUSB_ERROR_INVALID_PARAM;
    return libusb_submit_transfer(transfer);
}

int UsbDevice::handleSubmittedTransferTimeout(timeval* timeout) {
    if (context() == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    // Handles pending events, returning no later than the given timeout.
    return libusb_handle_events_timeout(context(), timeout);
}

int UsbDevice::waitCompletedTransfer(int* completed) {
    if (context() == nullptr) return LIBUSB_ERROR_INVALID_PARAM;
    // A null pointer falls back to this device's own completed_ flag.
    const int result = libusb_handle_events_completed(context(), completed != nullptr ? completed : &completed_);
    if (result != 0) VLOG_ERROR("Error in handle events completed: %s", libusb_error_name(result));
    return result;
}

}  // namespace vantrel
