/*
 * Drives one camera through a shared UsbDevice that must be opened with open() before transfers.
 * Control frames go out and come back on the bulk control endpoints in transferFrame, which
 * frameMutex_ serializes and which every frame-based register read and write goes through; vendor
 * control requests carry the other register access and the calibration blob. The async helpers
 * prepare and submit libusb transfers on the same device for streaming, and flushEndpointBuffer
 * drains stale data from an endpoint. Two atomic counters record failed and slow control exchanges
 * for readers on any thread.
 */
#include "vantrel/hal/common/usb_interface.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/utils/byte_order.h"
#include "vantrel/base/logging/logger.h"

namespace vantrel {

namespace {

constexpr uint8_t kRequestReadRegister = 0xA0;
constexpr uint8_t kRequestWriteRegister = 0xA1;
constexpr uint8_t kRequestReadCalibration = 0xA2;
constexpr uint8_t kRequestWriteCalibration = 0xA3;
// Timeout of each vendor control request, the calibration read and write included.
constexpr uint32_t kRegisterRequestTimeoutMs = 1000;
constexpr uint32_t kFrameSendTimeoutMs = 1000;
// Up to ten seconds for an answer, during which frameMutex_ stays held and other frame exchanges
// wait.
constexpr uint32_t kFrameReceiveTimeoutMs = 10000;
// A calibration read asks for this many bytes in one request and keeps whatever arrives.
constexpr uint16_t kCalibrationReadSize = 4096;
// The calibration length travels in the 16-bit length field of the request.
constexpr size_t kCalibrationMaxSize = 65535;
// One answer holds the header, target and address words and at most this many values.
constexpr int kMaxBurstRegisters = static_cast<int>((CTRL_FRAME_MAX_ANSWER_SIZE - CTRL_FRAME_HEADER_SIZE) / 4 - 2);

// One flush read takes up to this many bytes, waiting at most kFlushReadTimeoutMs.
constexpr int kFlushReadSize = 16384;
constexpr uint32_t kFlushReadTimeoutMs = 1;
// A flush stops once the bytes discarded pass this total.
constexpr long kFlushByteLimit = 12441599;
// Reads that bring nothing (zero-length packets, empty overflows) in a row before the flush gives up.
constexpr int kFlushMaxEmptyReads = 10;

}  // namespace

// Wraps an existing device; nothing is opened until open().
UsbInterface::UsbInterface(std::shared_ptr<UsbDevice> device) : usb_handle_(std::move(device)) {}

UsbInterface::UsbInterface(CameraDescription description) { setDescription(description); }

// close() takes frameMutex_, so destruction waits for a frame exchange in progress to end.
UsbInterface::~UsbInterface() { close(); }

// Every transfer path asks here first; null means no device or a closed one, and the reason is
// logged.
UsbDevice* UsbInterface::openDevice() const {
    if (!usb_handle_) {
        VLOG_ERROR("UsbInterface: usb_handle_ is null");
        return nullptr;
    }
    if (!usb_handle_->isOpen()) {
        VLOG_ERROR("USB not open.");
        return nullptr;
    }
    return usb_handle_.get();
}

bool UsbInterface::open() {
    if (!usb_handle_) {
        VLOG_ERROR("UsbInterface: usb_handle_ is null");
        return false;
    }
    // A second call on an open device returns true without reopening.
    if (usb_handle_->isOpen()) return true;
    const int result = usb_handle_->open();
    if (result != 0) {
        VLOG_ERROR("UsbInterface: open failed: %s", libusb_error_name(result));
        return false;
    }
    // A failed initInterface is only logged: the device stays open and open() still reports
    // success.
    try {
        usb_handle_->initInterface();
    } catch (const std::exception& e) {
        VLOG_WARN("UsbInterface: initInterface failed: %s", e.what());
    }
    return true;
}

void UsbInterface::close() {
    // Holding frameMutex_ keeps close() from closing the device in the middle of a frame exchange.
    MutexLock lock(frameMutex_);
    if (usb_handle_) usb_handle_->close();
}

bool UsbInterface::isOpen() const { return usb_handle_ && usb_handle_->isOpen(); }

// Being open is not enough: checkConnectionStatus must also give a non-negative result.
bool UsbInterface::isConnected() const { return isOpen() && usb_handle_->checkConnectionStatus() >= 0; }

bool UsbInterface::transferFrame(CtrlFrame& frame) {
    // The answer buffer is allocated before taking the lock, so the locked span covers only the
    // transfers.
    std::vector<uint8_t> answer(CTRL_FRAME_MAX_ANSWER_SIZE, 0);
    // One lock for the whole request and answer, so exchanges from different threads never
    // interleave on the control endpoints.
    MutexLock lock(frameMutex_);
    UsbDevice* device = openDevice();
    if (device == nullptr) return false;
    const UsbDeviceInfo* info = device->getInfo();
    if (info->ctrlOutEndpoint == 0 || info->ctrlInEndpoint == 0) {
        VLOG_ERROR("transferFrame: the camera has no control endpoints");
        return false;
    }
    // Every exchange with the open device that fails is counted, however it fails.
    bool exchanged = false;
    // The destructor runs on every return after this point and on an exception from bulkTransfer,
    // adding one to controlFailures_ unless exchanged became true. The earlier returns, no device
    // or no control endpoints, are not counted.
    struct FailureCount {
        std::atomic<uint64_t>& failures;
        const bool& exchanged;
        ~FailureCount() {
            if (!exchanged) failures.fetch_add(1, std::memory_order_relaxed);
        }
    } failureCount{controlFailures_, exchanged};

    const auto sentAt = std::chrono::steady_clock::now();
    const int size = static_cast<int>(frame.frameSize());
    uint8_t* bytes = frame.frame();
    int sent = 0;
    int result = device->bulkTransfer(info->ctrlOutEndpoint, bytes, size, &sent, kFrameSendTimeoutMs);
    if (result < 0) {
        VLOG_ERROR("transferFrame: bulk send failed: %s", libusb_error_name(result));
        return false;
    }
    // A short send is a failure even though libusb returned success.
    if (sent != size) {
        VLOG_ERROR("transferFrame: bulk send failed: %d of %d bytes sent", sent, size);
        return false;
    }
    int received = 0;
    result = device->bulkTransfer(info->ctrlInEndpoint, answer.data(), static_cast<int>(answer.size()), &received,
                                  kFrameReceiveTimeoutMs);
    // Timed from before the send to after the receive, so a receive that fails or times out still
    // counts as slow when it took longer than kSlowControlAnswer.
    if (std::chrono::steady_clock::now() - sentAt > kSlowControlAnswer) {
        slowControlAnswers_.fetch_add(1, std::memory_order_relaxed);
    }
    // An empty answer fails like a transfer error.
    if (result < 0 || received < 1) {
        VLOG_ERROR("transferFrame: bulk recv failed: %s (sent=%d)", libusb_error_name(result), received);
        return false;
    }
    // Trimmed so swapReqAndAnswer sees only the bytes that arrived; its verdict decides both the
    // result and whether the failure counter moves.
    answer.resize(static_cast<size_t>(received));
    exchanged = frame.swapReqAndAnswer(answer);
    return exchanged;
}

uint64_t UsbInterface::controlFailures() const { return controlFailures_.load(std::memory_order_relaxed); }

uint64_t UsbInterface::slowControlAnswers() const { return slowControlAnswers_.load(std::memory_order_relaxed); }

bool UsbInterface::readRegister(uint32_t address, uint32_t& value) {
    // Request words: target 0, the address, a count of one. The answer echoes target and address
    // in words 0 and 1 and carries the value in word 2, hence the 12-byte minimum below.
    CtrlFrame frame(CTRL_PROP_REG_READ);
    frame.pushBack32({0, address, 1});
    if (!transferFrame(frame)) return false;
    if (frame.get32(1) != address) {
        VLOG_ERROR("Address mismatch");
        return false;
    }
    if (frame.payloadSize() < 12) {
        VLOG_ERROR("Not enough data in answer");
        return false;
    }
    value = frame.get32(2);
    return true;
}

bool UsbInterface::readRegister(uint32_t address, uint32_t* values, int count) {
    // values must hold count entries, and count must fit one answer as kMaxBurstRegisters allows.
    if (values == nullptr || count < 1 || count > kMaxBurstRegisters) {
        VLOG_ERROR("Burst read of %d registers: between 1 and %d fit in one answer", count, kMaxBurstRegisters);
        return false;
    }
    CtrlFrame frame(CTRL_PROP_REG_READ);
    frame.pushBack32({0, address, static_cast<uint32_t>(count)});
    // A std::system_error from the transfer becomes a false result; other exceptions reach the
    // caller.
    try {
        if (!transferFrame(frame)) return false;
    } catch (const std::system_error&) {
        VLOG_ERROR("Error in control transfer");
        return false;
    }
    if (frame.get32(0) != 0) {
        VLOG_ERROR("Device mismatch");
        return false;
    }
    if (frame.get32(1) != address) {
        VLOG_ERROR("Address mismatch");
        return false;
    }
    // Example: count 3 sends {0, address, 3} and needs at least 4 × (3 + 2) = 20 payload bytes:
    // two echo words, then the three values, copied in order.
    if (frame.payloadSize() < 4 * (static_cast<size_t>(count) + 2)) {
        VLOG_ERROR("Not enough data in answer");
        return false;
    }
    for (int i = 0; i < count; ++i) values[i] = frame.get32(static_cast<size_t>(i) + 2);
    return true;
}

bool UsbInterface::writeRegister(uint32_t address, uint32_t value) {
    CtrlFrame frame(CTRL_PROP_REG_WRITE);
    frame.pushBack32({0, address, value});
    if (!transferFrame(frame)) return false;
    // Success means the answer echoes the address; the written value is not read back.
    return frame.get32(1) == address;
}

bool UsbInterface::vendorRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                                 uint16_t length, uint32_t timeoutMs, int* transferred) {
    UsbDevice* device = openDevice();
    if (device == nullptr) return false;
    const int result = device->controlTransfer(requestType, request, value, index, data, length, timeoutMs);
    // transferred gets the raw result: a byte count, or a negative libusb error.
    if (transferred != nullptr) *transferred = result;
    return result >= 0;
}

bool UsbInterface::readRegisterWithControlTransfer(uint32_t address, uint32_t& value) {
    uint8_t bytes[4] = {};
    if (!readRegisterWithControlTransfer(address, bytes, sizeof bytes)) return false;
    // The four bytes are read as a little-endian 32-bit value; the write overload below encodes
    // the same way.
    value = readLe32(bytes);
    return true;
}

bool UsbInterface::writeRegisterWithControlTransfer(uint32_t address, uint32_t value) {
    uint8_t bytes[4];
    writeLe32(bytes, value);
    return writeRegisterWithControlTransfer(address, bytes, sizeof bytes);
}

bool UsbInterface::readRegisterWithControlTransfer(uint32_t address, uint8_t* data, uint16_t length) {
    int received = 0;
    // The address travels in the 16-bit wValue field of the request, with index 0.
    if (!vendorRequest(kUsbVendorRequestIn, kRequestReadRegister, static_cast<uint16_t>(address), 0, data, length,
                       kRegisterRequestTimeoutMs, &received))
        return false;
    // A short reply would leave the caller's bytes half old, half new.
    if (received != length) {
        VLOG_ERROR("readRegisterWithControlTransfer: %d of %d bytes received", received, length);
        return false;
    }
    return true;
}

bool UsbInterface::writeRegisterWithControlTransfer(uint32_t address, uint8_t* data, uint16_t length) {
    // Only a negative transfer result fails a write.
    return vendorRequest(kUsbVendorRequestOut, kRequestWriteRegister, static_cast<uint16_t>(address), 0, data, length,
                         kRegisterRequestTimeoutMs);
}

bool UsbInterface::readCalibrationData(std::vector<uint8_t>& data) {
    // Cleared first, so on any failure the caller gets an empty vector.
    data.clear();
    std::vector<uint8_t> buffer(kCalibrationReadSize, 0);
    int received = 0;
    if (!vendorRequest(kUsbVendorRequestIn, kRequestReadCalibration, 0, 0, buffer.data(), kCalibrationReadSize,
                       kRegisterRequestTimeoutMs, &received) ||
        received < 1)
        return false;
    // Example: a 300-byte reply gives a 300-byte vector; a reply of 4096 bytes fills the whole
    // buffer.
    data.assign(buffer.begin(), buffer.begin() + received);
    return true;
}

bool UsbInterface::writeCalibrationFile(std::string path) {
    VLOG_INFO("Write calibration file: %s", path.c_str());
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        VLOG_ERROR("Can't open file: %s", path.c_str());
        return false;
    }
    // The size comes from seeking to the end; a negative tellg means it could not be found.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0) return false;
    if (static_cast<uint64_t>(size) > kCalibrationMaxSize) {
        VLOG_ERROR("Calibration file too large: %lld bytes, at most %zu fit in one request",
                   static_cast<long long>(size), kCalibrationMaxSize);
        return false;
    }
    file.seekg(0, std::ios::beg);
    std::vector<uint8_t> content(static_cast<size_t>(size));
    // An empty file skips the read and goes out as a zero-length request.
    if (!content.empty() && !file.read(reinterpret_cast<char*>(content.data()), size)) return false;
    // The cast cannot truncate: the size was checked against kCalibrationMaxSize above.
    return vendorRequest(kUsbVendorRequestOut, kRequestWriteCalibration, 0, 0, content.data(),
                         static_cast<uint16_t>(content.size()), kRegisterRequestTimeoutMs);
}

std::vector<uint8_t> UsbInterface::getEpCommAddress() {
    if (!usb_handle_) return {};
    // Read from the device info even when the device is closed; no handle gives an empty list.
    return usb_handle_->getInfo()->streamEndpoints;
}

libusb_transfer* UsbInterface::createAsyncBulkTransfer() {
    // A transfer is allocated only for an open device; it has no isochronous packets and the
    // caller owns it.
    if (openDevice() == nullptr) return nullptr;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) VLOG_ERROR("libusb_alloc_transfer Failed");
    return transfer;
}

std::unique_ptr<AsyncBulkTransferHandle> UsbInterface::createAsyncBulkHandle() {
    return std::make_unique<AsyncBulkTransferHandle>();
}

void UsbInterface::fillDataBulkTransfer(libusb_transfer* transfer, uint8_t* buffer, int length,
                                        void (*callback)(libusb_transfer*), void* userData, uint32_t timeoutMs) {
    UsbDevice* device = openDevice();
    // Does nothing without an open device or a transfer.
    if (device == nullptr || transfer == nullptr) return;
    device->fillBulkTransfer(transfer, buffer, length, callback, userData, timeoutMs);
    // The buffer and the transfer belong to their owners; libusb must never free them.
    transfer->flags &= static_cast<uint8_t>(~(LIBUSB_TRANSFER_FREE_BUFFER | LIBUSB_TRANSFER_FREE_TRANSFER));
}

int UsbInterface::submitTransfer(libusb_transfer* transfer) {
    UsbDevice* device = openDevice();
    // A missing or closed device returns LIBUSB_ERROR_NO_DEVICE without reaching libusb.
    if (device == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    return device->submitTransfer(transfer);
}

int UsbInterface::handleSubmittedTransferTimeout(timeval* timeout) {
    // Needs only a device object, not an open one.
    if (!usb_handle_) return LIBUSB_ERROR_NO_DEVICE;
    return usb_handle_->handleSubmittedTransferTimeout(timeout);
}

void UsbInterface::handleEvents() {
    // A zero timeout; the result is dropped.
    timeval zero{0, 0};
    handleSubmittedTransferTimeout(&zero);
}

libusb_context* UsbInterface::ctx() { return usb_handle_ ? usb_handle_->context() : nullptr; }

int UsbInterface::clearHalt(uint8_t endpoint) {
    UsbDevice* device = openDevice();
    if (device == nullptr) return LIBUSB_ERROR_NO_DEVICE;
    return device->clearHalt(endpoint);
}

void UsbInterface::flushEndpointBuffer(uint8_t endpoint) {
    VLOG_DEBUG("Data Transfer: Try to flush");
    long total = 0;
    UsbDevice* device = openDevice();
    if (device != nullptr) {
        // Each read waits at most kFlushReadTimeoutMs. The loop ends after ten reads in a row
        // bring nothing, once the total passes kFlushByteLimit, or on any result besides success
        // and overflow; a timeout is such a result, so an idle endpoint ends the flush when its
        // read times out.
        std::vector<uint8_t> buffer(kFlushReadSize);
        int emptyReads = 0;
        while (emptyReads < kFlushMaxEmptyReads) {
            int received = 0;
            const int result =
                device->bulkTransfer(endpoint, buffer.data(), kFlushReadSize, &received, kFlushReadTimeoutMs);
            // Any read that brings data resets the run of empty reads.
            emptyReads = received > 0 ? 0 : emptyReads + 1;
            if (result == LIBUSB_SUCCESS && received > 0)
                VLOG_DEBUG("Flushed %d bytes from endpoint: %02x\n", received, endpoint);
            // Bytes from a read that failed part way still count toward the total.
            total += received;
            if (total > kFlushByteLimit) break;
            if (result != LIBUSB_SUCCESS && result != LIBUSB_ERROR_OVERFLOW) break;
        }
    }
    VLOG_DEBUG("Total of {%ld} bytes flushed", total);
}

}  // namespace vantrel
