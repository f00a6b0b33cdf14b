// Random bytes, cut into random chunks, decode without reading outside the
// data (each chunk lives in a buffer of exactly its size), decoding the same
// words in whole-word chunks gives what decoding them at once gives, and
// every implementation of the word loop this processor runs gives exactly
// what the portable one gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hal/data_stream/evt3_decode_path.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace {

struct Outcome {
    std::vector<vantrel::Event2D> events;
    std::vector<size_t> batches;
    std::vector<vantrel::EventTriggerIn> triggers;
    std::vector<int> returned;
    vantrel::EVT3Decoder::EVT3DecoderStatus status{};
    uint16_t flags = 0;
    uint64_t lastTimestamp = 0;
    uint64_t firstTimestamp = 0;
};

// Chunk lengths drawn from the control bytes; `wholeWords` keeps them even.
std::vector<size_t> chunkSizes(size_t total, const uint8_t* control, size_t controlSize, bool wholeWords) {
    std::vector<size_t> sizes;
    size_t i = 0;
    for (size_t done = 0; done < total;) {
        size_t size = controlSize == 0 ? total : 1 + control[i++ % controlSize] % 64;
        if (wholeWords) size = (size + 1) & ~size_t{1};
        if (size > total - done) size = total - done;
        sizes.push_back(size);
        done += size;
    }
    return sizes;
}

Outcome decode(uint16_t width, uint16_t height, const uint8_t* data, const std::vector<size_t>& sizes,
               vantrel::evt3_detail::DecodePath path = vantrel::evt3_detail::DecodePath::Portable) {
    Outcome o;
    if (!vantrel::evt3_detail::chooseDecodePath(path)) std::abort();
    vantrel::EVT3Decoder decoder(width, height);
    vantrel::evt3_detail::resetDecodePath();
    vantrel::DecodeCounters counters;
    decoder.counters = &counters;
    decoder.eventCallback = [&](vantrel::Event2D* first, vantrel::Event2D* last) {
        if (last - first > vantrel::EVT3Decoder::kEventBufferSize) std::abort();
        o.events.insert(o.events.end(), first, last);
        o.batches.push_back(static_cast<size_t>(last - first));
    };
    decoder.triggerCallback = [&](const vantrel::EventTriggerIn& t) { o.triggers.push_back(t); };
    size_t offset = 0;
    for (size_t size : sizes) {
        std::vector<uint8_t> chunk(data + offset, data + offset + size);
        o.returned.push_back(decoder.decode(chunk));
        offset += size;
    }
    if (counters.events.load() != o.events.size()) std::abort();
    o.status = decoder.getDecodeStatus();
    o.flags = decoder.getStateFlags();
    o.lastTimestamp = decoder.getLastTimestamp();
    o.firstTimestamp = decoder.getFirstTimestamp();
    return o;
}

bool same(const Outcome& a, const Outcome& b) {
    if (a.events.size() != b.events.size() || a.triggers.size() != b.triggers.size()) return false;
    for (size_t i = 0; i < a.events.size(); ++i) {
        const auto &x = a.events[i], &y = b.events[i];
        if (x.t != y.t || x.x != y.x || x.y != y.y || x.p != y.p) return false;
    }
    for (size_t i = 0; i < a.triggers.size(); ++i) {
        const auto &x = a.triggers[i], &y = b.triggers[i];
        if (x.t != y.t || x.p != y.p || x.id != y.id) return false;
    }
    return a.status == b.status && a.lastTimestamp == b.lastTimestamp;
}

// Everything a caller can see, batches and per-call results included.
bool identical(const Outcome& a, const Outcome& b) {
    return same(a, b) && a.batches == b.batches && a.returned == b.returned && a.flags == b.flags &&
           a.firstTimestamp == b.firstTimestamp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        vantrel::Logger::Instance().setLogLevel(vantrel::LOG_ERROR);
        return true;
    }();
    (void)quiet;
    // The first bytes choose the geometry and the chunking; the rest is the stream.
    if (size < 4) return 0;
    const uint16_t width = data[0] % 2 == 0 ? 1280 : static_cast<uint16_t>(data[0] * 9);
    const uint16_t height = data[1] % 2 == 0 ? 720 : static_cast<uint16_t>(data[1] * 5);
    const size_t controlSize = data[2] % 16;
    if (size < 3 + controlSize) return 0;
    const uint8_t* control = data + 3;
    const uint8_t* stream = control + controlSize;
    const size_t streamSize = size - 3 - controlSize;

    // Any cut, odd ones included, must stay inside the data.
    decode(width, height, stream, chunkSizes(streamSize, control, controlSize, false));

    // Whole-word cuts decode exactly like the whole stream.
    const size_t words = streamSize & ~size_t{1};
    const Outcome whole = decode(width, height, stream, {words});
    const std::vector<size_t> cuts = chunkSizes(words, control, controlSize, true);
    const Outcome cut = decode(width, height, stream, cuts);
    if (!same(whole, cut)) std::abort();
    // Whole streams give the fast loops long runs of words; small chunks test
    // their hand-over to the word-by-word loop.
    for (vantrel::evt3_detail::DecodePath path : vantrel::evt3_detail::supportedDecodePaths()) {
        if (!identical(whole, decode(width, height, stream, {words}, path))) std::abort();
        if (!identical(cut, decode(width, height, stream, cuts, path))) std::abort();
    }

    vantrel::EVT3Decoder scanner(width, height);
    std::vector<uint8_t> copy(stream, stream + streamSize);
    scanner.decodeTimestamp(copy.data(), copy.data() + words);
    return 0;
}
