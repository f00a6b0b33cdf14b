// Control frames: building requests, checking answers, parsing strings.

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/log_capture.h"
#include "vantrel/base/define/usb_data_structure.h"

namespace vantrel {
namespace {

using test::LogCapture;

// Splits a word into four bytes, lowest first, the order the frame tests expect on the wire;
// 0x01020304 gives 04 03 02 01.
std::vector<uint8_t> le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// An answer frame: property, the given size field (or the real one) and the payload bytes.
std::vector<uint8_t> answerBytes(uint32_t property, const std::vector<uint8_t>& payload, int sizeField = -1) {
    std::vector<uint8_t> bytes = le32(property);
    // A negative sizeField, the default -1, writes the real payload length; any other value is
    // written as given, so a case can make the size field lie, e.g. twelve payload bytes under a
    // field of 16.
    const auto size = le32(sizeField < 0 ? static_cast<uint32_t>(payload.size()) : static_cast<uint32_t>(sizeField));
    bytes.insert(bytes.end(), size.begin(), size.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// A new frame holds only its eight header bytes: the property word followed by a size word of
// zero.
TEST(CtrlFrame, FreshFrameIsItsHeader) {
    CtrlFrame frame(CTRL_PROP_SERIAL);
    EXPECT_EQ(frame.frameSize(), 8u);
    EXPECT_EQ(frame.payloadSize(), 0u);
    EXPECT_EQ(frame.getProperty(), CTRL_PROP_SERIAL);
    const uint8_t* bytes = frame.frame();
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 8), (std::vector<uint8_t>{0x72, 0, 0, 0, 0, 0, 0, 0}));
}

// The header bytes 02 01 01 40 are the write property, lowest byte first. The size field reads 12
// because three words were pushed, and frameSize 20 is the eight header bytes plus those twelve.
TEST(CtrlFrame, WordsAreLittleEndianAndTheSizeFieldFollowsOnFrame) {
    CtrlFrame frame(CTRL_PROP_REG_WRITE);
    frame.pushBack32(0x01020304);
    frame.pushBack32(std::vector<uint32_t>{0xAABBCCDD, 7});
    // pushBack32 leaves the size field alone until the frame is taken for sending.
    EXPECT_EQ(frame.frameSize(), 20u);
    const uint8_t* bytes = frame.frame();
    const std::vector<uint8_t> expected = {0x02, 0x01, 0x01, 0x40, 12,   0,    0,    0,    0x04, 0x03,
                                           0x02, 0x01, 0xDD, 0xCC, 0xBB, 0xAA, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + frame.frameSize()), expected);
    // get32 counts from the start of the payload, not the frame, so index 0 is the first word
    // after the header.
    EXPECT_EQ(frame.get32(0), 0x01020304u);
    EXPECT_EQ(frame.get32(2), 7u);
    // get64(0) joins the first two payload words with the first as the low half: 0x01020304 low,
    // 0xAABBCCDD high.
    EXPECT_EQ(frame.get64(0), 0xAABBCCDD01020304ull);
}

// Two pushed words make eight payload bytes, so get32 accepts indices 0 and 1 and throws from 2
// on; get64 accepts only 0, as index 1 would reach past byte eight.
TEST(CtrlFrame, PayloadWordsOutOfRangeThrow) {
    CtrlFrame frame(CTRL_PROP_REG_READ);
    frame.pushBack32({1, 2});
    EXPECT_NO_THROW(frame.get32(1));
    EXPECT_THROW(frame.get32(2), std::range_error);
    EXPECT_THROW(frame.get32(SIZE_MAX / 2), std::range_error);  // 4 * index would wrap
    EXPECT_NO_THROW(frame.get64(0));
    EXPECT_THROW(frame.get64(1), std::range_error);
    EXPECT_THROW(frame.get64(SIZE_MAX / 4), std::range_error);
}

// One row per answer: the bytes sent back, whether swapReqAndAnswer should return true, and a log
// fragment to look for.
struct AnswerCase {
    const char* name;
    std::vector<uint8_t> answer;
    bool accepted;
    const char* logged;  // fragment of the error line, or null
};

TEST(CtrlFrame, AnswerChecks) {
    const uint32_t read = CTRL_PROP_REG_READ;
    // In the messages, "expected" is the request's property or the answer's size field, and "got"
    // is what the answer holds. 65794 is 0x00010102, the read property seen in the header bytes
    // below. A size field of 16 over twelve payload bytes gives "expected 16, got 12". Answers
    // under eight bytes fail before any field is read.
    const AnswerCase cases[] = {
        {"matching property", answerBytes(read, {0, 0, 0, 0}), true, nullptr},
        {"empty payload", answerBytes(read, {}), true, nullptr},
        {"failed command", answerBytes(0x80010102, {}), false, "command failed"},
        {"not implemented", answerBytes(0x80000000, {}), false, "command not implemented"},
        {"other property", answerBytes(CTRL_PROP_FW_VERSION, {}), false,
         "property mismatch; expected 65794, got 121"},
        {"size field too small", answerBytes(read, std::vector<uint8_t>(12), 16), false,
         "size mismatch; expected 16, got 12"},
        {"size field too large", answerBytes(read, std::vector<uint8_t>(4), 0), false,
         "size mismatch; expected 0, got 4"},
        {"huge size field", answerBytes(read, std::vector<uint8_t>(4), 0x7FFFFFFF), false, "size mismatch"},
        {"header only half there", {0x02, 0x01, 0x01, 0x00}, false, "answer too short"},
        {"seven bytes", {0x02, 0x01, 0x01, 0x00, 0, 0, 0}, false, "answer too short"},
        {"nothing", {}, false, "answer too short"},
    };
    for (const AnswerCase& c : cases) {
        CtrlFrame frame(read);
        // The request gets a twelve-byte payload so its bytes differ from every answer and the
        // exchange can be seen.
        frame.pushBack32({0, 0x14, 1});
        // The copy is taken through frame(), which writes the size field, so it matches what
        // swapReqAndAnswer hands back.
        const std::vector<uint8_t> request(frame.frame(), frame.frame() + frame.frameSize());
        std::vector<uint8_t> answer = c.answer;
        LogCapture log;
        EXPECT_EQ(frame.swapReqAndAnswer(answer), c.accepted) << c.name;
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.contains(c.logged)) << c.name << ": " << log.text();
        }
        if (c.accepted) {
            EXPECT_EQ(log.text(), "") << c.name;
        }
        // The exchange happens whatever the verdict.
        EXPECT_EQ(answer, request) << c.name;
        // The frame now holds the answer's bytes, so its size is the answer's length even for a
        // rejected or headerless answer.
        EXPECT_EQ(frame.frameSize(), c.answer.size()) << c.name;
    }
}

// Rejection only reports; the answer stays in the frame, so its property and payload can still be
// read. The property 0x80010102 is the failed-command form from the previous test.
TEST(CtrlFrame, RejectedAnswerCanStillBeInspected) {
    CtrlFrame frame(CTRL_PROP_REG_READ);
    std::vector<uint8_t> answer = answerBytes(0x80010102, le32(0x55));
    LogCapture log;
    EXPECT_FALSE(frame.swapReqAndAnswer(answer));
    EXPECT_EQ(frame.getProperty(), 0x80010102u);
    EXPECT_EQ(frame.get32(0), 0x55u);
}

TEST(CtrlFrame, ShortAnswerHeaderThrowsOnPayloadAccess) {
    CtrlFrame frame(CTRL_PROP_REG_READ);
    std::vector<uint8_t> answer = {0x02, 0x01};
    LogCapture log;
    EXPECT_FALSE(frame.swapReqAndAnswer(answer));
    // With only two answer bytes getProperty still returns 0, while every call that needs the size
    // field throws length_error instead of reading past the buffer.
    EXPECT_EQ(frame.getProperty(), 0u);
    EXPECT_THROW(frame.payloadSize(), std::length_error);
    EXPECT_THROW(frame.get32(0), std::length_error);
    EXPECT_THROW(frame.updateSize(), std::length_error);
    EXPECT_THROW(frame.frame(), std::length_error);
}

// Builds a strings answer under property 0x10: a zero argument word, then the given bytes as the
// rest of the payload.
std::vector<uint8_t> stringsAnswer(const std::vector<uint8_t>& afterArgument) {
    std::vector<uint8_t> payload = le32(0);  // the argument word
    payload.insert(payload.end(), afterArgument.begin(), afterArgument.end());
    return answerBytes(0x10, payload);
}

// logged lists fragments that must all appear in the log; an empty list checks nothing.
struct StringsCase {
    const char* name;
    std::vector<uint8_t> answer;
    std::vector<std::string> strings;
    std::vector<const char*> logged;
};

TEST(StringsCtrlFrame, ParsesTerminatedStringsAndRejectsTheRest) {
    // After the argument word each string ends with a NUL, so two NULs in a row give an empty
    // string. A trailing run without a NUL discards all strings. A payload holding only the
    // argument word is too short for a terminator. An answer shorter than a header yields no
    // strings, and its log is not checked.
    const StringsCase cases[] = {
        {"three strings, one empty", stringsAnswer({'a', 'b', 0, 0, 'c', 0}), {"ab", "", "c"}, {}},
        {"one string", stringsAnswer({'x', 0}), {"x"}, {}},
        {"unterminated", stringsAnswer({'a', 'b', 0, 'c'}), {}, {"TZ_INVALID_ANSWER"}},
        {"argument word only",
         stringsAnswer({}),
         {},
         {"TZ_TOO_SHORT, not enough space for NULL terminator"}},
        {"argument word only, not NUL-ended",
         answerBytes(0x10, {0, 0, 0, 7}),
         {},
         {"TZ_TOO_SHORT, not enough space", "TZ_INVALID_ANSWER"}},
        {"header and half an argument", answerBytes(0x10, {0, 0}), {}, {"TZ_TOO_SHORT"}},
        {"shorter than a header", {0x10, 0, 0}, {}, {}},
    };
    for (const StringsCase& c : cases) {
        StringsCtrlFrame frame(0x10, 0);
        std::vector<uint8_t> answer = c.answer;
        LogCapture log;
        // The return value is not checked here; only the parsed strings and the log lines matter.
        frame.swapReqAndAnswer(answer);
        EXPECT_EQ(frame.getStrings(), c.strings) << c.name;
        for (const char* fragment : c.logged) EXPECT_TRUE(log.contains(fragment)) << c.name << ": " << log.text();
    }
}

TEST(StringsCtrlFrame, RequestCarriesTheArgumentAndTerminatedTexts) {
    StringsCtrlFrame frame(0x10, 0x0A0B0C0D);
    frame.pushBack("hi");
    // The size field 7 is the four-byte argument, written lowest byte first, plus "hi" and the NUL
    // that pushBack appends.
    const std::vector<uint8_t> expected = {0x10, 0, 0, 0, 7, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 'h', 'i', 0};
    EXPECT_EQ(std::vector<uint8_t>(frame.frame(), frame.frame() + frame.frameSize()), expected);
}

}  // namespace
}  // namespace vantrel
