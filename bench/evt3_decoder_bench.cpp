// Decoder throughput on three synthetic streams, fed in 1 MiB buffers as the
// USB source delivers them, with a consumer that only counts (the library
// alone is measured). Reports Mev/s, input MB/s and the time one 1 MiB buffer
// takes, per CPU second of one core.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "evt3_encoder/synthetic_scene.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace {

using vantrel::Event2D;
using vantrel::EventTriggerIn;
using namespace vantrel::emulator;

constexpr size_t kBufferBytes = 1 << 20;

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

void decodeStream(benchmark::State& state, const EncodedStream& stream) {
    vantrel::EVT3Decoder decoder(1280, 720);
    uint64_t delivered = 0;
    decoder.eventCallback = [&delivered](Event2D* first, Event2D* last) {
        benchmark::DoNotOptimize(first);
        delivered += static_cast<uint64_t>(last - first);
    };
    std::vector<uint8_t> bytes = stream.bytes;
    for (auto _ : state) {
        decoder.reset();
        for (size_t offset = 0; offset < bytes.size(); offset += kBufferBytes) {
            const size_t size = std::min(kBufferBytes, bytes.size() - offset);
            decoder.decode(bytes.data() + offset, bytes.data() + offset + size);
        }
    }
    if (delivered != stream.events * state.iterations()) state.SkipWithError("decoded event count differs");
    const double iterations = static_cast<double>(state.iterations());
    state.counters["Mev/s"] =
        benchmark::Counter(static_cast<double>(stream.events) * iterations / 1e6, benchmark::Counter::kIsRate);
    state.counters["MB/s"] =
        benchmark::Counter(static_cast<double>(bytes.size()) * iterations / 1e6, benchmark::Counter::kIsRate);
    // Latency of one buffer as the USB source delivers it.
    const double buffers = static_cast<double>((bytes.size() + kBufferBytes - 1) / kBufferBytes);
    state.counters["per MiB"] =
        benchmark::Counter(buffers * iterations, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bytes/ev"] = static_cast<double>(bytes.size()) / static_cast<double>(stream.events);
    state.counters["vector share"] = static_cast<double>(stream.vectorEvents) / static_cast<double>(stream.events);
}

void BM_DecodeDenseVectors(benchmark::State& state) {
    decodeStream(state, denseStream());
}
void BM_DecodeSparseSingles(benchmark::State& state) {
    decodeStream(state, sparseStream());
}
void BM_DecodeRealisticMix(benchmark::State& state) {
    decodeStream(state, realisticStream());
}

BENCHMARK(BM_DecodeDenseVectors)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeSparseSingles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeRealisticMix)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
