// Everything a camera sends is untrusted: answers of any length and content
// must end in a failure result (or the documented range_error), never in a
// crash, a read outside a buffer or a hang.

#include <gtest/gtest.h>

#include <random>

#include "support/log_capture.h"
#include "support/virtual_camera_testbed.h"

namespace vantrel {
namespace {

using test::LogCapture;
using test::VirtualCameraTestbed;

void put32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Answers that look more or less like frames: random bytes, plausible headers
// with random payloads, and size fields that lie.
std::vector<uint8_t> randomAnswer(std::mt19937& random, uint32_t requestProperty) {
    std::uniform_int_distribution<int> kind(0, 3);
    std::uniform_int_distribution<size_t> length(0, 1100);
    std::uniform_int_distribution<uint32_t> word;
    std::vector<uint8_t> bytes;
    switch (kind(random)) {
        case 0: {
            const size_t n = length(random);
            for (size_t i = 0; i < n; ++i) bytes.push_back(static_cast<uint8_t>(word(random)));
            return bytes;
        }
        case 1:
        case 2: {
            const size_t payload = std::uniform_int_distribution<size_t>(0, 40)(random) * 2;
            put32(bytes, word(random) % 4 == 0 ? word(random) : requestProperty);
            put32(bytes, static_cast<uint32_t>(payload));
            for (size_t i = 0; i < payload; ++i) bytes.push_back(static_cast<uint8_t>(word(random)));
            return bytes;
        }
        default: {
            put32(bytes, requestProperty);
            put32(bytes, word(random));
            const size_t payload = length(random) % 64;
            for (size_t i = 0; i < payload; ++i) bytes.push_back(static_cast<uint8_t>(word(random)));
            return bytes;
        }
    }
}

TEST(UsbBadInput, RandomAnswersToEveryExchange) {
    VirtualCameraTestbed testbed;
    auto camera = testbed.addCamera("rdk3", "VTL-RDK3-00001");
    auto usb = testbed.openInterface(camera);
    ASSERT_TRUE(usb);
    std::mt19937 random(1234);
    LogCapture log;  // keeps the expected error lines out of the test output
    for (int i = 0; i < 400; ++i) {
        const int operation = i % 5;
        const uint32_t property = operation == 2 ? CTRL_PROP_REG_WRITE
                                  : operation == 3 ? CTRL_PROP_FW_VERSION
                                  : operation == 4 ? 0x10
                                                   : CTRL_PROP_REG_READ;
        camera->queueRawAnswer(randomAnswer(random, property));
        try {
            uint32_t value = 0;
            uint32_t values[252];
            switch (operation) {
                case 0:
                    usb->readRegister(0x14, value);
                    break;
                case 1:
                    usb->readRegister(0x9000, values, 1 + i % 252);
                    break;
                case 2:
                    usb->writeRegister(0x9000, 1);
                    break;
                case 3:
                    usb->fwGetVersion();
                    break;
                default: {
                    StringsCtrlFrame frame(0x10, 0);
                    usb->transferFrame(frame);
                    for (const std::string& text : frame.getStrings()) EXPECT_LE(text.size(), 1024u);
                    break;
                }
            }
        } catch (const std::range_error&) {
            // An accepted answer too short for the words read: documented.
        }
    }
    // The rest of an answer longer than one transfer may still wait.
    camera->dropPendingAnswers();
    uint32_t value = 0;
    EXPECT_TRUE(usb->readRegister(0x14, value)) << "the transport still works";
    EXPECT_EQ(value, 0xA0401806u);
}

TEST(UsbBadInput, StringsWithoutTerminatorsOnTheWire) {
    VirtualCameraTestbed testbed;
    auto camera = testbed.addCamera("evk4", "VTL-EVK4-00001");
    auto usb = testbed.openInterface(camera);
    ASSERT_TRUE(usb);
    const std::vector<std::vector<uint8_t>> payloads = {
        {0, 0, 0, 0, 'a', 'b', 'c'},
        {0, 0, 0, 0},
        {0, 0, 0, 1},
        {0, 0},
        std::vector<uint8_t>(1016, 'x'),
    };
    for (const auto& payload : payloads) {
        std::vector<uint8_t> answer;
        put32(answer, 0x10);
        put32(answer, static_cast<uint32_t>(payload.size()));
        answer.insert(answer.end(), payload.begin(), payload.end());
        camera->queueRawAnswer(answer);
        StringsCtrlFrame frame(0x10, 0);
        LogCapture log;
        EXPECT_TRUE(usb->transferFrame(frame));
        EXPECT_TRUE(frame.getStrings().empty());
    }
}

TEST(UsbBadInput, RandomSerialAnswersDuringDiscovery) {
    std::mt19937 random(99);
    VirtualCameraTestbed testbed;
    std::vector<std::shared_ptr<test::VirtualCamera>> cameras;
    for (int i = 0; i < 6; ++i) cameras.push_back(testbed.addCamera("evk4", "VTL-EVK4-0000" + std::to_string(i)));
    for (int round = 0; round < 10; ++round) {
        for (auto& camera : cameras) camera->queueRawAnswer(randomAnswer(random, CTRL_PROP_SERIAL));
        LogCapture log;
        for (const CameraDescription& found : UsbInterface::findUsbCamera(0x04B4, 0x00F5)) {
            EXPECT_FALSE(found.serial_number.empty());
            EXPECT_LE(found.serial_number.size(), 1016u);
        }
        // What a long answer left behind goes, so that each round starts clean.
        for (auto& camera : cameras) camera->dropPendingAnswers();
    }
}

}  // namespace
}  // namespace vantrel
