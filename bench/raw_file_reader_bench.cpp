// RAW file playback: building and loading the bookmark index, seeking, and
// sequential reading against the bare decoder, over a generated recording.
//
// VANTREL_BENCH_RAW_MB sets the recording's size (default 1024); the file is
// kept in the temporary directory and reused while it has that size. A second
// recording holds the sensor model's stream (a real recording's word mix),
// VANTREL_BENCH_MODEL_MB in size (default 64).

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "evt3_encoder/synthetic_scene.h"
#include "model_stream.h"
#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kStartUs = 1000000;

uint64_t targetBytes() {
    const char* megabytes = std::getenv("VANTREL_BENCH_RAW_MB");
    return (megabytes ? std::strtoull(megabytes, nullptr, 10) : 1024) << 20;
}

// The recording, made once: a realistic scene, one second at a time.
const std::string& recording() {
    static const std::string path = [] {
        const uint64_t target = targetBytes();
        const std::string file = (std::filesystem::temp_directory_path() /
                                  ("vantrel_bench_" + std::to_string(target >> 20) + "MB.raw"))
                                     .string();
        std::error_code error;
        if (std::filesystem::exists(file, error) && std::filesystem::file_size(file, error) >= target) return file;
        emulator::SceneOptions options;
        options.kind = emulator::SceneKind::RealisticMix;
        options.eventRate = 20e6;
        options.triggerPeriodUs = 1000;
        emulator::SyntheticScene scene(options);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        EvFileInfo info;
        info.startTimestamp = kStartUs;
        info.serialNumber = "BENCH";
        out << generateEvFileHeader(info);
        for (uint64_t t = kStartUs; static_cast<uint64_t>(out.tellp()) < target; t += 100000) {
            emulator::writeSyntheticRawBody(out, scene, t, t + 100000);
        }
        return file;
    }();
    return path;
}

uint64_t fileBytes() { return std::filesystem::file_size(recording()); }

// The sensor model's recording, made once.
const std::string& modelRecording() {
    static const std::string path = [] {
        const char* megabytes = std::getenv("VANTREL_BENCH_MODEL_MB");
        const uint64_t target = (megabytes ? std::strtoull(megabytes, nullptr, 10) : 64) << 20;
        const std::string file = (std::filesystem::temp_directory_path() /
                                  ("vantrel_bench_model_" + std::to_string(target >> 20) + "MB.raw"))
                                     .string();
        std::error_code error;
        if (std::filesystem::exists(file, error) && std::filesystem::file_size(file, error) >= target) return file;
        const auto& stream = vantrel::bench::busyDiscStream(target);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        EvFileInfo info;
        info.serialNumber = "BENCH";
        out << generateEvFileHeader(info);
        out.write(reinterpret_cast<const char*>(stream.bytes.data()), static_cast<std::streamsize>(stream.bytes.size()));
        return file;
    }();
    return path;
}

void quietLogs() { Logger::Instance().setLogLevel(LOG_ERROR); }

void BM_BuildIndex(benchmark::State& state) {
    quietLogs();
    recording();
    for (auto _ : state) {
        std::filesystem::remove(RawFileReader::indexPathFor(recording()));
        RawFileReader reader(recording());
        if (!reader.open()) state.SkipWithError("open failed");
    }
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(fileBytes()) / 1e6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_OpenWithIndex(benchmark::State& state) {
    quietLogs();
    {
        RawFileReader reader(recording());
        reader.open();
    }
    for (auto _ : state) {
        RawFileReader reader(recording());
        if (!reader.open()) state.SkipWithError("open failed");
    }
}
BENCHMARK(BM_OpenWithIndex)->Unit(benchmark::kMillisecond)->Iterations(10);

// Each seek timed on its own; the median and 90th percentile are reported.
template <typename Seek>
void timeSeeks(benchmark::State& state, Seek seek) {
    std::vector<double> samples;
    for (auto _ : state) {
        const auto begin = Clock::now();
        seek();
        const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        state.SetIterationTime(seconds);
        samples.push_back(seconds * 1e3);
    }
    std::sort(samples.begin(), samples.end());
    state.counters["median_ms"] = samples[samples.size() / 2];
    state.counters["p90_ms"] = samples[samples.size() * 9 / 10];
}

void BM_SeekToTimestamp(benchmark::State& state) {
    quietLogs();
    RawFileReader reader(recording());
    reader.open();
    uint64_t start = 0;
    uint64_t end = 0;
    reader.getStartTime(start);
    reader.getEndTime(end);
    std::mt19937_64 random(1);
    std::uniform_int_distribution<uint64_t> anyTime(start, end);
    timeSeeks(state, [&] { benchmark::DoNotOptimize(reader.seekToTimestamp(anyTime(random))); });
}
BENCHMARK(BM_SeekToTimestamp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);

void BM_SeekToEventIndex(benchmark::State& state) {
    quietLogs();
    RawFileReader reader(recording());
    reader.open();
    uint64_t count = 0;
    reader.getEventCount(count);
    std::mt19937_64 random(2);
    std::uniform_int_distribution<uint64_t> anyIndex(0, count);
    timeSeeks(state, [&] { benchmark::DoNotOptimize(reader.seekToEventIndex(anyIndex(random))); });
}
BENCHMARK(BM_SeekToEventIndex)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Reading the whole recording in 10 ms slices, all of it on this thread;
// cpu_ms is the process's CPU time per pass.
void readByTimeInterval(benchmark::State& state, const std::string& path) {
    quietLogs();
    uint64_t events = 0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RawFileReader reader(path);
        reader.open();
        state.ResumeTiming();
        const double cpuBefore = processCpuSeconds();
        while (!reader.isEndReached()) events += reader.readEventsByTimeInterval(10000)->size();
        cpuSeconds += processCpuSeconds() - cpuBefore;
    }
    state.counters["Mev/s"] = benchmark::Counter(static_cast<double>(events) / 1e6, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(std::filesystem::file_size(path)) * state.iterations() / 1e6, benchmark::Counter::kIsRate);
    state.counters["cpu_ms"] = cpuSeconds * 1e3 / static_cast<double>(state.iterations());
}

void BM_ReadByTimeInterval(benchmark::State& state) {
    readByTimeInterval(state, recording());
}
BENCHMARK(BM_ReadByTimeInterval)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ReadSensorModelByTimeInterval(benchmark::State& state) {
    readByTimeInterval(state, modelRecording());
}
BENCHMARK(BM_ReadSensorModelByTimeInterval)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reading the file's bytes in the reader's chunks without decoding them: the
// cost of getting the body out of the page cache, which sequential reading
// pays on top of decoding.
void BM_ReadFileBytes(benchmark::State& state) {
    recording();
    std::vector<char> chunk(RawFileReader::kReadChunkBytes);
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::ifstream in(recording(), std::ios::binary);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
            benchmark::DoNotOptimize(chunk.data());
            bytes += static_cast<uint64_t>(in.gcount());
        }
    }
    if (bytes != fileBytes() * state.iterations()) state.SkipWithError("short read");
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReadFileBytes)->Unit(benchmark::kMillisecond)->Iterations(2);

// The decoder alone over the same body in 128 KiB chunks already in memory,
// with a callback that takes nothing (range 0: the speed the reader is held
// to) or that keeps the events in a reused vector, as any consumer of them
// must (range 1).
void BM_DecodeBodyInMemory(benchmark::State& state) {
    const bool keepEvents = state.range(0) != 0;
    std::vector<Event2D> kept;
    std::ifstream in(recording(), std::ios::binary);
    std::vector<uint8_t> body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t headerEnd = std::string_view(reinterpret_cast<const char*>(body.data()), 4096).find("% end\n") + 6;
    // The body alone, in storage aligned for 16-bit words.
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(headerEnd));
    uint64_t events = 0;
    for (auto _ : state) {
        EVT3Decoder decoder(1280, 720);
        uint64_t seed = kStartUs;
        decoder.setLastTimestamp(seed);
        if (keepEvents) {
            decoder.eventCallback = [&kept](Event2D* first, Event2D* last) {
                if (kept.size() > 200000) kept.clear();
                kept.insert(kept.end(), first, last);
            };
        } else {
            decoder.eventCallback = [](Event2D*, Event2D*) {};
        }
        for (size_t offset = 0; offset < body.size(); offset += RawFileReader::kReadChunkBytes) {
            const size_t end = std::min(body.size(), offset + RawFileReader::kReadChunkBytes) & ~size_t{1};
            events += static_cast<uint64_t>(decoder.decode(body.data() + offset, body.data() + end));
        }
    }
    state.counters["Mev/s"] = benchmark::Counter(static_cast<double>(events) / 1e6, benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(body.size()) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeBodyInMemory)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
