/*
 * Decodes a recording's body once, start to end, and prints what it holds and how fast decoding
 * ran. decodeBody opens the file at the header's body offset and builds an EVT3 decoder with the
 * header's width and height. It feeds the decoder fixed-size chunks while the callbacks fill a
 * Tally. run then derives duration, rates and bytes per event from the Tally and prints them.
 */
#include "commands/stats_command.h"

#include <ctime>
#include <cstdio>
#include <fstream>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/command_failure.h"
#include "common/progress_bar.h"
#include "common/recording_input.h"
#include "common/terminal_line.h"
#include "vantrel/hal/data_stream/decoder_factory.h"

namespace vantrel::cli {

namespace {

// Buffers of the size the USB source hands to the decoder.
constexpr size_t kChunkBytes = 1 << 20;

// CPU time of this thread: on a shared machine wall time would also count the
// time other processes ran.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds are combined into one double: 2 s and 500000000 ns give 2.5.
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Totals filled by the decoder's callbacks. firstT and lastT are the first and last pixel event
// timestamps, and decodeSeconds counts CPU time inside decode only.
struct Tally {
    uint64_t events = 0;
    uint64_t triggers = 0;
    uint64_t firstT = 0;
    uint64_t lastT = 0;
    uint64_t bodyBytes = 0;
    double decodeSeconds = 0;
};

Tally decodeBody(const std::string& path, const RecordingHeader& header) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(header.bodyOffset));
    // The check after the seek catches both a file that did not open and a failed seek.
    if (!file) throw CommandFailure("cannot read " + path);

    // The recording's geometry, as the reader takes it: events outside it are not the recording's.
    auto decoder = DecoderFactory::createUniqueDecoder(RawEventStreamFormat(
        "EVT3;height=" + std::to_string(header.info.height) + ";width=" + std::to_string(header.info.width)));
    uint64_t start = header.info.startTimestamp;
    // Seeds the decoder's time base with the header's start timestamp.
    decoder->setLastTimestamp(start);
    Tally tally;
    decoder->eventCallback = [&tally](Event2D* first, Event2D* last) {
        // firstT is set once, from the first batch. lastT is overwritten by every batch's last
        // event, so after the loop it holds the final one.
        if (tally.events == 0) tally.firstT = first->t;
        tally.lastT = (last - 1)->t;
        tally.events += static_cast<uint64_t>(last - first);
    };
    decoder->triggerCallback = [&tally](const EventTriggerIn&) { ++tally.triggers; };

    // The progress total is the body's size in bytes: the file size minus the body offset.
    ProgressBar progress(interactiveStream(), "decoding", header.fileBytes - header.bodyOffset);
    std::vector<uint8_t> chunk(kChunkBytes);
    while (file) {
        file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(kChunkBytes));
        const auto size = static_cast<size_t>(file.gcount());
        if (size == 0) break;
        // Shrunk to the bytes actually read, so a short last chunk is decoded without stale bytes
        // from the previous read. It is restored to full size before the next read.
        chunk.resize(size);
        // Only the decoding is timed, not the reading.
        const double begin = threadSeconds();
        decoder->decode(chunk);
        tally.decodeSeconds += threadSeconds() - begin;
        tally.bodyBytes += size;
        chunk.resize(kChunkBytes);
        progress.update(tally.bodyBytes);
    }
    // Only bad() marks a read error. The end-of-file state that ends the loop is normal.
    if (file.bad()) throw CommandFailure("cannot read " + path);
    progress.finish();
    return tally;
}

}  // namespace

StatsCommand::StatsCommand(CLI::App& parent)
    : Command(parent, "stats", "Decode a RAW recording on one core: its events, time span and rate, and the decoder's speed") {
    app().add_option("FILE", path_, "The RAW recording")->required();
}

void StatsCommand::run() {
    const RecordingHeader header = readRecordingHeader(path_);
    const EvFileInfo& info = header.info;
    const Tally tally = decodeBody(path_, header);

    // Duration needs at least two events: firstT 1000 and lastT 2501000 give 2.5 s.
    const double duration = tally.events > 1 ? static_cast<double>(tally.lastT - tally.firstT) * 1e-6 : 0.0;
    std::printf("File          %s (camera %s, %ux%u, start %llu us)\n", path_.c_str(),
                info.serialNumber.empty() ? "unknown" : info.serialNumber.c_str(), info.width, info.height,
                static_cast<unsigned long long>(info.startTimestamp));
    std::printf("Body          %.2f MB of EVT 3.0\n", static_cast<double>(tally.bodyBytes) * 1e-6);
    std::printf("Events        %llu pixel events, %llu trigger events\n", static_cast<unsigned long long>(tally.events),
                static_cast<unsigned long long>(tally.triggers));
    std::printf("Duration      %.3f s (first event at %llu us, last at %llu us)\n", duration,
                static_cast<unsigned long long>(tally.firstT), static_cast<unsigned long long>(tally.lastT));
    // For example, 5,000,000 events over 2.5 s print 2.00 Mev/s. A zero duration prints 0 instead
    // of dividing.
    std::printf("Event rate    %.2f Mev/s\n", duration > 0 ? static_cast<double>(tally.events) / duration * 1e-6 : 0.0);
    if (tally.events > 0) {
        std::printf("Encoding      %.2f bytes per event\n",
                    static_cast<double>(tally.bodyBytes) / static_cast<double>(tally.events));
    }
    // For example, 100 MB decoded in 0.5 s of CPU time prints 200 MB/s. With no timed decoding the
    // line is left out.
    if (tally.decodeSeconds > 0) {
        std::printf("Decode speed  %.0f MB/s, %.0f Mev/s (one core, %.1f ms of CPU time)\n",
                    static_cast<double>(tally.bodyBytes) * 1e-6 / tally.decodeSeconds,
                    static_cast<double>(tally.events) * 1e-6 / tally.decodeSeconds, tally.decodeSeconds * 1e3);
    }
    // Flushes stdout so the whole report is written before the command returns.
    std::fflush(stdout);
}

}  // namespace vantrel::cli
