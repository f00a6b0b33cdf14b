// What the reader writes (its index, range exports) goes through a staged
// file with an unpredictable name: links planted in the recording's
// directory are never followed, special files are never replaced, and
// threads of one process never share a staged file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "driver/file_reader/raw_fixture.h"
#include "support/fifo_drain.h"
#include "support/log_capture.h"
#include "support/read_file.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::LogCapture;
using test::TempDir;

// Noise scene at a fixed rate of 3e5 with the default trigger period.
emulator::SceneOptions noise() {
    emulator::SceneOptions options;
    options.kind = emulator::SceneKind::Noise;
    options.eventRate = 3e5;
    return options;
}

// lstat does not follow links, so a link to a device is not reported as a device.
bool isCharacterDevice(const std::string& path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode);
}

// A recording in a shared directory, and a private file of its owner's
// elsewhere that links planted beside the recording point to.
class RawFileWritesTest : public ::testing::Test {
protected:
    // Only rec.raw is written, and index_ is where open will put the index. The victim file, mode
    // 0600, sits in a separate directory, and links planted in shared_ point at it.
    void SetUp() override {
        fixture_ = test::sceneFixture("shared", noise(), 20000, 60000, 20000);
        raw_ = shared_.path("rec.raw");
        index_ = shared_.path("rec.vtlidx");
        test::writeRawFile(raw_, fixture_.info, fixture_.body);
        victim_ = private_.path("secret");
        test::writeFileBytes(victim_, secret_);
        ASSERT_EQ(chmod(victim_.c_str(), 0600), 0);
    }

    void plant(const std::string& name) { fs::create_symlink(victim_, shared_.path(name)); }
    // The victim must keep its exact bytes and stay the only entry in private_, so nothing was
    // written through it or beside it.
    void expectVictimUntouched() const {
        EXPECT_EQ(test::readFileBytes(victim_), secret_);
        EXPECT_EQ(std::distance(fs::directory_iterator(private_.path("")), {}), 1) << "nothing written beside it";
    }
    std::vector<std::string> namesInShared() const { return test::fileNamesIn(shared_.path("")); }

    TempDir shared_;
    TempDir private_;
    test::RawFixture fixture_;
    std::string raw_;
    std::string index_;
    std::string victim_;
    const std::vector<uint8_t> secret_{'r', 'o', 'o', 't', ' ', 'o', 'n', 'l', 'y'};
};

// Links at pid-based staged names for this pid and its two neighbours must be ignored. Both the
// index write and an export must succeed with no error and leave the victim alone.
TEST_F(RawFileWritesTest, LinksAtTheOldPredictableNamesAreNeverFollowed) {
    // The names a staged write once had: the target's path plus ".tmp" and the
    // process id (and a few neighbours, for another process's id).
    for (int pid : {getpid() - 1, getpid(), getpid() + 1}) {
        plant("rec.vtlidx.tmp" + std::to_string(pid));
        plant("out.raw.tmp" + std::to_string(pid));
    }
    {
        RawFileReader reader(raw_);
        LogCapture capture;
        ASSERT_TRUE(reader.open());
        EXPECT_FALSE(capture.contains("ERR|")) << capture.text();
        uint64_t start = 0, end = 0;
        reader.getStartTime(start);
        reader.getEndTime(end);
        ASSERT_TRUE(reader.exportEventsToRaw(start, end, shared_.path("out.raw")));
    }
    expectVictimUntouched();
    struct stat status {};
    // lstat is used so that a link left at the index path would fail the S_ISREG check.
    ASSERT_EQ(lstat(index_.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode)) << "the index is a file of its own";
    ASSERT_EQ(lstat(shared_.path("out.raw").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_TRUE(
        test::sameEvents(test::readRecordingEvents(raw_), test::readRecordingEvents(shared_.path("out.raw"))));

    // The index written is one the next open loads as it is.
    const std::vector<uint8_t> index = test::readFileBytes(index_);
    // A second open must load the index as written: no "re-initialize" log and the same bytes
    // afterwards.
    RawFileReader again(raw_);
    LogCapture capture;
    ASSERT_TRUE(again.open());
    EXPECT_FALSE(capture.contains("re-initialize")) << capture.text();
    EXPECT_EQ(test::readFileBytes(index_), index);
}

// The index path is a link, so writing the index fails and is logged, yet open still succeeds. The
// link stays in place, still pointing at the victim.
TEST_F(RawFileWritesTest, ALinkAtTheIndexPathIsNeitherFollowedNorReplaced) {
    plant("rec.vtlidx");
    RawFileReader reader(raw_);
    LogCapture capture;
    ASSERT_TRUE(reader.open()) << "the bookmarks stay in memory";
    EXPECT_TRUE(capture.contains("Failed to open index file for writing: " + index_)) << capture.text();
    uint64_t count = 0;
    reader.getEventCount(count);
    EXPECT_EQ(count, test::readRecordingEvents(raw_).size());
    expectVictimUntouched();
    EXPECT_TRUE(fs::is_symlink(index_));
    EXPECT_EQ(fs::read_symlink(index_), victim_);
}

// Eight readers open a recording that has no index, all at once. All must succeed, agree on the
// count and log no error, leaving only rec.raw and a valid rec.vtlidx.
TEST_F(RawFileWritesTest, EightThreadsOpeningOneNewRecordingAllSucceed) {
    constexpr int kThreads = 8;
    std::atomic<int> opened{0};
    std::atomic<int> ready{0};
    std::vector<uint64_t> counts(kThreads);
    LogCapture capture;
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                RawFileReader reader(raw_);
                // Started together, so that they build and write the index at once.
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                if (reader.open()) ++opened;
                // Each thread writes only counts[i], and does so even when open failed.
                reader.getEventCount(counts[i]);
            });
        }
        // All threads are joined before the shared capture and counts are checked.
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(opened.load(), kThreads);
    EXPECT_FALSE(capture.contains("Failed to write index file")) << capture.text();
    EXPECT_FALSE(capture.contains("ERR|")) << capture.text();
    for (uint64_t count : counts) EXPECT_EQ(count, counts[0]);
    EXPECT_EQ(namesInShared(), (std::vector<std::string>{"rec.raw", "rec.vtlidx"})) << "no staged file left";

    RawFileReader again(raw_);
    LogCapture reopen;
    ASSERT_TRUE(again.open());
    EXPECT_FALSE(reopen.contains("re-initialize")) << "a valid index: " << reopen.text();
}

// The drain is set up before the export and finished after it. What it received, saved as a file,
// must decode to the same events as the recording, and the FIFO must still be a FIFO.
TEST_F(RawFileWritesTest, ExportToAFifoWritesInPlace) {
    const std::string fifo = shared_.path("out.raw");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    test::FifoDrain drain(fifo);
    RawFileReader reader(raw_);
    ASSERT_TRUE(reader.open());
    uint64_t start = 0, end = 0;
    reader.getStartTime(start);
    reader.getEndTime(end);
    const bool exported = reader.exportEventsToRaw(start, end, fifo);
    const std::string received = drain.finish();
    ASSERT_TRUE(exported);
    struct stat status {};
    ASSERT_EQ(lstat(fifo.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the FIFO is still a FIFO";
    test::writeFileBytes(shared_.path("received.raw"), std::vector<uint8_t>(received.begin(), received.end()));
    EXPECT_TRUE(
        test::sameEvents(test::readRecordingEvents(raw_), test::readRecordingEvents(shared_.path("received.raw"))));
}

// A link to the victim, a dangling link and a directory at the output path each make the export
// fail with the open error. None is replaced or followed, and nothing is created where the
// dangling link leads.
TEST_F(RawFileWritesTest, ExportNeverReplacesWhatIsNotAPlainFile) {
    RawFileReader reader(raw_);
    ASSERT_TRUE(reader.open());
    uint64_t start = 0, end = 0;
    reader.getStartTime(start);
    reader.getEndTime(end);
    plant("link.raw");
    fs::create_symlink(private_.path("missing.raw"), shared_.path("dangling.raw"));
    fs::create_directory(shared_.path("folder.raw"));
    for (const char* name : {"link.raw", "dangling.raw", "folder.raw"}) {
        SCOPED_TRACE(name);
        LogCapture capture;
        EXPECT_FALSE(reader.exportEventsToRaw(start, end, shared_.path(name)));
        EXPECT_TRUE(capture.contains("Failed to open output file: " + shared_.path(name))) << capture.text();
    }
    expectVictimUntouched();
    EXPECT_TRUE(fs::is_symlink(shared_.path("link.raw")));
    EXPECT_TRUE(fs::is_symlink(shared_.path("dangling.raw")));
    EXPECT_FALSE(fs::exists(private_.path("missing.raw"))) << "nothing made where a link leads";
    EXPECT_TRUE(fs::is_directory(shared_.path("folder.raw")));
    EXPECT_EQ(namesInShared(),
              (std::vector<std::string>{"dangling.raw", "folder.raw", "link.raw", "rec.raw", "rec.vtlidx"}));
}

TEST_F(RawFileWritesTest, ExportToADeviceWritesThroughAndLeavesItADevice) {
    // A null device of the test's own, so that a fault cannot replace the
    // machine's /dev/null.
    const std::string device = shared_.path("null");
    // Making a device node needs privileges, so the test skips when mknod fails.
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "mknod needs root: " << strerror(errno);
    }
    // A probe open detects a mount that forbids devices, so the test skips instead of failing the
    // export.
    const int probe = open(device.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "devices cannot be opened here (nodev): " << strerror(errno);
    close(probe);
    fs::create_symlink(device, shared_.path("null-link.raw"));

    RawFileReader reader(raw_);
    ASSERT_TRUE(reader.open());
    uint64_t start = 0, end = 0;
    reader.getStartTime(start);
    reader.getEndTime(end);
    // Export straight to the device and through a link to it. Both must succeed, leave the device
    // and the link in place, and leave no staged file in the directory.
    for (const std::string& target : {device, shared_.path("null-link.raw")}) {
        SCOPED_TRACE(target);
        EXPECT_TRUE(reader.exportEventsToRaw(start, end, target));
    }
    EXPECT_TRUE(isCharacterDevice(device));
    EXPECT_TRUE(fs::is_symlink(shared_.path("null-link.raw")));
    EXPECT_EQ(namesInShared(), (std::vector<std::string>{"null", "null-link.raw", "rec.raw", "rec.vtlidx"}));
}

}  // namespace
}  // namespace vantrel
