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

#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "support/read_file.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::FileSizeLimit;
using test::LogCapture;
using test::readFile;

const std::string kHeader = "% evt 3.0\n% format EVT3;height=720;width=1280\n% end\n";

class RawRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("vantrel_recorder_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::vector<uint8_t> marked(uint8_t mark, std::size_t size) { return std::vector<uint8_t>(size, mark); }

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
    const fs::path path = dir_ / "missing" / "recording.raw";
    EXPECT_FALSE(recorder.start(path, kHeader));
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_TRUE(log.contains("Failed to open output file: " + path.string()));
}

TEST_F(RawRecorderTest, AFailedWriteIsLoggedOnceAndReportedByStop) {
    LogCapture log;
    RawRecorder recorder;
    {
        FileSizeLimit limit(256 * 1024);
        ASSERT_TRUE(recorder.start(dir_ / "full.raw", kHeader));
        const auto bytes = marked(7, 100 * 1024);
        for (int i = 0; i < 10; ++i) {
            recorder.enqueue(bytes.data(), bytes.size());
        }
        EXPECT_FALSE(recorder.stop());
    }
    EXPECT_EQ(log.countLines("Failed to write recording file"), 1);
    EXPECT_LE(fs::file_size(dir_ / "full.raw"), 256u * 1024);
}

TEST_F(RawRecorderTest, AStalledDiskDropsNewestBuffersWithinTheBound) {
    // A FIFO nobody reads yet stands for a disk slower than the camera.
    const fs::path fifo = dir_ / "slow.raw";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int readEnd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(readEnd, 0);

    LogCapture log;
    RawRecorder recorder;
    constexpr std::size_t kBuffer = 64 * 1024;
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
    std::thread reader([&] {
        ::fcntl(readEnd, F_SETFL, 0);
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::read(readEnd, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            received.append(chunk, static_cast<std::size_t>(n));
        }
    });
    EXPECT_FALSE(recorder.stop());
    reader.join();
    ::close(readEnd);

    ASSERT_EQ(received.compare(0, kHeader.size(), kHeader), 0);
    const std::size_t body = received.size() - kHeader.size();
    EXPECT_EQ(body + recorder.droppedBytes(), kBuffers * kBuffer);
    // The buffers that were kept arrive whole and in order.
    ASSERT_EQ(body % kBuffer, 0u);
    int previous = -1;
    for (std::size_t offset = kHeader.size(); offset < received.size(); offset += kBuffer) {
        const std::string block = received.substr(offset, kBuffer);
        const int mark = static_cast<uint8_t>(block[0]);
        EXPECT_EQ(block, std::string(kBuffer, block[0]));
        EXPECT_GT(mark, previous);
        previous = mark;
    }
    EXPECT_TRUE(log.contains("Recording queue is full"));
}

}  // namespace
}  // namespace vantrel
