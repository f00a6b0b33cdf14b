// Random bytes, cut into random chunks, decode without reading outside the
// data (each chunk lives in a buffer of exactly its size), and decoding the
// same words in whole-word chunks gives what decoding them at once gives.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace {

struct Outcome {
    std::vector<vantrel::Event2D> events;
    std::vector<vantrel::EventTriggerIn> triggers;
    vantrel::EVT3Decoder::EVT3DecoderStatus status{};
    uint64_t lastTimestamp = 0;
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

Outcome decode(uint16_t width, uint16_t height, const uint8_t* data, const std::vector<size_t>& sizes) {
    Outcome o;
    vantrel::EVT3Decoder decoder(width, height);
    vantrel::DecodeCounters counters;
    decoder.counters = &counters;
    decoder.eventCallback = [&](vantrel::Event2D* first, vantrel::Event2D* last) {
        if (last - first > vantrel::EVT3Decoder::kEventBufferSize) std::abort();
        o.events.insert(o.events.end(), first, last);
    };
    decoder.triggerCallback = [&](const vantrel::EventTriggerIn& t) { o.triggers.push_back(t); };
    size_t offset = 0;
    for (size_t size : sizes) {
        std::vector<uint8_t> chunk(data + offset, data + offset + size);
        decoder.decode(chunk);
        offset += size;
    }
    if (counters.events.load() != o.events.size()) std::abort();
    o.status = decoder.getDecodeStatus();
    o.lastTimestamp = decoder.getLastTimestamp();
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
    const Outcome cut = decode(width, height, stream, chunkSizes(words, control, controlSize, true));
    if (!same(whole, cut)) std::abort();

    vantrel::EVT3Decoder scanner(width, height);
    std::vector<uint8_t> copy(stream, stream + streamSize);
    scanner.decodeTimestamp(copy.data(), copy.data() + words);
    return 0;
}
