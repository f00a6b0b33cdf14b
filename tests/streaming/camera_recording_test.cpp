/*
 * Checks that camera recordings are a RAW header followed by exactly the bytes the device sent,
 * and that they read back as the events delivered. The cases cover full runs, recordings started
 * mid-stream, full disks and failing writes, pipeline drops caused by slow callbacks, and the
 * firmware upgrade of a running camera. Each test drives the virtual camera through CameraFixture
 * and compares a file's body with bytes made again by the deterministic scene source or encoded
 * locally. Callbacks held on a Gate stall the processing thread so that queues can be overfilled
 * on purpose.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera_fixture.h"
#include "evt3_encoder/evt3_encoder.h"
#include "support/encoded_scene.h"
#include "support/file_size_limit.h"
#include "support/fx3_image_builder.h"
#include "support/log_capture.h"
#include "support/read_file.h"
#include "support/recorded_events.h"
#include "support/small_disk.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using test::CameraFixture;
using test::FileSizeLimit;
using test::Gate;
using test::LogCapture;
using test::readFile;
using test::sameSequence;
using test::SmallDisk;
using test::waitUntil;

// Splits a RAW file into its header (up to and with the "% end" line) and body.
void splitRaw(const std::string& file, std::string& header, std::string& body) {
    // Only the first "% end\n" counts. The header keeps that line and the body starts right after
    // it. If the line is missing, the ASSERT returns early and both outputs stay as they were.
    const std::string endLine = "% end\n";
    const std::size_t end = file.find(endLine);
    ASSERT_NE(end, std::string::npos);
    header = file.substr(0, end + endLine.size());
    body = file.substr(end + endLine.size());
}

class CameraRecordingTest : public CameraFixture {
protected:
    void SetUp() override {
        // One scratch directory per process, so concurrent test processes do not collide.
        dir_ = fs::temp_directory_path() / ("vantrel_camera_recording_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    // The camera closes first, so that no recording is still writing into the directory.
    void TearDown() override {
        CameraFixture::TearDown();
        fs::remove_all(dir_);
    }

    // The bytes the device's scene source sent during one run that began at
    // slice `firstSlice`: the source is deterministic, so it can say them again.
    std::string resend(const emulator::SceneOptions& options, std::size_t firstSlice) const {
        // The device's slice log records the time span each piece of the stream covered. A fresh
        // source, restarted at slice firstSlice's begin and run over every later slice in order,
        // appends the same bytes again.
        const auto slices = device_->streamSlices();
        emulator::SceneSource source(options);
        source.restart(slices.at(firstSlice).beginUs);
        std::vector<uint8_t> bytes;
        for (std::size_t i = firstSlice; i < slices.size(); ++i) {
            source.produce(slices[i].beginUs, slices[i].endUs, 0, bytes, nullptr, nullptr);
        }
        return std::string(bytes.begin(), bytes.end());
    }

    // Every event of a recording, read back from the start.
    static std::vector<Event2D> readAll(const fs::path& path) { return test::readRecordedEvents(path.string()); }

    // Words that decode to nothing, in a transfer of their own.
    void queueFiller(std::size_t bytes) {
        // Even bytes stay zero and odd bytes take the high byte 0x90.
        std::vector<uint8_t> filler(bytes);
        for (std::size_t i = 1; i < bytes; i += 2) {
            filler[i] = 0x90;  // type 0x9: stored only
        }
        device_->queueData(emulator::kDataEndpoint, std::move(filler));
    }

    fs::path dir_;
};

// The events a fresh decoder delivers for `bytes`.
std::vector<Event2D> decodeAlone(std::vector<uint8_t> bytes) {
    // A decoder with no earlier state, so the result shows what these bytes give on their own. The
    // mid-stream test uses it to show that a tail is mistimed without its head.
    EVT3Decoder decoder(1280, 720);
    std::vector<Event2D> events;
    decoder.eventCallback = [&](Event2D* first, Event2D* last) { events.insert(events.end(), first, last); };
    decoder.decode(bytes);
    return events;
}

TEST_F(CameraRecordingTest, ARecordingIsTheHeaderThenTheStreamAndReadsBackAsDelivered) {
    openCamera();
    auto delivered = test::collect(*camera_);
    const fs::path path = dir_ / "live.raw";
    LogCapture log;
    ASSERT_TRUE(camera_->startRecording(path.string()));
    // A second start while recording is already running returns true and only logs. The first
    // recording goes on, and second.raw is never created.
    EXPECT_TRUE(camera_->startRecording((dir_ / "second.raw").string()));
    EXPECT_TRUE(log.contains("Recording already started."));

    const auto options = scene(1e6, 0);
    ASSERT_TRUE(camera_->start());
    ASSERT_TRUE(stream(options, 300000));
    ASSERT_TRUE(drain(*delivered));
    ASSERT_TRUE(camera_->stop());
    EXPECT_TRUE(camera_->stopRecording());
    EXPECT_FALSE(fs::exists(dir_ / "second.raw"));
    // Everything queued was written; nothing was dropped.
    EXPECT_EQ(eventCamera_->getRecordingQueuedBytes(), 0u);
    EXPECT_EQ(eventCamera_->getRecordingDroppedBytes(), 0u);

    std::string header;
    std::string body;
    splitRaw(readFile(path), header, body);
    // The header names the camera's serial, the event format and the start time.
    EXPECT_NE(header.find("% serial_number VTL-E2E-000001"), std::string::npos) << header;
    EXPECT_NE(header.find("% evt 3.0\n"), std::string::npos) << header;
    EXPECT_NE(header.find("% start_timestamp 0\n"), std::string::npos) << header;
    // The body must equal the whole stream byte for byte, made again from slice 0.
    const std::string sent = resend(options, 0);
    ASSERT_EQ(body.size(), sent.size());
    EXPECT_TRUE(body == sent);

    auto reader = EvFileReader::createFileReader(path.string());
    ASSERT_TRUE(reader);
    ASSERT_TRUE(reader->open());
    std::vector<Event2D> readBack;
    // Reads up to 1 << 20 events per call. An empty read also ends the loop, so a reader that
    // never reports its end cannot spin forever.
    while (!reader->isEndReached()) {
        auto events = reader->readEvents(1 << 20);
        if (events->empty()) {
            break;
        }
        readBack.insert(readBack.end(), events->begin(), events->end());
    }
    EXPECT_TRUE(sameSequence(delivered->events, readBack));
}

TEST_F(CameraRecordingTest, RecordingAStoppedCameraGivesTheHeaderOnlyAndBadPathsAreReported) {
    openCamera();
    const fs::path path = dir_ / "idle.raw";
    // Started and stopped without streaming, so the file holds only a header.
    ASSERT_TRUE(camera_->startRecording(path.string()));
    EXPECT_TRUE(camera_->stopRecording());
    std::string header;
    std::string body;
    splitRaw(readFile(path), header, body);
    EXPECT_TRUE(body.empty());
    EXPECT_TRUE(camera_->stopRecording());  // nothing to stop

    LogCapture log;
    const fs::path missing = dir_ / "no" / "such" / "dir.raw";
    // A path whose directories do not exist fails, and the log names the path.
    EXPECT_FALSE(camera_->startRecording(missing.string()));
    EXPECT_TRUE(log.contains("Failed to open output file: " + missing.string()));
}

TEST_F(CameraRecordingTest, AFailedDiskWriteIsReportedByStopRecording) {
    openCamera();
    auto delivered = test::collect(*camera_);
    LogCapture log;
    {
        // The size limit holds only inside this block, so the recording after it can write again.
        FileSizeLimit limit(512 * 1024);
        ASSERT_TRUE(camera_->startRecording((dir_ / "full.raw").string()));
        ASSERT_TRUE(camera_->start());
        // Far more than the file may hold.
        ASSERT_TRUE(stream(scene(2e6), 600000));
        ASSERT_TRUE(drain(*delivered));
        ASSERT_TRUE(camera_->stop());
        // stopRecording reports the failed write as false.
        EXPECT_FALSE(camera_->stopRecording());
    }
    // The failure is logged once for the recording, not once per failed write.
    EXPECT_EQ(log.countLines("Failed to write recording file"), 1);
    // The camera records again once the disk has room.
    ASSERT_TRUE(camera_->startRecording((dir_ / "after.raw").string()));
    EXPECT_TRUE(camera_->stopRecording());
}

TEST_F(CameraRecordingTest, AFullDiskLeavesWholeBuffersThatReadBackWhileStreamingGoesOn) {
    openCamera();
    auto delivered = test::collect(*camera_);
    // 2 << 20 bytes, that is 2 MiB for the header and body together.
    constexpr std::size_t kDiskBytes = 2 << 20;
    SmallDisk disk(kDiskBytes);
    ASSERT_TRUE(disk.ready());
    const fs::path path = disk.path() / "full.raw";
    LogCapture log;
    ASSERT_TRUE(camera_->startRecording(path.string()));
    ASSERT_TRUE(camera_->start());
    // About 5 MB of stream, far more than the disk holds.
    const auto options = scene(2e6, 0);
    ASSERT_TRUE(stream(options, 2000000));
    ASSERT_TRUE(drain(*delivered));
    ASSERT_TRUE(log.contains("Failed to write recording file")) << "the disk never filled";
    // Streaming goes on with the disk full.
    const uint64_t beforeMore = delivered->eventCount.load();
    // Streams until 200000 more events than were produced so far, all of them after the disk
    // filled.
    ASSERT_TRUE(stream(options, producedEvents() + 200000));
    ASSERT_TRUE(drain(*delivered));
    EXPECT_GT(delivered->eventCount.load(), beforeMore);
    EXPECT_TRUE(eventCamera_->isStreaming());
    ASSERT_TRUE(camera_->stop());
    EXPECT_FALSE(camera_->stopRecording());
    // Still only one log line after more streaming. The message says which kind of small disk was
    // used, tmpfs or a file size limit.
    EXPECT_EQ(log.countLines("Failed to write recording file"), 1) << (disk.mounted() ? "tmpfs" : "file size limit");

    // The file is the header and a run of whole transfer buffers from the start of the stream.
    std::string header;
    std::string body;
    splitRaw(readFile(path), header, body);
    EXPECT_LE(header.size() + body.size(), kDiskBytes);
    ASSERT_GT(body.size(), 0u);
    const std::string sent = resend(options, 0);
    ASSERT_LT(body.size(), sent.size());
    // The body is a prefix of the sent stream: nothing is skipped or reordered.
    EXPECT_TRUE(body == sent.substr(0, body.size()));
    std::vector<uint64_t> bufferEnds;
    // Collects the end offsets of the device's successful 1 MiB transfers. The body must end
    // exactly at one of them, so the file never holds part of a transfer buffer.
    for (const auto& record : device_->dataTransfers()) {
        if (record.requested == 1048576 && record.status == 0) bufferEnds.push_back(record.endByte);
    }
    EXPECT_NE(std::find(bufferEnds.begin(), bufferEnds.end(), body.size()), bufferEnds.end())
        << body.size() << " bytes do not end a buffer";
    // It reads back as the first events delivered.
    const std::vector<Event2D> readBack = readAll(path);
    ASSERT_GT(readBack.size(), 0u);
    // Strictly fewer events than were delivered, since the disk ran out partway.
    ASSERT_LT(readBack.size(), delivered->events.size());
    const std::vector<Event2D> prefix(delivered->events.begin(),
                                      delivered->events.begin() + static_cast<std::ptrdiff_t>(readBack.size()));
    EXPECT_TRUE(sameSequence(prefix, readBack));
}

TEST_F(CameraRecordingTest, FirmwareUpgradeOfARunningCameraStopsUpgradesAndCloses) {
    openCamera("stratox1", "VTL-FIRMWARE-01");
    auto delivered = test::collect(*camera_);
    ASSERT_TRUE(camera_->start());
    play();
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() > 0; }));

    // A 70000-byte image, a little more than one 64 KiB sector.
    const std::vector<uint8_t> image = test::fx3Image(70000);
    const fs::path path = dir_ / "firmware.img";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());

    LogCapture log;
    // Progress arrives on the calling thread, stage by stage, ending each stage complete.
    std::vector<std::string> stages;
    std::vector<std::pair<unsigned, unsigned>> lastOfStage;
    const auto caller = std::this_thread::get_id();
    bool onCaller = true;
    ASSERT_TRUE(eventCamera_->firmwareUpgrade(path.string(), [&](const std::string& stage, unsigned done, unsigned total) {
        // Stays true only if every progress call came on the test thread.
        onCaller &= std::this_thread::get_id() == caller;
        if (stages.empty() || stages.back() != stage) {
            stages.push_back(stage);
            lastOfStage.emplace_back();
        }
        lastOfStage.back() = {done, total};
    }));
    EXPECT_TRUE(onCaller);
    EXPECT_EQ(stages, (std::vector<std::string>{"erase", "write", "verify"}));
    ASSERT_EQ(lastOfStage.size(), 3u);
    EXPECT_EQ(lastOfStage[0], (std::pair<unsigned, unsigned>{2u, 2u})) << "70000 bytes span two 64 KiB sectors";
    EXPECT_EQ(lastOfStage[1], (std::pair<unsigned, unsigned>{70000u, 70000u}));
    EXPECT_EQ(lastOfStage[2], (std::pair<unsigned, unsigned>{70000u, 70000u}));
    EXPECT_TRUE(log.contains("Firmware upgrade succeeded. Re-open the camera after USB re-enumeration."));
    // After success the camera is closed: neither inited nor running. The flash holds the image
    // and the device was reset once.
    EXPECT_FALSE(eventCamera_->isInited());
    EXPECT_FALSE(eventCamera_->isRunning());
    EXPECT_EQ(device_->flashContents(0, image.size()), image);
    EXPECT_EQ(device_->resets(), 1u);

    // The device comes back and is opened again as a new camera.
    ASSERT_TRUE(testbed_.waitForAppearances(device_, 2));
    pause();
    auto reopened = service_.open("VTL-FIRMWARE-01");
    ASSERT_TRUE(reopened);
    EXPECT_NE(reopened, camera_);
    EXPECT_TRUE(reopened->close());

    // A camera without a USB transport cannot be upgraded.
    CameraDescription description;
    description.vendor_id = 0x04B4;
    description.product_id = 0x00F5;
    EXPECT_FALSE(service_.createCameraDevice(description)->firmwareUpgrade(path.string()));
}

TEST_F(CameraRecordingTest, ARecordingStartedWhileStreamingKeepsEveryEventsTimestamp) {
    openCamera();
    auto delivered = test::collect(*camera_);

    // A stream cut between two transfers inside a vector group, well after
    // its last time-high word: on its own, the second part is mistimed.
    const test::EncodedScene sent = test::encodeScene(scene(2e6), 0, 400000);
    const std::vector<uint8_t>& bytes = sent.bytes;
    const std::vector<Event2D>& events = sent.events;
    // cut is a word index near a quarter of the stream, so head and tail split at byte 2 * cut.
    const std::size_t cut = test::wordInsideAVectorGroup(bytes, bytes.size() / 4);
    const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(2 * cut));
    const std::vector<uint8_t> tail(bytes.begin() + static_cast<std::ptrdiff_t>(2 * cut), bytes.end());
    // The events a decoder gives for the head alone. Every event after them is what the recording
    // must hold.
    const std::size_t headEvents = decodeAlone(head).size();
    const std::vector<Event2D> recorded(events.begin() + static_cast<std::ptrdiff_t>(headEvents), events.end());
    // The tail alone decodes to other events. A recording that starts at the tail therefore has to
    // carry over the state the head left.
    ASSERT_FALSE(sameSequence(recorded, decodeAlone(tail))) << "the second part must need the first";

    ASSERT_TRUE(camera_->start());
    device_->queueData(emulator::kDataEndpoint, head);
    // Waiting until every head event is delivered means the head was fully processed before
    // recording starts, so the recording begins exactly at the tail.
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() == headEvents; }));
    const fs::path path = dir_ / "mid_stream.raw";
    ASSERT_TRUE(camera_->startRecording(path.string()));
    device_->queueData(emulator::kDataEndpoint, tail);
    ASSERT_TRUE(waitUntil([&] { return delivered->eventCount.load() == events.size(); }));
    ASSERT_TRUE(camera_->stop());
    EXPECT_TRUE(camera_->stopRecording());
    ASSERT_TRUE(sameSequence(events, delivered->events));
    // The file must read back as the timestamps of the whole stream's tail, not as the tail
    // decoded alone.
    EXPECT_TRUE(sameSequence(recorded, readAll(path)));
}

TEST_F(CameraRecordingTest, DataDroppedForSlowCallbacksMakesTheRecordingIncomplete) {
    openCamera();
    Gate stuck;
    // The callback blocks on the gate, so later transfers queue up behind the first batch.
    camera_->registerEventBatchCallback([&](Event2D*, Event2D*) { stuck.wait(); });
    // A 256 KiB bound against 40 × 32 KiB = 1.25 MiB of filler.
    eventCamera_->setPipelineQueueLimit(256 * 1024);
    const fs::path path = dir_ / "slow.raw";
    ASSERT_TRUE(camera_->startRecording(path.string()));
    ASSERT_TRUE(camera_->start());

    // One transfer with events holds the callback; what follows overflows the queue.
    emulator::Evt3Encoder encoder;
    // Two events, enough for the first transfer to reach the batch callback.
    encoder.encode({Event2D{10, 1, 2, 1}, Event2D{20, 3, 4, 0}});
    device_->queueData(emulator::kDataEndpoint, encoder.takeBytes());
    ASSERT_TRUE(stuck.waitArrivals(1));
    LogCapture log;
    for (int i = 0; i < 40; ++i) {
        queueFiller(32 * 1024);
    }
    // Checks the drop count through the ICamera interface.
    const ICamera& camera = *camera_;
    ASSERT_TRUE(waitUntil([&] { return device_->pendingData(emulator::kDataEndpoint) == 0; }));
    ASSERT_TRUE(waitUntil([&] { return camera.getPipelineDroppedBuffers() > 0; }));
    stuck.open();
    ASSERT_TRUE(camera_->stop());
    // Pipeline drops leave gaps in what was recorded. stopRecording returns false, and a log line
    // says the recording is missing data.
    EXPECT_FALSE(camera_->stopRecording());
    EXPECT_TRUE(log.contains("Recording is missing"));

    // A recording without losses afterwards is complete again.
    ASSERT_TRUE(camera_->startRecording((dir_ / "after.raw").string()));
    EXPECT_TRUE(camera_->stopRecording());
}

TEST_F(CameraRecordingTest, ShortTransfersFillTheQueueOnlyWithTheirData) {
    openCamera();
    Gate stuck;
    std::atomic<int> batches{0};
    // Counts a batch only once the gate lets it through.
    camera_->registerEventBatchCallback([&](Event2D*, Event2D*) {
        stuck.wait();
        ++batches;
    });
    // A bound of 4 << 20 bytes, that is 4 MiB.
    constexpr std::size_t kBound = 4 << 20;
    eventCamera_->setPipelineQueueLimit(kBound);
    const fs::path path = dir_ / "short.raw";
    ASSERT_TRUE(camera_->startRecording(path.string()));
    ASSERT_TRUE(camera_->start());
    emulator::Evt3Encoder encoder;
    encoder.encode({Event2D{10, 1, 2, 1}});
    device_->queueData(emulator::kDataEndpoint, encoder.takeBytes());
    ASSERT_TRUE(stuck.waitArrivals(1));

    // Three quarters of the bound in transfers of 16 KiB: once each counted as
    // a whole 1 MiB transfer buffer, now as what it holds.
    LogCapture log;
    constexpr std::size_t kTransfer = 16 * 1024;
    // 3 × 4 MiB / 4 / 16 KiB = 192 transfers, 3 MiB in all. That is past half the bound (2 MiB)
    // and short of the bound, so one warning and no drops.
    constexpr int kTransfers = 3 * kBound / 4 / kTransfer;
    for (int i = 0; i < kTransfers; ++i) {
        queueFiller(kTransfer);
    }
    ASSERT_TRUE(waitUntil([&] { return device_->pendingData(emulator::kDataEndpoint) == 0; }));
    // A last event tells when the camera has worked through everything.
    encoder.encode({Event2D{20, 3, 4, 0}});
    device_->queueData(emulator::kDataEndpoint, encoder.takeBytes());
    stuck.open();
    // Two batches: the first held one and the one from the last event. Fillers make none.
    ASSERT_TRUE(waitUntil([&] { return batches.load() == 2; }));
    ASSERT_TRUE(camera_->stop());
    EXPECT_TRUE(camera_->stopRecording());
    EXPECT_EQ(camera_->getPipelineDroppedBuffers(), 0u);
    EXPECT_EQ(log.countLines("queue is past half its bound"), 1);
    std::string header;
    std::string body;
    splitRaw(readFile(path), header, body);
    // The recording's body equals the bytes the fixture counts as sent to the pipeline, so no
    // filler was lost or doubled.
    EXPECT_EQ(body.size(), bytesSentToPipeline());
}

}  // namespace
}  // namespace vantrel
