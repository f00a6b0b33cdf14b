// Reads a RAW file back through the library's reader and prints what the
// tests compare: "events=<n> serial=<serial> width=<w> height=<h>". Exits 1
// when the file does not open.
#include <cinttypes>
#include <cstdio>
#include <exception>

#include "vantrel/driver/file_reader/ev_file_reader.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s <file.raw>\n", argv[0]);
        return 2;
    }
    try {
        auto reader = vantrel::EvFileReader::createFileReader(argv[1]);
        if (!reader || !reader->open()) return 1;
        // Count by reading every event, not from the index alone.
        uint64_t events = 0;
        for (;;) {
            const auto batch = reader->readEvents(100000);
            if (batch->empty()) break;
            events += batch->size();
        }
        vantrel::EvFileInfo info;
        reader->getFileMetadata(info);
        std::printf("events=%" PRIu64 " serial=%s width=%u height=%u\n", events, info.serialNumber.c_str(),
                    reader->getWidth(), reader->getHeight());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
