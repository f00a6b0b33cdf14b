/*
 * Tests RawRecorder, which starts a file with a header, copies each enqueued buffer into a bounded
 * queue and writes the queue out while enqueue returns at once. stop writes what is still queued,
 * closes the file and returns false if a write failed or bytes were dropped. With setQueueLimit,
 * buffers that would push queuedBytes past the limit are dropped and added to droppedBytes. A FIFO
 * that no one reads yet stands in for a stalled disk, and drainFifo empties it only when the test
 * is ready. The last test starts a recording mid-stream and reads it back with EvFileReader to
 * check the events, triggers and start time.
 */
#include "driver/camera/base/raw_recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/encoded_scene.h"
#include "support/evt3_stream_recorder.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/read_file.h"
#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::DecodedStream;
using test::FileSizeLimit;
using test::LogCapture;
using test::readFile;
using test::sameSequence;

const std::string kHeader = "% evt 3.0\n% format EVT3;height=720;width=1280\n% end\n";

class RawRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name has the process id and test name, so parallel runs and tests do not
        // collide; remove_all clears anything left behind.
        dir_ = fs::temp_directory_path() /
               ("vantrel_recorder_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Every byte in a buffer is its mark, so a block in the output shows which buffer it came
    // from.
    static std::vector<uint8_t> marked(uint8_t mark, std::size_t size) { return std::vector<uint8_t>(size, mark); }

    // Drains a FIFO into `received` until its writer closes it.
    static std::thread drainFifo(int readEnd, std::string& received) {
        // The descriptor was opened non-blocking, so flags are cleared to make read block until
        // data or EOF; the thread writes to `received` by reference, so the caller must join
        // before reading it.
        return std::thread([readEnd, &received] {
            ::fcntl(readEnd, F_SETFL, 0);
            char chunk[65536];
            for (;;) {
                const ssize_t n = ::read(readEnd, chunk, sizeof chunk);
                // Zero means every writer has closed the FIFO; a negative value is an error, and
                // either one ends the drain.
                if (n <= 0) {
                    break;
                }
                received.append(chunk, static_cast<std::size_t>(n));
            }
        });
    }

    fs::path dir_;
};

TEST_F(RawRecorderTest, WritesTheHeaderThenEveryBufferInOrder) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
    };
    for (const Case& c : {Case{"nothing recorded", {}}, Case{"one byte", {1}},
                          Case{"USB-sized buffers", {1 << 20, 1 << 20, 4096, 1 << 20}},
                          Case{"many small buffers", std::vector<std::size_t>(500, 100)}}) {
        SCOPED_TRACE(c.name);
        RawRecorder recorder;
        const fs::path path = dir_ / "recording.raw";
        ASSERT_TRUE(recorder.start(path, kHeader));
        std::string expected = kHeader;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            // With 500 buffers the mark wraps past 255, which is fine because the file is compared
            // to `expected` and not to the marks.
            const auto bytes = marked(static_cast<uint8_t>(i), c.sizes[i]);
            recorder.enqueue(bytes.data(), bytes.size());
            expected.append(bytes.begin(), bytes.end());
        }
        // Everything queued before the stop is written.
        EXPECT_TRUE(recorder.stop());
        EXPECT_EQ(readFile(path), expected);
    }
}

TEST_F(RawRecorderTest, ANewRecordingHoldsNothingOfThePreviousOne) {
    RawRecorder recorder;
    const auto first = marked(1, 1000);
    const auto second = marked(2, 700);
    ASSERT_TRUE(recorder.start(dir_ / "a.raw", kHeader));
    recorder.enqueue(first.data(), first.size());
    ASSERT_TRUE(recorder.stop());
    // Buffers arriving while not recording are not kept for later.
    recorder.enqueue(first.data(), first.size());
    ASSERT_TRUE(recorder.start(dir_ / "b.raw", kHeader));
    recorder.enqueue(second.data(), second.size());
    ASSERT_TRUE(recorder.stop());
    EXPECT_EQ(readFile(dir_ / "b.raw"), kHeader + std::string(second.begin(), second.end()));
}

TEST_F(RawRecorderTest, StartingTwiceKeepsTheFirstFile) {
    LogCapture log;
    RawRecorder recorder;
    ASSERT_TRUE(recorder.start(dir_ / "first.raw", kHeader));
    // The second start still returns true but logs once and keeps writing to first.raw.
    EXPECT_TRUE(recorder.start(dir_ / "second.raw", kHeader));
    EXPECT_EQ(log.countLines("Recording already started."), 1);
    EXPECT_TRUE(recorder.stop());
    EXPECT_TRUE(fs::exists(dir_ / "first.raw"));
    EXPECT_FALSE(fs::exists(dir_ / "second.raw"));
    // Stopping again, or without a recording, has nothing to report.
    EXPECT_TRUE(recorder.stop());
}

TEST_F(RawRecorderTest, AFileThatCannotBeOpenedIsReported) {
    LogCapture log;
    RawRecorder recorder;
    // The parent directory "missing" does not exist, so the open fails.
    const fs::path path = dir_ / "missing" / "recording.raw";
    EXPECT_FALSE(recorder.start(path, kHeader));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(log.contains("Failed to open output file: " + path.string()));
}

TEST_F(RawRecorderTest, AFailedWriteIsLoggedOnceAndReportedByStop) {
    LogCapture log;
    RawRecorder recorder;
    {
        // Worked case: the header is 52 bytes, so header plus two 102400-byte buffers is 204852
        // bytes, which fits under 262144; a third buffer would reach 307252, so it is cut off
        // whole.
        FileSizeLimit limit(256 * 1024);
        ASSERT_TRUE(recorder.start(dir_ / "full.raw", kHeader));
        const auto bytes = marked(7, 100 * 1024);
        for (int i = 0; i < 10; ++i) {
            recorder.enqueue(bytes.data(), bytes.size());
        }
        EXPECT_FALSE(recorder.stop());
    }
    // Ten buffers were enqueued past the limit, yet the failure is logged only once.
    EXPECT_EQ(log.countLines("Failed to write recording file"), 1);
    const std::size_t size = fs::file_size(dir_ / "full.raw");
    EXPECT_LE(size, 256u * 1024);
    // The buffer that did not fit was cut off whole.
    EXPECT_EQ((size - kHeader.size()) % (100 * 1024), 0u) << size;
    EXPECT_GT(size, kHeader.size());
}

TEST_F(RawRecorderTest, AStalledDiskDropsNewestBuffersWithinTheBound) {
    // A FIFO nobody reads yet stands for a disk slower than the camera.
    const fs::path fifo = dir_ / "slow.raw";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // O_NONBLOCK lets the read end open without waiting for a writer; holding it open lets the
    // recorder's open for writing succeed.
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);

    LogCapture log;
    RawRecorder recorder;
    constexpr std::size_t kBuffer = 64 * 1024;
    // The limit is 4 buffers (262144 bytes) against 40 enqueued (2621440 bytes), so with no reader
    // most of them must be dropped.
    constexpr std::size_t kLimit = 4 * kBuffer;
    constexpr int kBuffers = 40;
    recorder.setQueueLimit(kLimit);
    ASSERT_TRUE(recorder.start(fifo, kHeader));
    for (int i = 0; i < kBuffers; ++i) {
        const auto bytes = marked(static_cast<uint8_t>(i), kBuffer);
        recorder.enqueue(bytes.data(), bytes.size());
        ASSERT_LE(recorder.queuedBytes(), kLimit);
    }
    EXPECT_GT(recorder.droppedBytes(), 0u);

    // Drain the FIFO until the recorder closes it.
    std::string received;
    std::thread reader = drainFifo(readEnd, received);
    // stop waits until the queue is written into the FIFO, so the reader has to be running first;
    // it returns false because bytes were dropped.
    EXPECT_FALSE(recorder.stop());
    reader.join();
    ::close(readEnd);

    ASSERT_EQ(received.compare(0, kHeader.size(), kHeader), 0);
    const std::size_t body = received.size() - kHeader.size();
    // Every byte is either received or counted as dropped: 40 × 65536 = 2621440.
    EXPECT_EQ(body + recorder.droppedBytes(), kBuffers * kBuffer);
    // The buffers that were kept arrive whole and in order.
    ASSERT_EQ(body % kBuffer, 0u);
    int previous = -1;
    for (std::size_t offset = kHeader.size(); offset < received.size(); offset += kBuffer) {
        const std::string block = received.substr(offset, kBuffer);
        const int mark = static_cast<uint8_t>(block[0]);
        EXPECT_EQ(block, std::string(kBuffer, block[0]));
        // Marks strictly rising means kept buffers are neither reordered nor duplicated.
        EXPECT_GT(mark, previous);
        previous = mark;
    }
    EXPECT_TRUE(log.contains("Recording queue is full"));
}

TEST_F(RawRecorderTest, SmallBuffersCountWhatTheyHoldAgainstTheBound) {
    RawRecorder recorder;
    // A first recording leaves large copies behind for the next one to reuse.
    ASSERT_TRUE(recorder.start(dir_ / "large.raw", kHeader));
    const auto large = marked(1, 1 << 20);
    for (int i = 0; i < 4; ++i) {
        recorder.enqueue(large.data(), large.size());
    }
    ASSERT_TRUE(recorder.stop());

    // Then a disk that stalls, and many small buffers well within the bound.
    const fs::path fifo = dir_ / "slow.raw";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);
    constexpr std::size_t kSmall = 4096;
    constexpr int kBuffers = 100;
    recorder.setQueueLimit(1 << 20);
    ASSERT_TRUE(recorder.start(fifo, kHeader));
    for (int i = 0; i < kBuffers; ++i) {
        const auto bytes = marked(static_cast<uint8_t>(i), kSmall);
        recorder.enqueue(bytes.data(), bytes.size());
    }
    // The 100 small buffers hold 409600 bytes, which is under the 1 MiB limit; if each were
    // counted at the size of a reused 1 MiB copy, some would be dropped.
    EXPECT_EQ(recorder.droppedBytes(), 0u);
    // The bound is 819200 bytes, which allows some overhead per buffer but not a whole reused 1
    // MiB allocation per buffer.
    EXPECT_LE(recorder.queuedBytes(), 2 * kBuffers * kSmall);

    std::string received;
    std::thread reader = drainFifo(readEnd, received);
    EXPECT_TRUE(recorder.stop());
    reader.join();
    ::close(readEnd);
    // Everything arrives: 52 header bytes plus 100 × 4096.
    EXPECT_EQ(received.size(), kHeader.size() + kBuffers * kSmall);
}

// A busy scene with trigger edges as a camera sends it.
std::vector<uint8_t> sceneStream() {
    emulator::SceneOptions options;
    options.kind = emulator::SceneKind::RealisticMix;
    // A fixed seed keeps the scene, and so the cut points below, the same on every run.
    options.seed = 9;
    options.eventRate = 1e6;
    options.triggerPeriodUs = 400;
    return test::encodeScene(options, 0, 30000).bytes;
}

TEST_F(RawRecorderTest, ARecordingStartedMidStreamReadsBackWithTrueTimestamps) {
    const std::vector<uint8_t> bytes = sceneStream();
    // The stream is made of 2-byte words, so cut points are counted in words and turned back into
    // bytes with ×2.
    const std::size_t words = bytes.size() / 2;
    struct Case {
        const char* where;
        std::size_t cutWord;
    };
    const std::vector<Case> cases = {
        {"before the stream", 0},
        {"between two records", words / 3},
        {"inside a vector group", test::wordInsideAVectorGroup(bytes, words / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The pipeline thread: the tap sees each buffer before the decoder does.
        EVT3Decoder decoder(1280, 720);
        // Decoding the head first gives the decoder the state a live stream would have at the cut,
        // including the last timestamp used as the file's start.
        std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(2 * c.cutWord));
        decoder.decode(head);
        DecodedStream delivered;
        delivered.attach(decoder);

        EvFileInfo info;
        info.startTimestamp = decoder.getLastTimestamp();
        const fs::path path = dir_ / (std::to_string(c.cutWord) + ".raw");
        RawRecorder recorder;
        ASSERT_TRUE(recorder.start(path, generateEvFileHeader(info)));
        constexpr std::size_t kBufferBytes = 6000;
        for (std::size_t at = 2 * c.cutWord; at < bytes.size(); at += kBufferBytes) {
            // Buffers are 6000 bytes, except the last one, which min shortens to what is left.
            const std::size_t end = std::min(bytes.size(), at + kBufferBytes);
            std::vector<uint8_t> buffer(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(end));
            // Enqueueing before decode matches the pipeline's order, so the recorder sees the
            // decoder's state as it was before this buffer.
            recorder.enqueue(buffer.data(), buffer.size(), &decoder);
            decoder.decode(buffer);
        }
        ASSERT_TRUE(recorder.stop());
        ASSERT_GT(delivered.events.size(), 1000u);

        auto reader = EvFileReader::createFileReader(path.string());
        ASSERT_TRUE(reader);
        ASSERT_TRUE(reader->open());
        std::vector<Event2D> readBack;
        std::vector<EventTriggerIn> triggers;
        reader->registerTriggerInCallback([&](const EventTriggerIn& trigger) { triggers.push_back(trigger); });
        // An empty batch also ends the loop, so a reader that never reports its end cannot spin
        // forever.
        while (!reader->isEndReached()) {
            auto events = reader->readEvents(1 << 16);
            if (events->empty()) {
                break;
            }
            readBack.insert(readBack.end(), events->begin(), events->end());
        }
        EXPECT_TRUE(sameSequence(delivered.events, readBack));
        EXPECT_TRUE(sameSequence(delivered.triggers, triggers));
        // The recording's start is not after its first event.
        uint64_t start = 0;
        ASSERT_TRUE(reader->getStartTime(start));
        EXPECT_LE(start, delivered.events.front().t);
    }
}

}  // namespace
}  // namespace vantrel
