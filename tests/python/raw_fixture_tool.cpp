// RAW fixtures for the Python tests, and the C++ reader's view of them:
//   raw_fixture_tool encode <out.raw> <events.bin> <triggers.bin> <start_timestamp> <serial>
//       encodes the events and triggers (Event2D and EventTriggerIn records,
//       as NumPy writes arrays of EVENT_DTYPE and TRIGGER_DTYPE) with the
//       project's EVT 3.0 encoder behind a RAW header
//   raw_fixture_tool dump <in.raw> <events.bin> <triggers.bin>
//       reads the whole file with the library's reader and writes what it
//       delivered in the same record layouts
// Exits 1 with a message on standard error when something fails.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/base/define/types.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace {

using namespace vantrel;

template <typename Record>
std::vector<Record> readRecords(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() % sizeof(Record) != 0) throw std::runtime_error(path + " is not a whole number of records");
    std::vector<Record> records(bytes.size() / sizeof(Record));
    if (!bytes.empty()) std::memcpy(records.data(), bytes.data(), bytes.size());
    return records;
}

template <typename Record>
void writeRecords(const std::string& path, const std::vector<Record>& records) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(records.data()), static_cast<std::streamsize>(records.size() * sizeof(Record)));
    if (!out) throw std::runtime_error("cannot write " + path);
}

int encode(char** argv) {
    const auto events = readRecords<Event2D>(argv[3]);
    const auto triggers = readRecords<EventTriggerIn>(argv[4]);
    EvFileInfo info;
    info.startTimestamp = std::strtoull(argv[5], nullptr, 10);
    info.serialNumber = argv[6];
    emulator::Evt3EncoderOptions options;
    // The reader seeds its decoder with the header's start timestamp.
    options.initialTimeBase = info.startTimestamp;
    emulator::Evt3Encoder encoder(options);
    encoder.encode(events, triggers);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << generateEvFileHeader(info);
    out.write(reinterpret_cast<const char*>(encoder.bytes().data()), static_cast<std::streamsize>(encoder.bytes().size()));
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    return 0;
}

int dump(char** argv) {
    auto reader = EvFileReader::createFileReader(argv[2]);
    if (!reader || !reader->open()) throw std::runtime_error(std::string("cannot open ") + argv[2]);
    std::vector<EventTriggerIn> triggers;
    reader->registerTriggerInCallback([&](const EventTriggerIn& trigger) { triggers.push_back(trigger); });
    std::vector<Event2D> events;
    for (;;) {
        const auto batch = reader->readEvents(100000);
        if (batch->empty()) break;
        events.insert(events.end(), batch->begin(), batch->end());
    }
    writeRecords(argv[3], events);
    writeRecords(argv[4], triggers);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 1 ? argv[1] : "";
        if (command == "encode" && argc == 7) return encode(argv);
        if (command == "dump" && argc == 5) return dump(argv);
        std::fprintf(stderr,
                     "Usage: %s encode <out.raw> <events.bin> <triggers.bin> <start_timestamp> <serial>\n"
                     "       %s dump <in.raw> <events.bin> <triggers.bin>\n",
                     argv[0], argv[0]);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "raw_fixture_tool: %s\n", e.what());
        return 1;
    }
}
