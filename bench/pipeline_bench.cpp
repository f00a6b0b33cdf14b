// Throughput of the data pipeline fed from memory with 1 MiB buffers of a
// realistic EVT 3.0 stream: decoding plus dispatch to one callback, and the
// same with the recording tap writing every buffer to a file.
//
// "MB/s" is wall-clock throughput; "MB/s per core" divides the bytes by the
// CPU time of the pipeline's processing thread alone, which is what decoding
// and dispatch cost one core whatever else the machine runs.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver/camera/base/raw_recorder.h"
#include "evt3_encoder/evt3_encoder.h"
#include "evt3_encoder/synthetic_scene.h"
#include "memory_source/memory_data_transfer.h"
#include "model_stream.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"
#include "vantrel/hal/pipeline/data_pipeline.h"

namespace {

using vantrel::DataPipeline;
using vantrel::Event2D;
using vantrel::EVT3Decoder;
using vantrel::RawRecorder;
using vantrel::emulator::MemoryDataTransfer;

constexpr std::size_t kBuffer = 1 << 20;
// The feeder keeps at most this much queued, so the queue bound never drops data.
constexpr std::size_t kFeedAhead = 16 * kBuffer;
// A buffer this small marks the end of a round: its raw callback runs once
// every buffer before it has been decoded and dispatched.
constexpr std::size_t kMarker = 2;
const uint8_t kMarkerWord[kMarker] = {0x00, 0x90};  // a word that decodes to nothing

// About 64 MiB of a busy realistic scene, encoded once.
const std::vector<uint8_t>& stream() {
    static const std::vector<uint8_t> bytes = [] {
        vantrel::emulator::SceneOptions options;
        options.kind = vantrel::emulator::SceneKind::RealisticMix;
        options.seed = 3;
        options.eventRate = 50e6;
        vantrel::emulator::SyntheticScene scene(options);
        vantrel::emulator::Evt3Encoder encoder;
        std::vector<Event2D> events;
        std::vector<vantrel::EventTriggerIn> triggers;
        for (uint64_t t = 0; encoder.bytes().size() < (64u << 20); t += 10000) {
            events.clear();
            triggers.clear();
            scene.generate(t, t + 10000, events, triggers);
            encoder.encode(events, triggers);
        }
        std::vector<uint8_t> out = encoder.takeBytes();
        out.resize(out.size() / kBuffer * kBuffer);
        // Each round plays the stream again from its start: the decoder's
        // warning about time going back would be the only output.
        vantrel::Logger::Instance().setLogLevel(vantrel::LOG_ERROR);
        return out;
    }();
    return bytes;
}

// The sensor model's stream (a real recording's word mix), whole buffers of it.
const std::vector<uint8_t>& modelStream() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out = vantrel::bench::busyDiscStream(32u << 20).bytes;
        out.resize(out.size() / kBuffer * kBuffer);
        vantrel::Logger::Instance().setLogLevel(vantrel::LOG_ERROR);
        return out;
    }();
    return bytes;
}

// CPU time of the calling thread, in seconds.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// A pipeline with an in-memory source and a null event consumer.
class Harness {
public:
    explicit Harness(RawRecorder* recorder = nullptr) {
        auto memory = std::make_unique<MemoryDataTransfer>(kBuffer, 32);
        source_ = memory.get();
        pipeline_.setSource(std::move(memory));
        pipeline_.setDecoder(std::make_unique<EVT3Decoder>(1280, 720));
        pipeline_.registerEventCallback([this](Event2D* first, Event2D* last) {
            events_.fetch_add(static_cast<uint64_t>(last - first), std::memory_order_relaxed);
        });
        pipeline_.registerRawBufferCallback([this, recorder](const std::vector<uint8_t>& buffer) {
            if (buffer.size() == kMarker) {
                // The processing thread's clock, read on that thread.
                markerCpuSeconds_.store(threadCpuSeconds());
                rounds_.fetch_add(1);
            } else if (recorder != nullptr) {
                recorder->enqueue(buffer.data(), buffer.size());
            }
        });
        pipeline_.start();
        // A first marker sets the processing thread's clock reading.
        round(std::vector<uint8_t>(), [] {});
        startCpuSeconds_ = markerCpuSeconds_.load();
    }
    ~Harness() { pipeline_.stop(); }

    // CPU time the processing thread spent since construction, up to the last round's end.
    double processingCpuSeconds() const { return markerCpuSeconds_.load() - startCpuSeconds_; }

    // Feeds the stream once, at `mbPerSecond` (0: as fast as the pipeline
    // takes it), and waits until all of it went through the pipeline; `watch`
    // runs between buffers.
    template <typename Watch>
    void round(const std::vector<uint8_t>& bytes, Watch&& watch, double mbPerSecond = 0) {
        const uint64_t target = rounds_.load() + 1;
        const auto begin = std::chrono::steady_clock::now();
        const std::chrono::duration<double> perBuffer(mbPerSecond > 0 ? kBuffer / (mbPerSecond * 1e6) : 0.0);
        for (std::size_t offset = 0; offset < bytes.size(); offset += kBuffer) {
            if (mbPerSecond > 0) {
                std::this_thread::sleep_until(
                    begin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                perBuffer * static_cast<double>(offset / kBuffer)));
            }
            while (pipeline_.getQueuedBytes() > kFeedAhead) {
                // Sleeps rather than spins: the pipeline and the recorder want the cores.
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            source_->feed(bytes.data() + offset, kBuffer);
            watch();
        }
        source_->feed(kMarkerWord, kMarker);
        while (rounds_.load() < target) {
            watch();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    uint64_t events() const { return events_.load(); }
    uint64_t dropped() const { return pipeline_.getDroppedBuffers(); }

private:
    DataPipeline pipeline_{"bench"};
    MemoryDataTransfer* source_ = nullptr;
    std::atomic<uint64_t> events_{0};
    std::atomic<uint64_t> rounds_{0};
    std::atomic<double> markerCpuSeconds_{0};
    double startCpuSeconds_ = 0;
};

void report(benchmark::State& state, uint64_t bytes, uint64_t events) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsRate);
    state.counters["Mev/s"] = benchmark::Counter(static_cast<double>(events) / 1e6, benchmark::Counter::kIsRate);
}

void reportPerCore(benchmark::State& state, uint64_t bytes, const Harness& harness) {
    const double seconds = harness.processingCpuSeconds();
    if (seconds > 0) {
        state.counters["MB/s per core"] = static_cast<double>(bytes) / 1e6 / seconds;
        state.counters["Mev/s per core"] = static_cast<double>(harness.events()) / 1e6 / seconds;
    }
}

// The decoder alone on the calling thread, for comparison: what the pipeline
// adds is the queue hand-off and the dispatch.
void BM_DecoderAlone(benchmark::State& state) {
    const auto& bytes = stream();
    EVT3Decoder decoder(1280, 720);
    uint64_t events = 0;
    decoder.eventCallback = [&](Event2D* first, Event2D* last) { events += static_cast<uint64_t>(last - first); };
    std::vector<uint8_t> buffer(kBuffer);
    uint64_t total = 0;
    for (auto _ : state) {
        for (std::size_t offset = 0; offset < bytes.size(); offset += kBuffer) {
            decoder.decode(const_cast<uint8_t*>(bytes.data() + offset), const_cast<uint8_t*>(bytes.data() + offset + kBuffer));
        }
        total += bytes.size();
    }
    report(state, total, events);
}
BENCHMARK(BM_DecoderAlone)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void pipelineDecodeAndDispatch(benchmark::State& state, const std::vector<uint8_t>& bytes) {
    Harness harness;
    uint64_t total = 0;
    for (auto _ : state) {
        harness.round(bytes, [] {});
        total += bytes.size();
    }
    report(state, total, harness.events());
    reportPerCore(state, total, harness);
    state.counters["dropped"] = static_cast<double>(harness.dropped());
}

void BM_PipelineDecodeAndDispatch(benchmark::State& state) {
    pipelineDecodeAndDispatch(state, stream());
}
BENCHMARK(BM_PipelineDecodeAndDispatch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipelineSensorModel(benchmark::State& state) {
    pipelineDecodeAndDispatch(state, modelStream());
}
BENCHMARK(BM_PipelineSensorModel)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each round records the whole stream to a new file; the time includes
// writing every byte and closing the file. The argument paces the source in
// MB/s (0: as fast as it goes): at a camera's pace the recording queue must
// stay at a few buffers.
void BM_PipelineWithRecording(benchmark::State& state) {
    const double pace = static_cast<double>(state.range(0));
    const auto& bytes = stream();
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vantrel_bench_" + std::to_string(::getpid()) + ".raw")).string();
    RawRecorder recorder;
    Harness harness(&recorder);
    uint64_t total = 0;
    std::size_t maxQueued = 0;
    bool complete = true;
    for (auto _ : state) {
        recorder.start(path, "% end\n");
        harness.round(bytes, [&] { maxQueued = std::max(maxQueued, recorder.queuedBytes()); }, pace);
        complete = recorder.stop() && complete;
        total += bytes.size();
    }
    std::filesystem::remove(path);
    report(state, total, harness.events());
    reportPerCore(state, total, harness);
    state.counters["dropped"] = static_cast<double>(harness.dropped());
    state.counters["max recording queue MiB"] = static_cast<double>(maxQueued) / kBuffer;
    state.counters["complete"] = complete ? 1 : 0;
}
BENCHMARK(BM_PipelineWithRecording)->Arg(0)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
