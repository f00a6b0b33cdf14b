// Firmware upgrade of the camera's USB controller through its flash updater.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "hal/common/fx3_boot_image.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/common/usb_interface.h"

namespace vantrel {

namespace {

// Vendor request codes for the updater; a code can mean different things by direction and value,
// as kRequestFlashStatus shows.
constexpr uint8_t kRequestIdentity = 0xB0;
constexpr uint8_t kRequestFlashStatus = 0xC4;  // IN: status byte; OUT with value 1: erase a sector
constexpr uint8_t kRequestProgram = 0xC2;
constexpr uint8_t kRequestReadFlash = 0xC3;
constexpr uint8_t kRequestReset = 0xE0;
// Limits for single control transfers; the overall wait for one sector erase uses the member
// fwEraseTimeoutMs_ instead.
constexpr uint32_t kIdentityTimeoutMs = 5000;
constexpr uint32_t kStatusTimeoutMs = 5000;
constexpr uint32_t kEraseTimeoutMs = 5000;
constexpr uint32_t kFlashTransferTimeoutMs = 15000;
constexpr uint32_t kResetTimeoutMs = 1000;
// Delay between status reads, so a wait of timeoutMs makes roughly timeoutMs / 50 reads, plus the
// time the transfers take.
constexpr auto kWipPollInterval = std::chrono::milliseconds(50);

// The text fwCheckIdentityLocked expects from the eight-byte identity read.
constexpr const char* kUpdaterIdentity = "PSEEUPD";
// Used only to count the sectors to erase: a 100000-byte image needs (100000 + 65535) / 65536 = 2
// sectors.
constexpr size_t kSectorSize = 65536;
constexpr size_t kPageSize = 256;
// A multiple of kPageSize, so every chunk starts on a page boundary and offset / kPageSize is
// exact: offset 8192 is page 32.
constexpr size_t kChunkSize = 4096;
// Pages are addressed by a 16-bit number.
constexpr size_t kMaxImageSize = 65536 * kPageSize;

// Formats offsets for error text; 24 chars hold "0x", 16 hex digits and the terminator.
std::string hex(size_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%zx", value);
    return text;
}

// Example: 300 becomes (300 + 255) / 256 * 256 = 512; 0 stays 0, and an exact multiple of 256 is
// unchanged.
size_t roundUpToPage(size_t length) { return (length + kPageSize - 1) / kPageSize * kPageSize; }

// A null progress callback is skipped; the narrowing to unsigned int loses nothing for sizes up to
// kMaxImageSize.
void report(const FirmwareProgress& progress, const char* stage, size_t done, size_t total) {
    if (progress) progress(stage, static_cast<unsigned int>(done), static_cast<unsigned int>(total));
}

}  // namespace

// Takes frameMutex_ so the reset cannot interleave with other control traffic; the transfer's
// result is not checked.
void UsbInterface::fwReset() {
    MutexLock lock(frameMutex_);
    vendorRequest(kUsbVendorRequestOut, kRequestReset, 0, 0, nullptr, 0, kResetTimeoutMs);
}

// Polls the status byte until bit 0 clears. The deadline is tested only after a successful read,
// so timeoutMs 0 still reads once, and one slow read can overshoot it by up to kStatusTimeoutMs.
// Takes no lock; in this file it runs only from fwEraseSectors inside fwUpgrade's lock.
bool UsbInterface::fwPollWipDone(unsigned int timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    while (true) {
        // Starting at 0xFF keeps bit 0 set, so a transfer that writes no byte reads as busy rather
        // than done.
        uint8_t status = 0xFF;
        if (!vendorRequest(kUsbVendorRequestIn, kRequestFlashStatus, 0, 0, &status, 1, kStatusTimeoutMs)) {
            fwError_ = "WIP poll transfer failed";
            return false;
        }
        if ((status & 0x01) == 0) return true;
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
            fwError_ = "WIP poll timeout";
            return false;
        }
        std::this_thread::sleep_for(kWipPollInterval);
    }
}

bool UsbInterface::fwCheckIdentityLocked() {
    // Nine zeroed bytes for an eight-byte read, so the text is terminated even when all eight
    // arrive.
    char identity[9] = {};
    int received = 0;
    if (!vendorRequest(kUsbVendorRequestIn, kRequestIdentity, 0, 0, reinterpret_cast<uint8_t*>(identity), 8,
                       kIdentityTimeoutMs, &received)) {
        fwError_ = "ID check control transfer failed";
        VLOG_ERROR("fwCheckIdentity: %s", fwError_.c_str());
        return false;
    }
    // strnlen stops at the first NUL or at the received count, so a short reply gives shorter
    // text, which then fails the comparison.
    const std::string text(identity, strnlen(identity, static_cast<size_t>(received)));
    if (text != kUpdaterIdentity) {
        fwError_ = "Unexpected device identity: " + text;
        VLOG_ERROR("fwCheckIdentity: %s", fwError_.c_str());
        return false;
    }
    return true;
}

// Locking form; fwUpgrade calls the Locked form because it already holds frameMutex_.
bool UsbInterface::fwCheckIdentity() {
    MutexLock lock(frameMutex_);
    return fwCheckIdentityLocked();
}

std::string UsbInterface::fwGetVersionLocked() {
    CtrlFrame frame(CTRL_PROP_FW_VERSION);
    // The payload-size check keeps get32(0) from reading past a reply shorter than four bytes.
    if (!transferFrame(frame) || frame.payloadSize() < 4) {
        fwError_ = "Get app version transfer failed";
        return "unknown";
    }
    // Only the low three bytes are printed: 0x00010203 gives "1.2.3", and the top byte is dropped.
    const uint32_t version = frame.get32(0);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u", (version >> 16) & 0xFF, (version >> 8) & 0xFF, version & 0xFF);
    return text;
}

std::string UsbInterface::fwGetVersion() { return fwGetVersionLocked(); }

// Erases sectors 0 to count-1 in order, each with one erase request and one status wait; the first
// failure stops the loop and leaves later sectors untouched. Progress is reported before each
// sector and once more as count of count, so count 0 reports only 0 of 0.
bool UsbInterface::fwEraseSectors(unsigned int count, FirmwareProgress progress) {
    for (unsigned int sector = 0; sector < count; ++sector) {
        report(progress, "erase", sector, count);
        if (!vendorRequest(kUsbVendorRequestOut, kRequestFlashStatus, 1, static_cast<uint16_t>(sector), nullptr, 0,
                           kEraseTimeoutMs)) {
            fwError_ = "Erase command failed for sector " + std::to_string(sector);
            VLOG_ERROR("fwEraseSectors: %s", fwError_.c_str());
            return false;
        }
        if (!fwPollWipDone(fwEraseTimeoutMs_)) {
            VLOG_ERROR("fwEraseSectors: %s (sector %u)", fwError_.c_str(), sector);
            return false;
        }
    }
    report(progress, "erase", count, count);
    return true;
}

// Sends the image in 4096-byte chunks, each addressed by its first page number. For 10000 bytes:
// pages 0 and 16 get full chunks, and page 32 gets 1808 bytes padded with 0xFF to 2048. Progress
// counts unpadded bytes; an empty image sends nothing and succeeds.
bool UsbInterface::fwWriteFlash(const std::vector<uint8_t>& image, FirmwareProgress progress) {
    if (image.size() > kMaxImageSize) {
        fwError_ = "Image too large (at most 16 MiB)";
        VLOG_ERROR("fwWriteFlash: %s", fwError_.c_str());
        return false;
    }
    std::vector<uint8_t> chunk;
    for (size_t offset = 0; offset < image.size();) {
        const size_t length = std::min(kChunkSize, image.size() - offset);
        chunk.assign(image.begin() + static_cast<std::ptrdiff_t>(offset),
                     image.begin() + static_cast<std::ptrdiff_t>(offset + length));
        chunk.resize(roundUpToPage(length), 0xFF);
        int sent = 0;
        // A short write counts as a failure: sent must equal the padded size.
        if (!vendorRequest(kUsbVendorRequestOut, kRequestProgram, 0, static_cast<uint16_t>(offset / kPageSize), chunk.data(),
                           static_cast<uint16_t>(chunk.size()), kFlashTransferTimeoutMs, &sent) ||
            sent != static_cast<int>(chunk.size())) {
            fwError_ = "Write failed at offset " + hex(offset);
            VLOG_ERROR("fwWriteFlash: %s", fwError_.c_str());
            return false;
        }
        offset += length;
        report(progress, "write", offset, image.size());
    }
    return true;
}

// Reads back in the same chunks and page numbers as fwWriteFlash, but compares only the image's
// own bytes. The padding is requested and then ignored, so any reply at least as long as the
// unpadded chunk is accepted.
bool UsbInterface::fwVerifyFlash(const std::vector<uint8_t>& image, FirmwareProgress progress) {
    if (image.size() > kMaxImageSize) {
        fwError_ = "Image too large (at most 16 MiB)";
        VLOG_ERROR("fwVerifyFlash: %s", fwError_.c_str());
        return false;
    }
    std::vector<uint8_t> readBack;
    for (size_t offset = 0; offset < image.size();) {
        const size_t length = std::min(kChunkSize, image.size() - offset);
        readBack.assign(roundUpToPage(length), 0);
        int received = 0;
        if (!vendorRequest(kUsbVendorRequestIn, kRequestReadFlash, 0, static_cast<uint16_t>(offset / kPageSize),
                           readBack.data(), static_cast<uint16_t>(readBack.size()), kFlashTransferTimeoutMs,
                           &received) ||
            received < static_cast<int>(length)) {
            fwError_ = "Verify read failed at offset " + hex(offset);
            VLOG_ERROR("fwVerifyFlash: %s", fwError_.c_str());
            return false;
        }
        for (size_t i = 0; i < length; ++i) {
            if (readBack[i] != image[offset + i]) {
                // The message gives the absolute offset of the first differing byte.
                fwError_ = "Verify FAILED at byte " + hex(offset + i);
                VLOG_ERROR("fwVerifyFlash: %s", fwError_.c_str());
                return false;
            }
        }
        offset += length;
        report(progress, "verify", offset, image.size());
    }
    return true;
}

// On a format failure, fwError_ takes the parser's own message; nothing is logged here, and
// callers log it.
bool UsbInterface::fwValidateImage(const std::vector<uint8_t>& image) {
    // The flash limit first: the format check would read a huge image whole for nothing.
    if (image.size() > kMaxImageSize) {
        fwError_ = "Image too large (at most 16 MiB)";
        return false;
    }
    Fx3BootImage bootImage;
    if (!bootImage.parse(image)) {
        fwError_ = bootImage.error();
        return false;
    }
    return true;
}

// Validation runs before the lock, so an invalid image never reaches the device. Identity, erase,
// write, optional verify and optional reset then run in that order under one lock. The first
// failure returns false with fwError_ set and undoes nothing already done.
bool UsbInterface::fwUpgrade(const std::vector<uint8_t>& image, bool verify, bool reset, FirmwareProgress progress) {
    if (!fwValidateImage(image)) {
        VLOG_ERROR("fwUpgrade: image validation failed: %s", fwError_.c_str());
        return false;
    }
    // Rounds up: 65536 bytes is one sector and 65537 is two; the size limit caps this at 256.
    const auto sectors = static_cast<unsigned int>((image.size() + kSectorSize - 1) / kSectorSize);
    VLOG_INFO("fwUpgrade: %u bytes, %u sectors", static_cast<unsigned int>(image.size()), sectors);

    // No register traffic may interleave with flash programming.
    MutexLock lock(frameMutex_);
    if (!fwCheckIdentityLocked()) return false;
    if (!fwEraseSectors(sectors, progress)) return false;
    if (!fwWriteFlash(image, progress)) return false;
    if (verify && !fwVerifyFlash(image, progress)) return false;
    if (reset) {
        VLOG_INFO("fwUpgrade: resetting device...");
        // Sent directly, not through fwReset, which would lock frameMutex_ again while it is held
        // here; the result is ignored.
        vendorRequest(kUsbVendorRequestOut, kRequestReset, 0, 0, nullptr, 0, kResetTimeoutMs);
        // The camera leaves the bus and comes back as a new device.
        if (usb_handle_) usb_handle_->close();
    }
    VLOG_INFO("fwUpgrade: complete");
    return true;
}

// The size comes from seeking to the end, so it is checked before any buffer is allocated.
bool UsbInterface::fwUpgrade(const std::string& path, bool verify, bool reset, FirmwareProgress progress) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        fwError_ = "Cannot open file: " + path;
        VLOG_ERROR("fwUpgrade: %s", fwError_.c_str());
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    // tellg returns -1 when the position cannot be found, so a negative size is treated as a read
    // error.
    if (size < 0 || !file) {
        fwError_ = "Read error: " + path;
        VLOG_ERROR("fwUpgrade: %s", fwError_.c_str());
        return false;
    }
    // Refused before reading: a huge file must not be loaded whole for nothing.
    if (static_cast<uint64_t>(size) > kMaxImageSize) {
        fwError_ = "Image too large (at most 16 MiB)";
        VLOG_ERROR("fwUpgrade: image validation failed: %s", fwError_.c_str());
        return false;
    }
    std::vector<uint8_t> image(static_cast<size_t>(size));
    // An empty file skips the read; the empty image then goes to the image overload, whose
    // validation decides.
    if (!image.empty() && !file.read(reinterpret_cast<char*>(image.data()), size)) {
        fwError_ = "Read error: " + path;
        VLOG_ERROR("fwUpgrade: %s", fwError_.c_str());
        return false;
    }
    return fwUpgrade(image, verify, reset, std::move(progress));
}

}  // namespace vantrel
