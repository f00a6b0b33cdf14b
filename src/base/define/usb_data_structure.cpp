/*
 * CtrlFrame wraps a byte vector laid out as a little-endian property word at offset 0, a
 * little-endian payload-size word at offset 4, and the payload after CTRL_FRAME_HEADER_SIZE bytes.
 * A request is built with pushBack32, then sent through frame(), which refreshes the size word
 * first. swapReqAndAnswer then swaps in the device's answer and checks it against the request's
 * property. Only after that check do get32 and get64 read payload words. StringsCtrlFrame adds one
 * argument word followed by NUL-terminated strings.
 */
#include "vantrel/base/define/usb_data_structure.h"

#include <cstring>
#include <stdexcept>

#include "base/utils/byte_order.h"
#include "vantrel/base/logging/logger.h"

namespace vantrel {

namespace {

const char* const kPayloadTooShort = "payload resized to less than 0";
const char* const kIndexOutOfRange = "Ctrl frame vect index out of range";

}  // namespace

// The header is zero-filled, so the size word stays zero until updateSize runs.
CtrlFrame::CtrlFrame(uint32_t property) : vect_(CTRL_FRAME_HEADER_SIZE, 0) { writeLe32(vect_.data(), property); }

// Returns 0 when fewer than 4 bytes are held, e.g. after a short answer has been swapped in.
uint32_t CtrlFrame::getProperty() { return vect_.size() < 4 ? 0 : readLe32(vect_.data()); }

void CtrlFrame::updateSize() {
    if (vect_.size() < CTRL_FRAME_HEADER_SIZE) throw std::length_error(kPayloadTooShort);
    // The size word counts only payload bytes: two pushBack32 calls give 8.
    writeLe32(vect_.data() + 4, static_cast<uint32_t>(vect_.size() - CTRL_FRAME_HEADER_SIZE));
}

uint8_t* CtrlFrame::frame() {
    // Refreshing first means words pushed after construction are counted in the bytes handed out.
    updateSize();
    return vect_.data();
}

size_t CtrlFrame::frameSize() { return vect_.size(); }

bool CtrlFrame::swapReqAndAnswer(std::vector<uint8_t>& answer) {
    // The request property must be read before the swap, because the swap replaces the buffer.
    // `answer` gets the old request bytes back. On false, the frame still holds the rejected
    // answer.
    const uint32_t requestProperty = getProperty();
    vect_.swap(answer);

    // A device may send fewer bytes than the header: its size field must not be read then.
    if (vect_.size() < CTRL_FRAME_HEADER_SIZE) {
        VLOG_ERROR("answer too short; expected at least %d bytes, got %d", static_cast<int>(CTRL_FRAME_HEADER_SIZE),
                   static_cast<int>(vect_.size()));
        return false;
    }
    const uint32_t declared = readLe32(vect_.data() + 4);
    const size_t actual = vect_.size() - CTRL_FRAME_HEADER_SIZE;
    if (declared != actual) {
        VLOG_ERROR("size mismatch; expected %d, got %d", static_cast<int>(declared), static_cast<int>(actual));
        return false;
    }
    const uint32_t answerProperty = readLe32(vect_.data());
    if (answerProperty == CTRL_ANSWER_NOT_IMPLEMENTED) {
        VLOG_ERROR("command not implemented");
        return false;
    }
    // A failure is signalled by echoing the request property with CTRL_ANSWER_FAILED_BIT set.
    if (answerProperty == (requestProperty | CTRL_ANSWER_FAILED_BIT)) {
        VLOG_ERROR("command failed");
        return false;
    }
    if (answerProperty == requestProperty) return true;
    VLOG_ERROR("property mismatch; expected %d, got %d", static_cast<int>(requestProperty),
               static_cast<int>(answerProperty));
    return false;
}

size_t CtrlFrame::payloadSize() {
    // The subtraction is done in signed arithmetic so a short vector yields a negative size, which
    // is caught, instead of wrapping.
    const int32_t size = static_cast<int32_t>(vect_.size()) - static_cast<int32_t>(CTRL_FRAME_HEADER_SIZE);
    if (size < 0) throw std::length_error(kPayloadTooShort);
    return static_cast<size_t>(size);
}

uint32_t* CtrlFrame::payload() { return reinterpret_cast<uint32_t*>(vect_.data() + CTRL_FRAME_HEADER_SIZE); }

uint32_t CtrlFrame::get32(size_t index) {
    // Written as a division so that a huge index cannot wrap the bound.
    if (index >= payloadSize() / 4) throw std::range_error(kIndexOutOfRange);
    return readLe32(vect_.data() + CTRL_FRAME_HEADER_SIZE + 4 * index);
}

uint64_t CtrlFrame::get64(size_t index) {
    if (index >= payloadSize() / 8) throw std::range_error(kIndexOutOfRange);
    const uint8_t* p = vect_.data() + CTRL_FRAME_HEADER_SIZE + 8 * index;
    // The low word comes first: payload words 0x1 then 0x2 read as 0x0000000200000001.
    return static_cast<uint64_t>(readLe32(p)) | static_cast<uint64_t>(readLe32(p + 4)) << 32;
}

void CtrlFrame::pushBack32(uint32_t value) {
    uint8_t bytes[4];
    // The bytes are written little-endian whatever the host order is.
    writeLe32(bytes, value);
    vect_.insert(vect_.end(), bytes, bytes + 4);
}

void CtrlFrame::pushBack32(const std::vector<uint32_t>& values) {
    // Reserving up front means the loop grows the vector without repeated reallocations.
    vect_.reserve(vect_.size() + 4 * values.size());
    for (uint32_t value : values) pushBack32(value);
}

StringsCtrlFrame::StringsCtrlFrame(uint32_t property, uint32_t argument) : CtrlFrame(property) {
    // The argument becomes the first payload word, ahead of any strings.
    pushBack32(argument);
}

void StringsCtrlFrame::pushBack(const std::string& text) {
    vect_.insert(vect_.end(), text.begin(), text.end());
    // Each string ends in a NUL, so text containing a NUL would read back as two strings.
    vect_.push_back(0);
}

// Example: bytes "ab\0c\0" after the argument word give {"ab","c"}. Consecutive NULs give empty
// strings, and an answer not ending in NUL gives nothing.
std::vector<std::string> StringsCtrlFrame::getStrings() {
    // The strings follow the header and the one argument word.
    constexpr size_t kFirstStringByte = CTRL_FRAME_HEADER_SIZE + 4;
    const size_t n = vect_.size();
    // A frame shorter than the header returns empty without logging. The shorter cases below do
    // log.
    if (n < CTRL_FRAME_HEADER_SIZE) return {};
    if (n < kFirstStringByte) {
        VLOG_ERROR("TZ_TOO_SHORT");
        return {};
    }
    if (n == kFirstStringByte) {
        VLOG_ERROR("TZ_TOO_SHORT, not enough space for NULL terminator");
        if (vect_[n - 1] != 0) VLOG_ERROR("TZ_INVALID_ANSWER, compatible string shall be NULL-terminated");
        return {};
    }
    if (vect_[n - 1] != 0) {
        VLOG_ERROR("TZ_INVALID_ANSWER, compatible string shall be NULL-terminated");
        return {};
    }
    std::vector<std::string> strings;
    size_t start = kFirstStringByte;
    for (size_t i = kFirstStringByte; i < n; ++i) {
        if (vect_[i] != 0) continue;
        strings.emplace_back(reinterpret_cast<const char*>(vect_.data() + start), i - start);
        start = i + 1;
    }
    return strings;
}

}  // namespace vantrel
