// The virtual camera's device model on its own, without USB: flash, endpoint
// queues, stream pacing and ledger, RAW bodies and control-frame answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "vantrel/base/define/usb_data_structure.h"
#include "virtual_camera/event_stream.h"
#include "virtual_camera/flash_memory.h"
#include "virtual_camera/virtual_camera.h"

namespace vantrel::emulator {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Programming only clears bits, as an AND of old and new data. 0x0F followed by 0xF0 leaves 0x00,
// and 0xFF followed by 0x3C leaves 0x3C. The unprogrammed third byte reads as erased 0xFF. Zero
// busy polls keep erases in this test from leaving the chip busy.
TEST(FlashMemory, ProgrammingClearsBitsAndEraseSetsThem) {
    FlashMemory flash;
    flash.setBusyPollsPerErase(0);
    const uint8_t first[2] = {0x0F, 0xFF};
    const uint8_t second[2] = {0xF0, 0x3C};
    ASSERT_TRUE(flash.program(0x10000, first, 2));
    ASSERT_TRUE(flash.program(0x10000, second, 2));
    uint8_t read[3] = {};
    ASSERT_TRUE(flash.read(0x10000, read, 3));
    EXPECT_THAT(read, testing::ElementsAre(0x00, 0x3C, 0xFF)) << "without an erase in between, bits only clear";
    // Sector 1 holds address 0x10000, so a sector is 64 KiB, and erasing it sets every byte back
    // to 0xFF.
    ASSERT_TRUE(flash.eraseSector(1));
    ASSERT_TRUE(flash.read(0x10000, read, 3));
    EXPECT_THAT(read, testing::ElementsAre(0xFF, 0xFF, 0xFF));

    // 256 sectors of 64 KiB make the 16 MiB kSize, so sector 256 is out of range. A program or
    // read that would reach past kSize is refused.
    EXPECT_FALSE(flash.eraseSector(256)) << "beyond 16 MiB";
    EXPECT_FALSE(flash.program(FlashMemory::kSize - 1, first, 2));
    EXPECT_FALSE(flash.read(FlashMemory::kSize, read, 1));
}

// With two busy polls per erase, a program sent while busy still returns true but is dropped and
// counted in ignoredPrograms. pollBusy answers busy twice, then ready, and the byte still reads
// 0xFF because the program never landed.
TEST(FlashMemory, BusyAfterEraseForTheGivenPolls) {
    FlashMemory flash;
    flash.setBusyPollsPerErase(2);
    flash.eraseSector(0);
    const uint8_t data[1] = {0};
    EXPECT_TRUE(flash.program(0, data, 1));  // accepted on the bus, ignored by the busy chip
    EXPECT_EQ(flash.ignoredPrograms(), 1u);
    EXPECT_TRUE(flash.pollBusy());
    EXPECT_TRUE(flash.pollBusy());
    EXPECT_FALSE(flash.pollBusy());
    uint8_t read = 0;
    flash.read(0, &read, 1);
    EXPECT_EQ(read, 0xFF);

    // kNeverReady keeps pollBusy true however often it is asked, and 1000 polls stand in for
    // "never".
    flash.setBusyPollsPerErase(FlashMemory::kNeverReady);
    flash.eraseSector(0);
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(flash.pollBusy());
}

// Each push is one burst. A burst ends its transfer unless the second argument is false, and an
// empty burst becomes a zero-length packet. pendingBytes counts 5 + 0 + 2 + 1 = 8.
TEST(InEndpointQueue, BurstsEndTransfersAtTheirEnd) {
    InEndpointQueue queue;
    queue.push({1, 2, 3, 4, 5});
    queue.push({});
    queue.push({6, 7}, false);
    // The third argument marks this burst as an overflow: pulling it gives a chunk flagged
    // overflow, and its byte counts as pending until then.
    queue.push({8}, true, true);
    EXPECT_EQ(queue.pendingBytes(), 8u);
    uint8_t data[8] = {};

    // A pull takes at most the given size from the front burst. The 2 bytes left over come out on
    // the next pull, which empties the burst and so ends the transfer.
    auto chunk = queue.pull(data, 3);  // a transfer smaller than the burst
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->length, 3u);
    EXPECT_FALSE(chunk->endsTransfer);
    chunk = queue.pull(data, 8);
    EXPECT_EQ(chunk->length, 2u);
    EXPECT_TRUE(chunk->endsTransfer);
    EXPECT_THAT(std::vector<uint8_t>(data, data + 2), testing::ElementsAre(4, 5));
    chunk = queue.pull(data, 8);
    EXPECT_EQ(chunk->length, 0u) << "a zero-length packet";
    EXPECT_TRUE(chunk->endsTransfer);
    chunk = queue.pull(data, 8);
    EXPECT_EQ(chunk->length, 2u);
    EXPECT_FALSE(chunk->endsTransfer) << "no short packet after it";
    chunk = queue.pull(data, 8);
    EXPECT_TRUE(chunk->overflow);
    // An empty queue gives no chunk at all, which is different from a zero-length packet.
    EXPECT_FALSE(queue.pull(data, 8));
    EXPECT_EQ(queue.pendingBytes(), 0u);
}

// Two bytes and one event per window, with the window it was asked for.
class CountingSource : public StreamSource {
public:
    // The first byte is the window's 1-based index, so the windows can be told apart in the queue.
    // The single event is stamped at the window's start.
    void produce(uint64_t beginUs, uint64_t endUs, uint64_t eventBudget, std::vector<uint8_t>& out,
                 std::vector<Event2D>* events, std::vector<EventTriggerIn>*) override {
        windows.emplace_back(beginUs, endUs);
        budgets.push_back(eventBudget);
        out.push_back(static_cast<uint8_t>(windows.size()));
        out.push_back(0x20);
        if (events) events->push_back(Event2D{beginUs, 1, 2, 1});
    }
    void restart(uint64_t beginUs) override { restarts.push_back(beginUs); }

    // Records of every call, in order, for the test to inspect.
    std::vector<std::pair<uint64_t, uint64_t>> windows;
    std::vector<uint64_t> budgets;
    std::vector<uint64_t> restarts;
};

// 150 events per second over 10 ms windows is 1.5 events per window. Budgets of 1, 2, 1 show the
// fraction carried: 1.5 gives 1 with 0.5 left, 0.5 + 1.5 gives 2, and the next 1.5 gives 1 again.
TEST(EventStreamer, WindowsFollowWallTimeAndTheLedgerAddsUp) {
    EventStreamer streamer;
    auto owned = std::make_unique<CountingSource>();
    CountingSource* source = owned.get();
    streamer.setSource(std::move(owned));
    streamer.setRate(150);  // 1.5 events per 10 ms window
    InEndpointQueue queue;
    const Clock::time_point t0{};

    // Pumping before start produces nothing, and the time passed then is not made up later.
    streamer.pump(t0 + milliseconds(100), queue);
    EXPECT_TRUE(source->windows.empty()) << "nothing before the sensor starts";
    streamer.start(t0);
    streamer.pump(t0 + milliseconds(9), queue);
    EXPECT_TRUE(source->windows.empty());
    // At 35 ms only whole windows exist: [0,10), [10,20) and [20,30) ms, passed in microseconds.
    // At 2 bytes each that is 6 pending bytes.
    streamer.pump(t0 + milliseconds(35), queue);
    ASSERT_EQ(source->windows.size(), 3u);
    EXPECT_EQ(source->windows[2], std::make_pair(uint64_t{20000}, uint64_t{30000}));
    EXPECT_EQ(source->budgets, (std::vector<uint64_t>{1, 2, 1})) << "fractions carry over";
    EXPECT_EQ(queue.pendingBytes(), 6u);

    // After a long pause the stream resumes at the present instead of flooding.
    streamer.pump(t0 + milliseconds(5000), queue);
    // 5 s of wall time add only one window. The restart values show that scene time resumes at
    // 40000 µs, the end of the fourth 10 ms window, and not at the wall time.
    EXPECT_EQ(source->windows.size(), 4u);
    streamer.stop();
    streamer.pump(t0 + milliseconds(9000), queue);
    EXPECT_EQ(source->windows.size(), 4u);
    streamer.start(t0 + milliseconds(9000));
    EXPECT_EQ(source->restarts, (std::vector<uint64_t>{0, 40000})) << "scene time goes on across restarts";

    // The ledger keeps running byte offsets across transfers. The first transfer covers bytes 0 to
    // 5 and the second 5 to 8, recorded with its status of -2.
    streamer.noteTransfer(4096, 5, 0);
    streamer.noteTransfer(4096, 3, -2);
    ASSERT_EQ(streamer.transfers().size(), 2u);
    EXPECT_EQ(streamer.transfers()[1].beginByte, 5u);
    EXPECT_EQ(streamer.transfers()[1].endByte, 8u);
    EXPECT_EQ(streamer.transfers()[1].status, -2);
    // Each window leaves a slice at its byte offset. The fourth begins at byte 6, after three
    // windows of 2 bytes, and holds the one event its source gave.
    ASSERT_EQ(streamer.slices().size(), 4u);
    EXPECT_EQ(streamer.slices()[3].beginByte, 6u);
    EXPECT_EQ(streamer.slices()[3].eventCount, 1u);
    EXPECT_EQ(streamer.events().size(), 4u);
}

// Each window adds 40 MiB. After two windows (80 MiB) the backlog is over its bound, so production
// stops although 500 ms would allow 50 windows; the bound therefore lies between 40 and 80 MiB.
// With event recording off, no slices are expected either.
TEST(EventStreamer, BacklogHoldsProductionBack) {
    class BigSource : public StreamSource {
    public:
        void produce(uint64_t, uint64_t, uint64_t, std::vector<uint8_t>& out, std::vector<Event2D>*,
                     std::vector<EventTriggerIn>*) override {
            out.resize(out.size() + (40u << 20));
        }
    };
    EventStreamer streamer;
    streamer.setSource(std::make_unique<BigSource>());
    streamer.setRecordEvents(false);
    InEndpointQueue queue;
    streamer.start(Clock::time_point{});
    streamer.pump(Clock::time_point{} + milliseconds(500), queue);
    EXPECT_EQ(queue.pendingBytes(), 80u << 20) << "production stops once the backlog is over its bound";
    EXPECT_TRUE(streamer.slices().empty());
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before the
// path is returned and opened by a reader.
std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

// The header lines are skipped up to "% end", and the trailing odd "Z" is dropped, giving a body
// size of 8. The budget counts events, not words. With a budget of 2, the first window gives the
// first two words. The second window gives the time-low word (no event) and the third word, then
// wraps and takes the first word again for its second event: 6 bytes.
TEST(RawFileSource, StreamsTheBodyInALoopByEventCount) {
    // x-address words (one event each) and a time-low word (none); a trailing odd byte is dropped.
    const std::string body = std::string("\x01\x20\x02\x20\x05\x60\x03\x20", 8) + "Z";
    const std::string path = writeFile("body.raw", "% evt 3.0\n% endianness little\n% end\n" + body);
    RawFileSource source(path);
    EXPECT_EQ(source.bodySize(), 8u);
    std::vector<uint8_t> out;
    source.produce(0, 10000, 2, out, nullptr, nullptr);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x01, 0x20, 0x02, 0x20}));
    out.clear();
    source.produce(10000, 20000, 2, out, nullptr, nullptr);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x05, 0x60, 0x03, 0x20, 0x01, 0x20})) << "wraps to the start";
    EXPECT_FALSE(source.knowsEvents());

    // A header without "% end" ends at the first line that is not one.
    RawFileSource headerless(writeFile("headerless.raw", "% evt 3.0\n" + body));
    EXPECT_EQ(headerless.bodySize(), 8u);

    // A body without events: one pass per window, not an endless loop.
    RawFileSource quiet(writeFile("quiet.raw", std::string("% end\n") + std::string("\x05\x60\x06\x60", 4)));
    out.clear();
    quiet.produce(0, 10000, 100, out, nullptr, nullptr);
    EXPECT_EQ(out.size(), 4u);

    // A missing file and a header with no body after it both make the constructor throw.
    EXPECT_THROW(RawFileSource(testing::TempDir() + "/missing.raw"), std::runtime_error);
    EXPECT_THROW(RawFileSource(writeFile("empty.raw", "% evt 3.0\n% end\n")), std::runtime_error);
}

TEST(RawFileSource, ARestartInTheMiddleOpensWithTheTimeOfThatPlace) {
    // Time high 0x012, time low 0x345, one event; time low 0x346, one event.
    const std::string body = std::string("\x12\x80\x45\x63\x01\x20\x46\x63\x02\x20", 10);
    RawFileSource source(writeFile("timed.raw", "% evt 3.0\n% end\n" + body));
    std::vector<uint8_t> out;
    // With a budget of 1, the window stops right after the first event word.
    source.restart(0);  // at the start the body's own time words come first
    source.produce(0, 10000, 1, out, nullptr, nullptr);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x12, 0x80, 0x45, 0x63, 0x01, 0x20}));
    out.clear();
    // A restart after the first event starts the next window with the time-high and time-low words
    // in effect at that place, then goes on with the body's next word.
    source.restart(10000);
    source.produce(10000, 20000, 1, out, nullptr, nullptr);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x12, 0x80, 0x45, 0x63, 0x46, 0x63, 0x02, 0x20}));
    out.clear();
    // This window wraps to the body's start, so the time words seen here are the body's own, not
    // added ones.
    source.produce(20000, 30000, 1, out, nullptr, nullptr);
    EXPECT_EQ(out, (std::vector<uint8_t>{0x12, 0x80, 0x45, 0x63, 0x01, 0x20})) << "only a restart adds the time words";
}

// Builds a control frame as 32-bit little-endian words: the property, a size field, then the
// payload. The size defaults to 4 bytes per word, and a non-negative sizeField replaces it to
// build a frame whose size lies. For example, frame(P, {a, b, c}) is 20 bytes with a size field of
// 12.
std::vector<uint8_t> frame(uint32_t property, std::vector<uint32_t> words, int sizeField = -1) {
    std::vector<uint8_t> bytes;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(property);
    put(sizeField < 0 ? static_cast<uint32_t>(4 * words.size()) : static_cast<uint32_t>(sizeField));
    for (uint32_t w : words) put(w);
    return bytes;
}

// Sends a request on the control OUT endpoint and takes the answer from the IN one.
std::optional<std::vector<uint8_t>> ask(VirtualCamera& camera, const std::vector<uint8_t>& request) {
    // The OUT write must be accepted. The answer is read into 1024 bytes and cut to the chunk's
    // length, and no chunk at all, meaning a silent camera, becomes nullopt.
    EXPECT_TRUE(camera.bulkOut(kCtrlOutEndpoint, request.data(), request.size()));
    std::vector<uint8_t> answer(1024);
    const auto chunk = camera.bulkIn(kCtrlInEndpoint, answer.data(), answer.size());
    if (!chunk) return std::nullopt;
    answer.resize(chunk->length);
    return answer;
}

// A register read carries {0, address, count} and is answered with the 0, the address and count
// values. A read of 253 registers, a read missing its count, and a size field of 8 that leaves out
// the count all get 0x80010102 with no payload. An unknown property and a frame shorter than its
// header get 0x80000000. The serial comes back as two words, low word first.
TEST(VirtualCameraFrames, AnswersAndFaults) {
    VirtualCamera camera(modelConfig("rdk3", serialNumber(0x1A2B)));
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
        std::vector<uint8_t> answer;
    };
    const Case cases[] = {
        {"register read", frame(CTRL_PROP_REG_READ, {0, 0x14, 1}), frame(CTRL_PROP_REG_READ, {0, 0x14, 0xA0401806})},
        {"burst of two", frame(CTRL_PROP_REG_READ, {0, 0x9000, 2}),
         frame(CTRL_PROP_REG_READ, {0, 0x9000, RegisterFile::powerOnValue(0x9000), RegisterFile::powerOnValue(0x9004)})},
        {"register write", frame(CTRL_PROP_REG_WRITE, {0, 0x9000, 5}), frame(CTRL_PROP_REG_WRITE, {0, 0x9000})},
        {"serial", frame(CTRL_PROP_SERIAL, {}), frame(CTRL_PROP_SERIAL, {0x1A2B, 0})},
        {"version", frame(CTRL_PROP_FW_VERSION, {}), frame(CTRL_PROP_FW_VERSION, {0x00020A05})},
        {"unknown command", frame(0x1234, {}), frame(0x80000000, {})},
        {"burst too large", frame(CTRL_PROP_REG_READ, {0, 0, 253}), frame(0x80010102, {})},
        {"read without its words", frame(CTRL_PROP_REG_READ, {0, 0x14}), frame(0x80010102, {})},
        {"size field that lies", frame(CTRL_PROP_REG_READ, {0, 0x14, 1}, 8), frame(0x80010102, {})},
        {"shorter than a header", {1, 2, 3}, frame(0x80000000, {})},
    };
    for (const Case& c : cases) EXPECT_EQ(ask(camera, c.request), c.answer) << c.name;

    // A fault for a number of requests of one property, then normal answers again.
    camera.setFrameFault(CTRL_PROP_FW_VERSION, FrameFault::SizeMismatch, 1);
    EXPECT_EQ(ask(camera, frame(CTRL_PROP_FW_VERSION, {})), frame(CTRL_PROP_FW_VERSION, {0x00020A05}, 8));
    EXPECT_EQ(ask(camera, frame(CTRL_PROP_FW_VERSION, {})), frame(CTRL_PROP_FW_VERSION, {0x00020A05}));
    // Without a count, the fault stays until it is set back to None.
    camera.setFrameFault(CTRL_PROP_SERIAL, FrameFault::Silent);
    EXPECT_EQ(ask(camera, frame(CTRL_PROP_SERIAL, {})), std::nullopt);
    EXPECT_EQ(ask(camera, frame(CTRL_PROP_SERIAL, {})), std::nullopt);
    camera.setFrameFault(CTRL_PROP_SERIAL, FrameFault::None);
    EXPECT_TRUE(ask(camera, frame(CTRL_PROP_SERIAL, {})));
    // The queued bytes go out in place of the answer to the next request, whatever that request
    // is.
    camera.queueRawAnswer({0xEE});
    EXPECT_EQ(ask(camera, frame(CTRL_PROP_REG_READ, {0, 0x14, 1})), std::vector<uint8_t>{0xEE});

    // Every request is in the log, in order.
    const auto requests = camera.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().property(), CTRL_PROP_REG_READ);
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].sequence, i);
}

// The start and stop values written to register 0x2C differ only in bit 0x400.
TEST(VirtualCameraFrames, SensorStartAndStopWrites) {
    VirtualCamera camera(modelConfig("evk4", serialText("VTL-EVK4-00001")));
    EXPECT_FALSE(camera.streaming());
    ask(camera, frame(CTRL_PROP_REG_WRITE, {0, 0x2C, 0x0022C724}));
    EXPECT_TRUE(camera.streaming());
    ask(camera, frame(CTRL_PROP_REG_WRITE, {0, 0x2C, 0x0022C324}));
    EXPECT_FALSE(camera.streaming());
    // A power cycle brings the registers back to their power-on values.
    ask(camera, frame(CTRL_PROP_REG_WRITE, {0, 0x2C, 0x0022C724}));
    // A power cycle stops the stream even right after a start write.
    camera.powerCycle();
    EXPECT_FALSE(camera.streaming());
    EXPECT_EQ(camera.registers().peek(0x2C), RegisterFile::powerOnValue(0x2C));
}

// These are standard GET_DESCRIPTOR requests: type 0x80, request 6, with the descriptor type in
// the high byte of wValue. The 18-byte device descriptor carries idVendor and idProduct
// little-endian at bytes 8 to 11. The configuration is 9 + 9 + 4 × 7 = 46 bytes, and its interface
// (from byte 9) gives its endpoint count, class and subclass at offsets 4 to 6. String 2 is a
// 2-byte header plus 4 UTF-16 characters. A missing string and an unknown vendor request return
// -1.
TEST(VirtualCameraDescriptors, StandardRequests) {
    auto config = modelConfig("lume", serialText("VTL-LUME-00001"));
    config.interfaces = standardInterfaces(true);
    VirtualCamera camera(config);
    uint8_t data[256] = {};
    SetupPacket device{0x80, 6, 0x0100, 0, 18};
    ASSERT_EQ(camera.control(device, data), 18);
    EXPECT_THAT(std::vector<uint8_t>(data + 8, data + 12), testing::ElementsAre(0xB5, 0x04, 0x01, 0x00));
    SetupPacket configuration{0x80, 6, 0x0200, 0, 255};
    ASSERT_EQ(camera.control(configuration, data), 9 + 9 + 4 * 7);
    EXPECT_EQ(data[9 + 4], 4) << "four endpoints";
    EXPECT_EQ(data[9 + 5], 0xFF);
    EXPECT_EQ(data[9 + 6], 0x19);
    SetupPacket product{0x80, 6, 0x0302, 0x0409, 255};
    ASSERT_EQ(camera.control(product, data), 2 + 2 * 4);
    EXPECT_EQ(data[2], 'L');
    SetupPacket missing{0x80, 6, 0x0309, 0x0409, 255};
    EXPECT_EQ(camera.control(missing, data), -1);
    SetupPacket unknownVendor{0xC0, 0x55, 0, 0, 4};
    EXPECT_EQ(camera.control(unknownVendor, data), -1);
}

}  // namespace
}  // namespace vantrel::emulator
