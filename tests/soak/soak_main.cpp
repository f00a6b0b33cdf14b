// vantrel_soak: streams and records from cameras for a long time in cycles of
// start, stream, stop, checking after each cycle that every recording holds
// exactly the events its callbacks delivered, and that the process's resident
// memory, open files and threads stay flat. Meant to run under
// vantrel_virtual_camera with random USB faults (scripts/soak.sh does).
//
//   vantrel_soak --seconds N --dir DIR [--cycle-seconds S] SERIAL...
//
// Prints one line per cycle and a summary; writes DIR/soak-samples.csv (one
// sample of the process per second). Exit status 0 when every recording was
// complete and equal to what was delivered and memory, files and threads
// stayed flat.

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/camera/base/health_monitor.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/driver/camera/base/ev_camera_service.h"
#include "vantrel/driver/camera/base/event_camera.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// An order-sensitive digest of events: equal digests mean (almost surely)
// the same events in the same order.
struct EventDigest {
    uint64_t count = 0;
    uint64_t hash = 1469598103934665603ull;

    void add(const Event2D* first, const Event2D* last) {
        for (const Event2D* e = first; e != last; ++e) {
            mix(e->t);
            mix(static_cast<uint64_t>(e->x) | static_cast<uint64_t>(e->y) << 16 | static_cast<uint64_t>(e->p) << 32);
        }
        count += static_cast<uint64_t>(last - first);
    }
    void mix(uint64_t value) {
        hash = (hash ^ value) * 1099511628211ull;
    }
    bool operator==(const EventDigest& other) const { return count == other.count && hash == other.hash; }
};

// One camera under soak. The digest and order counts are written by the
// camera's pipeline thread while it streams and read after stop().
struct SoakedCamera {
    std::string serial;
    std::shared_ptr<ICamera> camera;
    EventCamera* events = nullptr;
    EventDigest delivered;
    uint64_t lastTime = 0;
    // Events earlier than the one before, this run: each fails the soak.
    uint64_t disorder = 0;
    struct {
        uint64_t index = 0;   // of the first such event in the run
        uint64_t before = 0;  // the timestamp before it, and its own
        uint64_t t = 0;
    } firstDisorder;
    std::mutex healthMutex;
    EvCameraHealthInfo health;  // summed records

    uint64_t totalEvents = 0;
    uint64_t totalBytes = 0;
    uint64_t mismatches = 0;
    uint64_t incomplete = 0;  // recordings stopRecording called incomplete
    uint64_t runsEndedByThemselves = 0;
    uint64_t disorderedRuns = 0;  // runs with events out of order
    uint64_t disorderAfterStall = 0;  // of those, runs that began after a stall
    bool lastRunEnded = false;
};

// One sample of the process. What must stay flat is its anonymous resident
// memory (the heap and thread stacks: the file-backed part is code and data
// paged in from the libraries, which the kernel may drop at any time) beyond
// what the library's pools keep by design: they keep the buffers their queues
// once needed, up to the queues' bounds, so memory follows the highest
// backlog seen so far. `heldKiB` is that high-water mark, `ownKiB` what
// anonymous memory holds beyond it.
struct Sample {
    double seconds = 0;
    uint64_t rssKiB = 0;
    uint64_t heldKiB = 0;
    uint64_t ownKiB = 0;
    uint64_t heapKiB = 0;  // what the process's allocations hold (malloc's count)
    uint64_t files = 0;
    uint64_t threads = 0;
};

uint64_t statusField(const std::string& name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, name.size(), name) == 0 && line.size() > name.size() && line[name.size()] == ':') {
            return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
        }
    }
    return 0;
}

uint64_t openFiles() {
    uint64_t count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(dir);
    }
    return count > 0 ? count - 1 : 0;  // the directory being read
}

Sample sampleNow(Clock::time_point begun, uint64_t heldKiB) {
    Sample sample;
    sample.seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    sample.rssKiB = statusField("VmRSS");
    sample.heldKiB = heldKiB;
    const uint64_t anonymousKiB = statusField("RssAnon");
    sample.ownKiB = anonymousKiB > heldKiB ? anonymousKiB - heldKiB : 0;
    const struct mallinfo2 heap = ::mallinfo2();
    sample.heapKiB = (heap.uordblks + heap.hblkhd) / 1024;
    sample.files = openFiles();
    sample.threads = statusField("Threads");
    return sample;
}

// Flat: after the warm-up, the later half of the samples never goes above
// the highest of the earlier half by more than `slack`. A leak, however slow,
// shows as a later half that keeps rising past the earlier one.
struct Flatness {
    bool flat = true;
    uint64_t earlierMax = 0;
    uint64_t laterMax = 0;
};

Flatness flatness(const std::vector<Sample>& samples, size_t warmup, uint64_t Sample::*field, uint64_t slack) {
    Flatness result;
    if (samples.size() < warmup + 4) return result;
    const size_t middle = warmup + (samples.size() - warmup) / 2;
    for (size_t i = warmup; i < samples.size(); ++i) {
        uint64_t& max = i < middle ? result.earlierMax : result.laterMax;
        max = std::max(max, samples[i].*field);
    }
    result.flat = result.laterMax <= result.earlierMax + slack;
    return result;
}

// Least-squares slope of resident memory beyond the queues, in KiB per minute, after the warm-up.
double rssSlopePerMinute(const std::vector<Sample>& samples, size_t warmup) {
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = warmup; i < samples.size(); ++i) {
        const double x = samples[i].seconds / 60.0;
        const double y = static_cast<double>(samples[i].ownKiB);
        n += 1;
        sx += x;
        sy += y;
        sxx += x * x;
        sxy += x * y;
    }
    const double denominator = n * sxx - sx * sx;
    return n < 2 || denominator == 0 ? 0 : (n * sxy - sx * sy) / denominator;
}

EventDigest readRecording(const std::string& path) {
    EventDigest digest;
    auto reader = EvFileReader::createFileReader(path);
    if (!reader || !reader->open()) {
        digest.count = ~uint64_t{0};
        return digest;
    }
    while (!reader->isEndReached()) {
        auto events = reader->readEvents(1 << 16);
        if (!events || events->empty()) break;
        digest.add(events->data(), events->data() + events->size());
    }
    return digest;
}

constexpr size_t kMemoryJudgedSamples = 300;

struct Options {
    double seconds = 60;
    double cycleSeconds = 5;
    std::string dir;
    std::vector<std::string> serials;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr, "vantrel_soak: %s\nusage: vantrel_soak --seconds N --dir DIR [--cycle-seconds S] SERIAL...\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage((arg + " needs a value").c_str());
            return argv[++i];
        };
        if (arg == "--seconds") {
            options.seconds = std::atof(value().c_str());
        } else if (arg == "--cycle-seconds") {
            options.cycleSeconds = std::atof(value().c_str());
        } else if (arg == "--dir") {
            options.dir = value();
        } else if (!arg.empty() && arg[0] == '-') {
            usage(("unknown option " + arg).c_str());
        } else {
            options.serials.push_back(arg);
        }
    }
    if (options.dir.empty() || options.serials.empty() || !(options.seconds > 0) || !(options.cycleSeconds > 0)) {
        usage("needs --seconds, --dir and at least one serial");
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    Logger::Instance().setLogLevel(LOG_ERROR);
    // Blocks of a megabyte and more (USB buffers, queued copies) are always
    // mapped on their own and go back to the system when freed, instead of
    // malloc raising its threshold and keeping them: resident memory then
    // tracks what the process holds.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    fs::create_directories(options.dir);

    EvCameraService service;
    std::vector<std::unique_ptr<SoakedCamera>> cameras;
    for (const std::string& serial : options.serials) {
        auto soaked = std::make_unique<SoakedCamera>();
        soaked->serial = serial;
        soaked->camera = service.open(serial);
        if (!soaked->camera) {
            std::fprintf(stderr, "vantrel_soak: cannot open camera %s\n", serial.c_str());
            return 1;
        }
        soaked->events = dynamic_cast<EventCamera*>(soaked->camera.get());
        SoakedCamera* self = soaked.get();
        soaked->camera->registerEventBatchCallback([self](Event2D* first, Event2D* last) {
            self->delivered.add(first, last);
            for (const Event2D* e = first; e != last; ++e) {
                if (e->t < self->lastTime && self->disorder++ == 0) {
                    self->firstDisorder = {self->delivered.count - static_cast<uint64_t>(last - e), self->lastTime,
                                           e->t};
                }
                self->lastTime = e->t;
            }
        });
        soaked->camera->setHealthCallback([self](const EvCameraHealthInfo& info) {
            std::lock_guard<std::mutex> lock(self->healthMutex);
            self->health = healthSum(self->health, info);
        });
        cameras.push_back(std::move(soaked));
    }

    const Clock::time_point begun = Clock::now();
    const Clock::time_point deadline = begun + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(options.seconds));
    std::vector<Sample> samples;
    Clock::time_point nextSample = begun;
    uint64_t heldKiB = 0;  // the most the queues have held at once so far
    auto sampleWhileWaiting = [&](Clock::time_point until) {
        while (Clock::now() < until) {
            if (Clock::now() >= nextSample) {
                uint64_t queued = 0;
                for (auto& soaked : cameras) {
                    queued += soaked->events->getPipelineQueuedBytes() + soaked->events->getRecordingQueuedBytes();
                }
                heldKiB = std::max(heldKiB, queued / 1024);
                samples.push_back(sampleNow(begun, heldKiB));
                nextSample += std::chrono::seconds(1);
            }
            std::this_thread::sleep_until(std::min(until, nextSample));
        }
    };

    unsigned cycle = 0;
    while (Clock::now() < deadline) {
        ++cycle;
        std::vector<std::string> paths;
        for (auto& soaked : cameras) {
            soaked->delivered = EventDigest{};
            soaked->lastTime = 0;
            soaked->disorder = 0;
            const std::string path =
                options.dir + "/" + soaked->serial + "-" + std::to_string(cycle) + ".raw";
            paths.push_back(path);
            if (!soaked->camera->startRecording(path) || !soaked->camera->start()) {
                std::fprintf(stderr, "vantrel_soak: %s did not start in cycle %u\n", soaked->serial.c_str(), cycle);
                return 1;
            }
        }
        // Tools are used while streaming: a register read a second, through any control faults.
        const Clock::time_point cycleEnd = std::min(deadline, Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                                             std::chrono::duration<double>(
                                                                                 options.cycleSeconds)));
        while (Clock::now() < cycleEnd) {
            for (auto& soaked : cameras) {
                if (auto erc = soaked->camera->getTool(EVENT_RATE_CONTROL)) {
                    bool enabled = false;
                    erc->getParam("enable", enabled);
                }
            }
            sampleWhileWaiting(std::min(cycleEnd, Clock::now() + std::chrono::seconds(1)));
        }
        for (size_t i = 0; i < cameras.size(); ++i) {
            SoakedCamera& soaked = *cameras[i];
            const bool endedByItself = !soaked.events->isStreaming();
            soaked.camera->stop();
            const bool complete = soaked.camera->stopRecording();
            const EventDigest recorded = readRecording(paths[i]);
            const bool same = recorded == soaked.delivered;
            soaked.totalEvents += soaked.delivered.count;
            soaked.totalBytes += fs::exists(paths[i]) ? fs::file_size(paths[i]) : 0;
            soaked.mismatches += !same;
            soaked.incomplete += !complete;
            soaked.runsEndedByThemselves += endedByItself;
            if (soaked.disorder > 0) {
                ++soaked.disorderedRuns;
                soaked.disorderAfterStall += soaked.lastRunEnded;
            }
            std::string disorder;
            if (soaked.disorder > 0) {
                disorder = ", " + std::to_string(soaked.disorder) + " events out of order, the first at event " +
                           std::to_string(soaked.firstDisorder.index) + " (" +
                           std::to_string(soaked.firstDisorder.t) + " us after " +
                           std::to_string(soaked.firstDisorder.before) + " us)";
            }
            std::printf("cycle %u %s: %" PRIu64 " events delivered, recording %s%s%s%s\n", cycle,
                        soaked.serial.c_str(), soaked.delivered.count, same ? "equal" : "DIFFERENT",
                        complete ? "" : ", incomplete", endedByItself ? ", stream ended by itself" : "",
                        disorder.c_str());
            soaked.lastRunEnded = endedByItself;
            std::error_code ignored;
            fs::remove(paths[i], ignored);
            fs::remove(paths[i] + ".vtlidx", ignored);
            fs::remove(fs::path(paths[i]).replace_extension(".vtlidx"), ignored);
        }
        std::fflush(stdout);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - begun).count();
    for (auto& soaked : cameras) soaked->camera->close();

    {
        std::ofstream csv(options.dir + "/soak-samples.csv");
        csv << "seconds,rss_kib,queue_high_water_kib,anonymous_beyond_queues_kib,heap_in_use_kib,open_files,threads\n";
        for (const Sample& s : samples) {
            csv << s.seconds << ',' << s.rssKiB << ',' << s.heldKiB << ',' << s.ownKiB << ',' << s.heapKiB << ','
                << s.files << ',' << s.threads << '\n';
        }
    }

    // The first fifth (at least 10 s) warms up: pools, queues and the allocator reach their working size.
    const size_t warmup = std::max<size_t>(10, samples.size() / 5);
    // Memory may wander by what the allocator keeps: 8 MiB or 5 %, whichever is more.
    uint64_t rssSlack = 8192;
    for (size_t i = warmup; i < samples.size(); ++i) rssSlack = std::max(rssSlack, samples[i].ownKiB / 20);
    const Flatness rss = flatness(samples, warmup, &Sample::ownKiB, rssSlack);
    const Flatness files = flatness(samples, warmup, &Sample::files, 0);
    const Flatness threads = flatness(samples, warmup, &Sample::threads, 0);

    // Five minutes of samples after the warm-up, at least, before a trend in
    // memory counts: over a minute, arenas and pools still settling look alike.
    const bool memoryJudged = samples.size() >= warmup + kMemoryJudgedSamples;
    bool ok = (rss.flat || !memoryJudged) && files.flat && threads.flat;
    std::printf("\nsoak: %.0f s, %u cycles, %zu cameras, %zu samples (warm-up %zu)\n", elapsed, cycle, cameras.size(),
                samples.size(), warmup);
    for (auto& soaked : cameras) {
        std::lock_guard<std::mutex> lock(soaked->healthMutex);
        const EvCameraHealthInfo& h = soaked->health;
        std::printf("%s: %" PRIu64 " events (%.2f Mev/s), %.1f MB recorded (%.1f MB/s), %" PRIu64
                    " recordings different, %" PRIu64 " incomplete, %" PRIu64 " runs ended by a fault, %" PRIu64
                    " runs out of order (%" PRIu64 " right after a fault ended the run before)\n",
                    soaked->serial.c_str(), soaked->totalEvents, soaked->totalEvents / elapsed * 1e-6,
                    soaked->totalBytes * 1e-6, soaked->totalBytes / elapsed * 1e-6, soaked->mismatches,
                    soaked->incomplete, soaked->runsEndedByThemselves, soaked->disorderedRuns,
                    soaked->disorderAfterStall);
        std::printf("  health: usb transfers %" PRIu64 " (empty %" PRIu64 "), time-outs %" PRIu64 ", errors %" PRIu64
                    ", control errors %" PRIu64 ", slow %" PRIu64 ", pipeline drops %" PRIu64
                    ", recording drops %" PRIu64 " B, time backwards %" PRIu64 ", jumps %" PRIu64
                    ", unusable words %" PRIu64 "\n",
                    h.usb_transfers, h.usb_empty_transfers, h.usb_timeouts, h.usb_transfer_errors, h.control_errors,
                    h.control_slow, h.pipeline_dropped_buffers, h.recording_dropped_bytes, h.time_backwards,
                    h.time_jumps, h.unusable_words);
        ok = ok && soaked->mismatches == 0 && soaked->incomplete == 0 && soaked->disorderedRuns == 0;
    }
    const Sample& last = samples.empty() ? Sample{} : samples.back();
    std::printf("anonymous memory beyond the queues' high-water mark: highest %" PRIu64
                " KiB in the earlier half, %" PRIu64 " KiB in the later half (slope %.0f KiB/min) %s; at the end "
                "%" PRIu64 " KiB resident, the queues' high-water mark %" PRIu64 " KiB\n",
                rss.earlierMax, rss.laterMax, rssSlopePerMinute(samples, warmup),
                !memoryJudged ? "(too short a run to judge)" : rss.flat ? "flat" : "GROWING",
                last.rssKiB, last.heldKiB);
    std::printf("open files: %" PRIu64 " then %" PRIu64 " %s; threads: %" PRIu64 " then %" PRIu64 " %s\n",
                files.earlierMax, files.laterMax, files.flat ? "flat" : "GROWING", threads.earlierMax,
                threads.laterMax, threads.flat ? "flat" : "GROWING");
    std::printf("soak %s\n", ok ? "passed" : "FAILED");
    return ok ? 0 : 1;
}
