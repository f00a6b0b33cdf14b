/*
 * Builds synchronous bulk, control and string-descriptor exchanges on libusb's asynchronous API.
 * Each call makes an Exchange on its stack and fills the transfer with Exchange::onCompleted and
 * the Exchange as user data. run then submits the transfer and pumps
 * libusb_handle_events_completed until the atomic flag is set. The flag is read with acquire
 * ordering, paired with the callback's release store, before the destructor frees the transfer.
 * blockingStringDescriptorAscii chains two control reads, first the language list and then the
 * string, and converts the UTF-16LE result to ASCII.
 */
#include "hal/common/blocking_transfer.h"

#include <atomic>
#include <cstring>
#include <vector>

namespace vantrel {

namespace {

// The flag is handed to libusb_handle_events_completed as an int*. That cast relies on
// std::atomic<int> having int's size and no lock, which this checks at compile time.
static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "libusb reads the completion flag as a plain int");

constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kStringDescriptorType = 0x03;
constexpr int kDescriptorHeaderBytes = 2;

// One allocated transfer and its completion flag, freed only once the
// callback has run.
class Exchange {
public:
    // Allocation failure leaves a null transfer. Each caller checks it and returns
    // LIBUSB_ERROR_NO_MEM.
    Exchange() : transfer_(libusb_alloc_transfer(0)) {}
    ~Exchange() {
        if (transfer_ != nullptr) libusb_free_transfer(transfer_);
    }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    libusb_transfer* transfer() { return transfer_; }
    static void LIBUSB_CALL onCompleted(libusb_transfer* transfer) {
        static_cast<Exchange*>(transfer->user_data)->completed_.store(1, std::memory_order_release);
    }

    // Submits the filled transfer and handles events until it completes: 0 or
    // a negative libusb code.
    int run(libusb_context* context) {
        // Reset before submitting, so the callback's store of 1 is the last write and cannot be
        // lost.
        completed_.store(0, std::memory_order_relaxed);
        const int submitted = libusb_submit_transfer(transfer_);
        // A failed submit never reaches the callback. libusb does not own the transfer then, so
        // the destructor may free it at once.
        if (submitted < 0) return submitted;
        while (completed_.load(std::memory_order_acquire) == 0) {
            const int result = libusb_handle_events_completed(context, reinterpret_cast<int*>(&completed_));
            if (result == LIBUSB_SUCCESS || result == LIBUSB_ERROR_INTERRUPTED) continue;
            // The transfer is still libusb's: cancel it and wait for the callback that hands it back.
            libusb_cancel_transfer(transfer_);
        }
        // A transfer cancelled after an event error comes back as LIBUSB_ERROR_IO, the same as a
        // plain transfer error.
        return statusCode(transfer_->status);
    }

private:
    static int statusCode(libusb_transfer_status status) {
        switch (status) {
            case LIBUSB_TRANSFER_COMPLETED:
                return LIBUSB_SUCCESS;
            case LIBUSB_TRANSFER_TIMED_OUT:
                return LIBUSB_ERROR_TIMEOUT;
            case LIBUSB_TRANSFER_STALL:
                return LIBUSB_ERROR_PIPE;
            case LIBUSB_TRANSFER_NO_DEVICE:
                return LIBUSB_ERROR_NO_DEVICE;
            case LIBUSB_TRANSFER_OVERFLOW:
                return LIBUSB_ERROR_OVERFLOW;
            case LIBUSB_TRANSFER_ERROR:
            case LIBUSB_TRANSFER_CANCELLED:
                return LIBUSB_ERROR_IO;
        }
        // Covers status values not listed in the switch.
        return LIBUSB_ERROR_OTHER;
    }

    libusb_transfer* transfer_;
    std::atomic<int> completed_{1};
};

}  // namespace

int blockingBulkTransfer(libusb_context* context, libusb_device_handle* handle, uint8_t endpoint, uint8_t* data,
                         int length, int* transferred, unsigned int timeoutMs) {
    Exchange exchange;
    libusb_transfer* transfer = exchange.transfer();
    if (transfer == nullptr) return LIBUSB_ERROR_NO_MEM;
    // The Exchange itself is the user data, so onCompleted can find this exchange's flag.
    libusb_fill_bulk_transfer(transfer, handle, endpoint, data, length, &Exchange::onCompleted, &exchange,
                              timeoutMs);
    const int result = exchange.run(context);
    // actual_length is reported even on failure, so the caller sees partial progress.
    if (transferred != nullptr) *transferred = transfer->actual_length;
    return result;
}

int blockingControlTransfer(libusb_context* context, libusb_device_handle* handle, uint8_t requestType,
                            uint8_t request, uint16_t value, uint16_t index, uint8_t* data, uint16_t length,
                            unsigned int timeoutMs) {
    Exchange exchange;
    libusb_transfer* transfer = exchange.transfer();
    if (transfer == nullptr) return LIBUSB_ERROR_NO_MEM;
    // Holds the setup packet followed by the data stage: for length 4 that is
    // LIBUSB_CONTROL_SETUP_SIZE + 4 bytes.
    std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + length);
    libusb_fill_control_setup(buffer.data(), requestType, request, value, index, length);
    const bool in = (requestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
    // Only OUT requests copy caller data in. An IN request leaves the data stage zeroed for the
    // device to fill.
    if (!in && length > 0) std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, length);
    libusb_fill_control_transfer(transfer, handle, buffer.data(), &Exchange::onCompleted, &exchange, timeoutMs);
    const int result = exchange.run(context);
    if (result < 0) return result;
    // Copies back only actual_length bytes, which libusb keeps within the requested length.
    if (in) std::memcpy(data, libusb_control_transfer_get_data(transfer), static_cast<size_t>(transfer->actual_length));
    return transfer->actual_length;
}

int blockingStringDescriptorAscii(libusb_context* context, libusb_device_handle* handle, uint8_t index,
                                  unsigned char* text, int size) {
    // Index 0 is the language table, not a string. `size` must leave room for the terminating NUL.
    if (index == 0 || text == nullptr || size < 1) return LIBUSB_ERROR_INVALID_PARAM;
    constexpr unsigned int kTimeoutMs = 1000;
    const auto readString = [&](uint8_t which, uint16_t language, uint8_t* into, uint16_t capacity) {
        const int received =
            blockingControlTransfer(context, handle, LIBUSB_ENDPOINT_IN, kGetDescriptor,
                                    static_cast<uint16_t>(kStringDescriptorType << 8 | which), language, into,
                                    capacity, kTimeoutMs);
        if (received < 0) return received;
        // The descriptor must be a string descriptor that fits in what arrived.
        if (received < kDescriptorHeaderBytes || into[1] != kStringDescriptorType || into[0] > received)
            return static_cast<int>(LIBUSB_ERROR_IO);
        // Returns bLength rather than the byte count, so any bytes past the descriptor are
        // ignored.
        return static_cast<int>(into[0]);
    };

    // String 0 lists the language ids; the first one is used.
    uint8_t languages[4] = {};
    // Four bytes cover the header and the first language id.
    int received = readString(0, 0, languages, sizeof languages);
    if (received < 0) return received;
    // A list without at least one 2-byte language id cannot be used.
    if (received < 4) return LIBUSB_ERROR_IO;
    // The language id is little-endian in bytes 2 and 3.
    const uint16_t language = static_cast<uint16_t>(languages[2] | languages[3] << 8);

    uint8_t descriptor[255] = {};
    received = readString(index, language, descriptor, sizeof descriptor);
    if (received < 0) return received;
    int written = 0;
    // Walks 2-byte code units from byte 2 while a whole unit remains and text has room. With
    // bLength 10 and size 3, only 2 characters are written before the NUL.
    for (int at = kDescriptorHeaderBytes; at + 1 < received && written < size - 1; at += 2) {
        const uint16_t unit = static_cast<uint16_t>(descriptor[at] | descriptor[at + 1] << 8);
        // Any unit of 0x80 or above, including each half of a surrogate pair, becomes '?'.
        text[written++] = unit < 0x80 ? static_cast<unsigned char>(unit) : '?';
    }
    text[written] = 0;
    return written;
}

}  // namespace vantrel
