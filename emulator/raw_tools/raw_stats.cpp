// vantrel_raw_stats <file.raw>: decodes a RAW recording on one core and prints
// what it holds (events, triggers, time span, event rate) and how fast it
// decoded.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"
#include "vantrel/hal/data_stream/decoder_factory.h"

namespace {

// Buffers of the size the USB source hands to the decoder.
constexpr size_t kChunkBytes = 1 << 20;

// CPU time of this thread: on a shared machine wall time would also count the
// time other processes ran.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Running totals filled by the decoder callbacks. firstT comes from the first batch only, and
// lastT from the final event of the latest batch.
struct Tally {
    uint64_t events = 0;
    uint64_t triggers = 0;
    uint64_t firstT = 0;
    uint64_t lastT = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file.raw>\n", argv[0]);
        return 1;
    }
    std::ifstream file(argv[1], std::ios::binary);
    vantrel::EvFileInfo info;
    bool headerRead = false;
    try {
        // An unopened file short-circuits to false. An exception from the header reader is printed
        // and then also reported as an unreadable header.
        headerRead = file && vantrel::RawFileReader::readFileHeader(file, info);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    if (!headerRead) {
        std::fprintf(stderr, "Cannot read the RAW header of %s\n", argv[1]);
        return 1;
    }
    // Reads from where the header reader left the stream to its end, so `body` holds only the
    // event data.
    const std::vector<uint8_t> body{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

    auto decoder =
        vantrel::DecoderFactory::createUniqueDecoder(vantrel::RawEventStreamFormat("EVT3;height=720;width=1280"));
    uint64_t start = info.startTimestamp;
    decoder->setLastTimestamp(start);
    Tally tally;
    // Each batch is the range [first, last). Its final event's timestamp replaces lastT every
    // time.
    decoder->eventCallback = [&tally](vantrel::Event2D* first, vantrel::Event2D* last) {
        if (tally.events == 0) tally.firstT = first->t;
        tally.lastT = (last - 1)->t;
        tally.events += static_cast<uint64_t>(last - first);
    };
    decoder->triggerCallback = [&tally](const vantrel::EventTriggerIn&) { ++tally.triggers; };

    // Decode from memory so that the time is the decoder's alone.
    std::vector<uint8_t> chunk;
    chunk.reserve(kChunkBytes);
    double decodeSeconds = 0;
    // The body is cut into 1 MiB chunks. A 2.5 MiB body decodes as 1 MiB, 1 MiB, then 0.5 MiB.
    for (size_t offset = 0; offset < body.size(); offset += kChunkBytes) {
        const size_t size = std::min(kChunkBytes, body.size() - offset);
        chunk.assign(body.begin() + static_cast<std::ptrdiff_t>(offset),
                     body.begin() + static_cast<std::ptrdiff_t>(offset + size));
        // Only the decode call is timed. Copying the chunk stays outside the measurement.
        const double begin = threadSeconds();
        decoder->decode(chunk);
        decodeSeconds += threadSeconds() - begin;
    }

    // Timestamps are in microseconds, so firstT 1000000 and lastT 3500000 give 2.5 s. With fewer
    // than two events the span counts as 0.
    const double duration = tally.events > 1 ? static_cast<double>(tally.lastT - tally.firstT) * 1e-6 : 0.0;
    std::printf("File          %s (camera %s, %ux%u, start %llu us)\n", argv[1],
                info.serialNumber.empty() ? "unknown" : info.serialNumber.c_str(), info.width, info.height,
                static_cast<unsigned long long>(info.startTimestamp));
    std::printf("Body          %.2f MB of EVT 3.0\n", static_cast<double>(body.size()) * 1e-6);
    std::printf("Events        %llu pixel events, %llu trigger events\n", static_cast<unsigned long long>(tally.events),
                static_cast<unsigned long long>(tally.triggers));
    std::printf("Duration      %.3f s (first event at %llu us, last at %llu us)\n", duration,
                static_cast<unsigned long long>(tally.firstT), static_cast<unsigned long long>(tally.lastT));
    // Events per second scaled to millions. It prints 0 when there is no time span to divide by.
    std::printf("Event rate    %.2f Mev/s\n", duration > 0 ? static_cast<double>(tally.events) / duration * 1e-6 : 0.0);
    if (tally.events > 0) {
        std::printf("Encoding      %.2f bytes per event\n", static_cast<double>(body.size()) / tally.events);
    }
    // An empty body takes no decode time, so the speed line is skipped rather than dividing by
    // zero.
    if (decodeSeconds > 0) {
        std::printf("Decode speed  %.0f MB/s, %.0f Mev/s (one core, %.1f ms of CPU time)\n",
                    static_cast<double>(body.size()) * 1e-6 / decodeSeconds,
                    static_cast<double>(tally.events) * 1e-6 / decodeSeconds, decodeSeconds * 1e3);
    }
    return 0;
}
