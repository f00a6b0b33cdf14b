#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// Operation codes of the control frames the library sends.
constexpr uint32_t CTRL_PROP_SERIAL = 0x00000072;
constexpr uint32_t CTRL_PROP_FW_VERSION = 0x00000079;
constexpr uint32_t CTRL_PROP_REG_READ = 0x00010102;
constexpr uint32_t CTRL_PROP_REG_WRITE = 0x40010102;

// Answer property of a command the device does not implement; a failed
// command answers with its own property OR this bit.
constexpr uint32_t CTRL_ANSWER_NOT_IMPLEMENTED = 0x80000000;
constexpr uint32_t CTRL_ANSWER_FAILED_BIT = 0x80000000;

// Length of the property and payload-size header of every frame.
constexpr size_t CTRL_FRAME_HEADER_SIZE = 8;
// Answers never exceed this length; transports read answers into a buffer of it.
constexpr size_t CTRL_FRAME_MAX_ANSWER_SIZE = 1024;

// One control request and, after swapReqAndAnswer, its answer: a little-endian
// property word, a payload-size word and the payload. The object holds no USB
// state; the transport moves the bytes. Not thread-safe: one exchange owns it.
//
// Header and index violations throw (std::length_error, std::range_error);
// an answer that does not belong to the request makes swapReqAndAnswer return
// false after logging why.
class CtrlFrame {
public:
    CtrlFrame(uint32_t property);
    virtual ~CtrlFrame() = default;

    // The first word of the buffer: the request's code before the exchange,
    // the answer's after it. 0 when the buffer is too short to hold a word.
    virtual uint32_t getProperty();
    // Writes the buffer length minus the header into the payload-size field.
    virtual void updateSize();
    // Brings the size field up to date and returns the bytes to send.
    virtual uint8_t* frame();
    virtual size_t frameSize();
    // Exchanges the buffer with `answer` (always) and checks that the answer
    // belongs to the request: false on a size mismatch, an unimplemented or
    // failed command, or another property.
    virtual bool swapReqAndAnswer(std::vector<uint8_t>& answer);

    size_t payloadSize();
    uint32_t* payload();
    // Payload words; throw std::range_error when the payload is too short.
    uint32_t get32(size_t index);
    uint64_t get64(size_t index);
    // Appends little-endian words; the size field follows on frame()/updateSize().
    void pushBack32(uint32_t value);
    void pushBack32(const std::vector<uint32_t>& values);

protected:
    std::vector<uint8_t> vect_;
};

// A frame whose answer carries NUL-terminated strings after one argument word.
class StringsCtrlFrame : public CtrlFrame {
public:
    StringsCtrlFrame(uint32_t property, uint32_t argument);

    // Appends the text and one NUL byte.
    void pushBack(const std::string& text);
    // The strings of the answer (after swapReqAndAnswer); an empty list when
    // the answer is too short or its last string is not terminated.
    std::vector<std::string> getStrings();
};

}  // namespace vantrel
