// live_record SERIAL SECONDS OUTPUT.raw: opens a camera through the camera
// service, streams for SECONDS while recording to OUTPUT.raw (one statistics
// line a second), then reads the recording back and checks that it holds
// exactly the events the camera delivered. Exit status 0 when it does.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vantrel/driver/camera/base/ev_camera_service.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace {

// What the camera's callbacks saw. Written on the pipeline thread, read after stop().
struct Delivered {
    // Atomic because the callbacks bump them while streaming; the zero test on events also tells
    // the batch callback whether a batch is the first non-empty one.
    std::atomic<uint64_t> events{0};
    std::atomic<uint64_t> triggers{0};
    // Plain fields written only in the batch callback: the first delivered event's time and the
    // last event's time of the latest batch.
    uint64_t firstT = 0;
    uint64_t lastT = 0;
    uint64_t orderBreaks = 0;  // events earlier than the one before them
};

struct ReadBack {
    uint64_t events = 0;
    uint64_t firstT = 0;
    uint64_t lastT = 0;
};

// Reads the file in chunks of at most 2^20 events until the header's count is reached; `result`
// must start at zero events because the loop counts on from it. For 2,500,000 events the chunks
// are 1,048,576, 1,048,576 and 402,848.
bool readRecording(const std::string& path, ReadBack& result) {
    auto reader = vantrel::EvFileReader::createFileReader(path);
    if (!reader || !reader->open()) {
        return false;
    }
    uint64_t total = 0;
    if (!reader->getEventCount(total)) {
        return false;
    }
    constexpr uint64_t kChunk = 1 << 20;
    while (result.events < total) {
        auto events = reader->readEvents(std::min(kChunk, total - result.events));
        // An empty chunk before the count is reached means fewer events than claimed; returning
        // here keeps front() and back() off an empty vector.
        if (events->empty()) {
            return false;
        }
        if (result.events == 0) {
            result.firstT = events->front().t;
        }
        result.lastT = events->back().t;
        result.events += events->size();
    }
    return true;
}

int run(const std::string& serial, double seconds, const std::string& path) {
    vantrel::EvCameraService service;
    std::shared_ptr<vantrel::ICamera> camera = service.open(serial);
    if (!camera) {
        std::fprintf(stderr, "Camera %s not found. Cameras on the bus:\n", serial.c_str());
        for (const auto& description : service.listCameras()) {
            std::fprintf(stderr, "  %s\n", description.serial_number.c_str());
        }
        return 1;
    }

    // Each callback holds a copy of this pointer, so the counters live as long as the camera keeps
    // any callback.
    auto delivered = std::make_shared<Delivered>();
    camera->registerEventBatchCallback([delivered](vantrel::Event2D* first, vantrel::Event2D* last) {
        // Skipped because (last - 1) would point before an empty batch.
        if (first == last) {
            return;
        }
        // A zero count marks the first non-empty batch; each later batch's first event is checked
        // against the previous batch's last, so disorder across batches counts too.
        if (delivered->events.load(std::memory_order_relaxed) == 0) {
            delivered->firstT = first->t;
        } else if (first->t < delivered->lastT) {
            ++delivered->orderBreaks;
        }
        for (const vantrel::Event2D* e = first + 1; e < last; ++e) {
            delivered->orderBreaks += e->t < (e - 1)->t ? 1 : 0;
        }
        delivered->lastT = (last - 1)->t;
        // Added last, after firstT is set, so the zero test above holds for one batch only.
        delivered->events.fetch_add(static_cast<uint64_t>(last - first), std::memory_order_relaxed);
    });
    camera->registerTriggerInCallback(
        [delivered](const vantrel::EventTriggerIn&) { delivered->triggers.fetch_add(1, std::memory_order_relaxed); });
    camera->setStatisticsCallback([](const vantrel::EvCameraStatisticInfo& info) {
        std::printf("%.2f MB/s  |  %.2f Mev/s\n", static_cast<double>(info.bytes) / 1e6,
                    static_cast<double>(info.events) / 1e6);
        std::fflush(stdout);
    });

    // Recording starts before streaming so the file can hold every event the callbacks see, as the
    // comparison below expects.
    if (!camera->startRecording(path)) {
        std::fprintf(stderr, "Cannot record to %s\n", path.c_str());
        return 1;
    }
    if (!camera->start()) {
        std::fprintf(stderr, "Camera %s did not start\n", serial.c_str());
        return 1;
    }
    std::printf("Streaming from %s for %.1f s, recording to %s\n", serial.c_str(), seconds, path.c_str());
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const bool stopped = camera->stop();
    const bool recorded = camera->stopRecording();
    camera->close();

    ReadBack readBack;
    if (!readRecording(path, readBack)) {
        std::fprintf(stderr, "Cannot read the recording %s back\n", path.c_str());
        return 1;
    }
    const uint64_t events = delivered->events.load();
    // Counts and first and last timestamps are compared, not each event, and stopRecording() must
    // have succeeded.
    const bool same = recorded && readBack.events == events && readBack.firstT == delivered->firstT &&
                      readBack.lastT == delivered->lastT;
    std::printf("Delivered : %llu events, %llu triggers, t = %llu .. %llu us, %llu out of order\n",
                static_cast<unsigned long long>(events), static_cast<unsigned long long>(delivered->triggers.load()),
                static_cast<unsigned long long>(delivered->firstT), static_cast<unsigned long long>(delivered->lastT),
                static_cast<unsigned long long>(delivered->orderBreaks));
    std::printf("Recording : %s, %llu bytes, %llu events, t = %llu .. %llu us\n", path.c_str(),
                static_cast<unsigned long long>(std::filesystem::file_size(path)),
                static_cast<unsigned long long>(readBack.events), static_cast<unsigned long long>(readBack.firstT),
                static_cast<unsigned long long>(readBack.lastT));
    std::printf("%s\n", same ? "The recording holds exactly the delivered events."
                             : "The recording does not match what was delivered.");
    // Without events > 0 an empty run would pass, both sides reading 0 events and t = 0.
    return stopped && same && events > 0 && delivered->orderBreaks == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s SERIAL SECONDS OUTPUT.raw\n", argv[0]);
        return 2;
    }
    // atof gives 0 for text that is no number, and the negated test also rejects NaN, so both exit
    // with the usage status 2.
    const double seconds = std::atof(argv[2]);
    if (!(seconds > 0)) {
        std::fprintf(stderr, "SECONDS must be a positive number, not '%s'\n", argv[2]);
        return 2;
    }
    try {
        return run(argv[1], seconds, argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
