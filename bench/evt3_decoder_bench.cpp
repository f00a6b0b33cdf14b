// Decoder throughput, fed in 1 MiB buffers as the USB source delivers them,
// with a consumer that only counts (the library alone is measured). Reports
// Mev/s, input MB/s and the time one 1 MiB buffer takes, per CPU second of
// one core.
//
// The sensor model's stream (a busy rotating disc with a real recording's
// word mix) is decoded by each path this processor runs and by the baseline:
// a plain decoder with one switch per word appending to a reused vector, as
// fast as the fastest open decoders. BM_SensorModelAgainstBaseline times both
// on the same stream in turn, buffer by buffer, and reports their ratio.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "baseline_evt3_decoder.h"
#include "evt3_encoder/evt3_encoder.h"
#include "evt3_encoder/synthetic_scene.h"
#include "hal/data_stream/evt3_decode_path.h"
#include "model_stream.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace {

using vantrel::Event2D;
using vantrel::EventTriggerIn;
using namespace vantrel::emulator;
namespace paths = vantrel::evt3_detail;

constexpr size_t kBufferBytes = 1 << 20;
constexpr size_t kModelStreamBytes = 32 << 20;

struct EncodedStream {
    std::vector<uint8_t> bytes;
    uint64_t events = 0;
    uint64_t vectorEvents = 0;
};

EncodedStream encodeScene(const SceneOptions& options, uint64_t durationUs) {
    const SyntheticScene scene(options);
    Evt3Encoder encoder;
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    for (uint64_t t = 0; t < durationUs; t += 10000) {
        events.clear();
        triggers.clear();
        scene.generate(t, t + 10000, events, triggers);
        encoder.encode(events, triggers);
    }
    return EncodedStream{encoder.takeBytes(), encoder.eventCount(), encoder.vectorEventCount()};
}

// A vertical bar sweeping the sensor: nearly every event comes from a vector group.
const EncodedStream& denseStream() {
    static const EncodedStream s = encodeScene(SceneOptions{SceneKind::MovingEdge, 1, 1280, 720, 100e6, 0}, 200000);
    return s;
}

// Isolated pixels: one x word each, with its row and time words.
const EncodedStream& sparseStream() {
    static const EncodedStream s = encodeScene(SceneOptions{SceneKind::Noise, 2, 1280, 720, 20e6, 0}, 500000);
    return s;
}

// Short row bursts of moving contours, about a tenth of the events in vector
// groups and a tenth isolated, about 2.8 bytes per event.
const EncodedStream& realisticStream() {
    static const EncodedStream s = encodeScene(SceneOptions{SceneKind::RealisticMix, 3, 1280, 720, 20e6, 0}, 500000);
    return s;
}

const EncodedStream& modelStream() {
    static const EncodedStream s = [] {
        const auto& model = vantrel::bench::busyDiscStream(kModelStreamBytes);
        return EncodedStream{model.bytes, model.events, model.vectorEvents};
    }();
    return s;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void setRates(benchmark::State& state, const EncodedStream& stream) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["Mev/s"] =
        benchmark::Counter(static_cast<double>(stream.events) * iterations / 1e6, benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(stream.bytes.size()) * iterations / 1e6, benchmark::Counter::kIsRate);
    // Latency of one buffer as the USB source delivers it.
    const double buffers = static_cast<double>((stream.bytes.size() + kBufferBytes - 1) / kBufferBytes);
    state.counters["per MiB"] =
        benchmark::Counter(buffers * iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes/ev"] = static_cast<double>(stream.bytes.size()) / static_cast<double>(stream.events);
    state.counters["vector share"] = static_cast<double>(stream.vectorEvents) / static_cast<double>(stream.events);
}

// A decoder on the given path that counts what it delivers.
struct CountingDecoder {
    explicit CountingDecoder(paths::DecodePath path) : choice(path), decoder(1280, 720) {
        paths::resetDecodePath();
        decoder.eventCallback = [this](Event2D* first, Event2D* last) {
            benchmark::DoNotOptimize(first);
            delivered += static_cast<uint64_t>(last - first);
        };
    }
    void decodeAll(std::vector<uint8_t>& bytes) {
        decoder.reset();
        for (size_t offset = 0; offset < bytes.size(); offset += kBufferBytes) {
            const size_t size = std::min(kBufferBytes, bytes.size() - offset);
            decoder.decode(bytes.data() + offset, bytes.data() + offset + size);
        }
    }
    // Chooses the path for the decoder constructed next.
    struct Choice {
        explicit Choice(paths::DecodePath path) { paths::chooseDecodePath(path); }
    } choice;
    vantrel::EVT3Decoder decoder;
    uint64_t delivered = 0;
};

void decodeStream(benchmark::State& state, const EncodedStream& stream, paths::DecodePath path) {
    CountingDecoder counting(path);
    std::vector<uint8_t> bytes = stream.bytes;
    for (auto _ : state) counting.decodeAll(bytes);
    if (counting.delivered != stream.events * state.iterations()) state.SkipWithError("decoded event count differs");
    setRates(state, stream);
}

uint64_t baselineDecodeAll(vantrel::bench::BaselineEvt3Decoder& baseline, const std::vector<uint8_t>& bytes) {
    uint64_t events = 0;
    for (size_t offset = 0; offset < bytes.size(); offset += kBufferBytes) {
        const size_t size = std::min(kBufferBytes, bytes.size() - offset);
        baseline.decode(bytes.data() + offset, bytes.data() + offset + size);
        benchmark::DoNotOptimize(baseline.events().data());
        events += baseline.events().size();
    }
    return events;
}

void BM_DecodeDenseVectors(benchmark::State& state) {
    decodeStream(state, denseStream(), paths::bestDecodePath());
}
void BM_DecodeSparseSingles(benchmark::State& state) {
    decodeStream(state, sparseStream(), paths::bestDecodePath());
}
void BM_DecodeRealisticMix(benchmark::State& state) {
    decodeStream(state, realisticStream(), paths::bestDecodePath());
}
void BM_DecodeSensorModel(benchmark::State& state, paths::DecodePath path) {
    decodeStream(state, modelStream(), path);
}

void BM_BaselineSensorModel(benchmark::State& state) {
    const EncodedStream& stream = modelStream();
    vantrel::bench::BaselineEvt3Decoder baseline(1280, 720);
    uint64_t events = 0;
    for (auto _ : state) events = baselineDecodeAll(baseline, stream.bytes);
    if (events != stream.events) state.SkipWithError("baseline event count differs");
    setRates(state, stream);
}

// Both decoders on the same stream, one after the other in every iteration,
// each timed in CPU time of this thread. The ratio is the median of the
// iterations' ratios: it holds whatever else the machine runs meanwhile,
// which slows both alike.
void BM_SensorModelAgainstBaseline(benchmark::State& state) {
    const EncodedStream& stream = modelStream();
    CountingDecoder counting(paths::bestDecodePath());
    vantrel::bench::BaselineEvt3Decoder baseline(1280, 720);
    std::vector<uint8_t> bytes = stream.bytes;
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        counting.decodeAll(bytes);
        const double middle = threadCpuSeconds();
        baselineDecodeAll(baseline, bytes);
        const double finish = threadCpuSeconds();
        ours.push_back(middle - start);
        theirs.push_back(finish - middle);
        ratios.push_back((finish - middle) / (middle - start));
    }
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double megabytes = static_cast<double>(bytes.size()) / 1e6;
    state.counters["MB/s"] = megabytes / median(ours);
    state.counters["Mev/s"] = static_cast<double>(stream.events) / 1e6 / median(ours);
    state.counters["baseline MB/s"] = megabytes / median(theirs);
    state.counters["ratio"] = median(ratios);
    state.SetLabel(paths::decodePathName(paths::bestDecodePath()));
}

BENCHMARK(BM_DecodeDenseVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSparseSingles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRealisticMix)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BaselineSensorModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SensorModelAgainstBaseline)->Unit(benchmark::kMillisecond);

// One benchmark per path this processor runs, named after it.
const bool kPathBenchmarks = [] {
    for (paths::DecodePath path : paths::supportedDecodePaths()) {
        benchmark::RegisterBenchmark((std::string("BM_DecodeSensorModel/") + paths::decodePathName(path)).c_str(),
                                     BM_DecodeSensorModel, path)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
