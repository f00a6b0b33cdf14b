// A recording whose process is killed (SIGKILL) while it writes: the file
// holds a prefix of the stream, opens, and reads every event of that prefix;
// the index an earlier open left for a shorter file, or one cut while being
// written, is rebuilt.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "driver/camera/base/raw_recorder.h"
#include "driver/file_reader/raw_fixture.h"
#include "support/log_capture.h"
#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {
namespace {

using test::LogCapture;
using test::TempDir;

constexpr uint64_t kStart = 2000000;

// Records `stream` in buffers of uneven sizes (odd ones too, so records are
// cut), telling the parent through `report` after each buffer the recorder
// has taken off its queue. Never returns: the parent kills it.
[[noreturn]] void recordUntilKilled(const std::string& path, const std::string& header,
                                    const std::vector<uint8_t>& stream, int report) {
    RawRecorder recorder;
    if (!recorder.start(path, header)) _exit(3);
    size_t at = 0;
    for (size_t n = 0; at < stream.size(); ++n) {
        const size_t size = std::min(stream.size() - at, 997 + (n * 7919) % 20011);
        recorder.enqueue(stream.data() + at, size);
        at += size;
        while (recorder.queuedBytes() > 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const char one = 1;
        if (::write(report, &one, 1) != 1) _exit(4);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // The whole stream is written: wait to be killed.
    for (;;) ::pause();
}

TEST(CrashConsistencyTest, RecordingKilledMidWriteReadsEveryEventItHolds) {
    TempDir dir;
    emulator::SceneOptions scene;
    scene.kind = emulator::SceneKind::RealisticMix;
    scene.eventRate = 4e5;
    scene.triggerPeriodUs = 5000;
    const auto fixture = test::sceneFixture("killed", scene, kStart, kStart + 3000000, kStart);
    const std::string path = dir.path("killed.raw");
    const std::string indexPath = RawFileReader::indexPathFor(path);
    EvFileInfo info = fixture.info;
    const std::string header = generateEvFileHeader(info);

    for (size_t killAfter : {40u, 150u}) {
        SCOPED_TRACE(killAfter);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(pipeEnds[0]);
            recordUntilKilled(path, header, fixture.body, pipeEnds[1]);
        }
        ::close(pipeEnds[1]);
        size_t written = 0;
        char one = 0;
        while (written < killAfter && ::read(pipeEnds[0], &one, 1) == 1) {
            ++written;
            // Half way, a reader opens the growing file and leaves its index.
            if (written == killAfter / 2) {
                RawFileReader early(path);
                EXPECT_TRUE(early.open());
            }
        }
        ASSERT_EQ(written, killAfter) << "the recorder stopped early";
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(pipeEnds[0]);
        ASSERT_TRUE(WIFSIGNALED(status));

        // The file is the header and a prefix of the stream.
        const auto bytes = test::readFileBytes(path);
        ASSERT_GE(bytes.size(), header.size());
        ASSERT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));
        const std::vector<uint8_t> body(bytes.begin() + static_cast<std::ptrdiff_t>(header.size()), bytes.end());
        ASSERT_LE(body.size(), fixture.body.size());
        ASSERT_TRUE(std::equal(body.begin(), body.end(), fixture.body.begin())) << "not a prefix of the stream";
        ASSERT_GT(body.size(), 0u);
        const auto expected = test::decodeBody(body, fixture.info.startTimestamp);

        // The index of the shorter file is stale; one cut while being written
        // is damaged. Both are rebuilt, and the events are those of the prefix.
        const auto staleIndex = test::readFileBytes(indexPath);
        ASSERT_FALSE(staleIndex.empty());
        const std::vector<std::vector<uint8_t>> indexes = {
            staleIndex, std::vector<uint8_t>(staleIndex.begin(), staleIndex.begin() + staleIndex.size() / 2)};
        for (const auto& index : indexes) {
            test::writeFileBytes(indexPath, index);
            LogCapture capture;
            const auto events = test::readRecordingEvents(path);
            EXPECT_TRUE(capture.contains("Bookmark file check failed, re-initialize bookmarks.")) << capture.text();
            EXPECT_TRUE(test::sameEvents(expected.events, events));
            RawFileReader reader(path);
            ASSERT_TRUE(reader.open());
            uint64_t count = 0;
            reader.getEventCount(count);
            EXPECT_EQ(count, expected.events.size());
        }
        // Everything before the last whole buffer's end is there: the stream's
        // events up to the cut, in order.
        const auto full = test::decodeBody(fixture.body, fixture.info.startTimestamp);
        ASSERT_LE(expected.events.size(), full.events.size());
        EXPECT_TRUE(test::sameEvents(
            std::vector<Event2D>(full.events.begin(), full.events.begin() + static_cast<std::ptrdiff_t>(
                                                                                 expected.events.size())),
            expected.events));
        std::filesystem::remove(indexPath);
    }
}

}  // namespace
}  // namespace vantrel
