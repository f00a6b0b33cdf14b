// Opens and plays back RAW files made of fuzzer input: header, body and index.
//
// The first input byte chooses the mode:
//   bit 0: the rest starts with a valid EVT 3.0 header, so the body is reached
//          at once (the next 4 bytes give its start timestamp);
//   bit 1: after a first open, which writes the index, part of the input is
//          laid over that index (at an offset from the next 2 bytes) and the
//          CRC fixed, so that a second open checks records that pass the CRC;
//   bit 2: the input is split at a 16-bit length into a RAW file and an
//          index file written beside it.
// Whatever the bytes, opening and reading must end without a crash, a hang or
// an unbounded allocation.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "driver/file_reader/bookmark_index.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace {

using namespace vantrel;

struct Paths {
    std::string raw;
    std::string index;
    std::string exported;
};

const Paths& paths() {
    static const Paths p = [] {
        char pattern[] = "/tmp/vantrel_fuzz_XXXXXX";
        const std::string dir = mkdtemp(pattern);
        Paths made{dir + "/input.raw", "", dir + "/export.raw"};
        made.index = RawFileReader::indexPathFor(made.raw);
        Logger::Instance().setLogLevel(LOG_FATAL);
        return made;
    }();
    return p;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

uint64_t take(const uint8_t*& data, size_t& size, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes && size > 0; ++i, ++data, --size) value |= uint64_t{*data} << (8 * i);
    return value;
}

void playBack(const uint8_t* data, size_t size) {
    RawFileReader reader(paths().raw);
    try {
        if (!reader.open()) return;
    } catch (const std::exception&) {
        return;  // malformed header values are reported by exceptions
    }
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t count = 0;
    reader.getStartTime(start);
    reader.getEndTime(end);
    reader.getEventCount(count);
    reader.registerTriggerInCallback([](const EventTriggerIn&) {});
    for (int i = 0; i < 4 && !reader.readEvents(4096)->empty(); ++i) {
    }
    reader.readEventsByTimeInterval(1000);
    const uint64_t span = end - start + 1;
    for (size_t i = 0; i < 3; ++i) {
        const uint64_t pick = i < size ? data[i] : i;
        reader.readEventsFromTimestamp(span ? start + pick * span / 255 : start, 64);
        reader.readEventsByTimeIntervalFromEventIndex(count ? pick * count / 255 : 0, 500);
    }
    reader.exportEventsToRaw(start + span / 4, start + span / 2, paths().exported);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Paths& p = paths();
    const uint8_t mode = *data++;
    --size;
    std::error_code error;
    std::filesystem::remove(p.index, error);
    std::filesystem::remove(p.exported, error);

    std::string header;
    if (mode & 1) {
        header = "% evt 3.0\n% geometry 1280x720\n% start_timestamp " + std::to_string(take(data, size, 4)) + "\n% end\n";
    }
    size_t rawSize = size;
    if (mode & 4) rawSize = std::min<size_t>(size, take(data, size, 2));
    std::vector<uint8_t> raw(header.begin(), header.end());
    raw.insert(raw.end(), data, data + std::min(rawSize, size));
    writeFile(p.raw, raw.data(), raw.size());
    if ((mode & 4) && rawSize < size) writeFile(p.index, data + rawSize, size - rawSize);

    if (mode & 2) {
        playBack(data, size);
        std::ifstream in(p.index, std::ios::binary);
        std::vector<uint8_t> index((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (index.size() > 1) {
            const size_t offset = take(data, size, 2) % (index.size() - 1);
            for (size_t i = 0; i < size && offset + i < index.size() - 1; ++i) index[offset + i] = data[i];
            index.back() = bookmark_index::crc8(index.data(), index.size() - 1);
            writeFile(p.index, index.data(), index.size());
        }
    }
    playBack(data, size);
    return 0;
}
