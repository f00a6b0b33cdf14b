// The export formats, read back byte by byte (CSV, NumPy) and through the
// HDF5 library, and what a full disk does to each.
#include <gtest/gtest.h>

#include <hdf5.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/command_failure.h"
#include "driver/file_reader/raw_fixture.h"
#include "export/event_writer.h"
#include "export/hdf5_event_writer.h"
#include "export/npy_event_writer.h"
#include "support/file_size_limit.h"
#include "support/read_file.h"

namespace vantrel::cli {
namespace {

// Events of [1000, 4500): four milliseconds, one of them without events, the
// largest column, row and time values of a range.
const TimeRange kRange{1000, 4500};
// Writes a small fixed event list through each export writer and reads the files back: CSV as
// text, NumPy by decoding its header and records byte by byte, HDF5 through the library's own read
// calls. writeAll hands events over in two slices and then calls finish. Helper readers pull a
// whole dataset, its length, its storage settings or a root attribute out of an open HDF5 file.
// Further tests cover times too large for signed 64 bits, clocks that step back, oversized
// indexes, a size-limited disk, and choosing a format by name or by file extension.
const std::vector<Event2D> kEvents = {
    {1000, 0, 0, 1}, {1999, 1279, 719, 0}, {2000, 640, 360, 1}, {2000, 641, 360, 0}, {4499, 7, 3, 1},
};

// The split is capped by the event count, so an empty list becomes two empty slices instead of a
// pointer past the end.
void writeAll(EventWriter& writer, const std::vector<Event2D>& events) {
    // Two slices, as a range read hands them over.
    const size_t split = std::min<size_t>(2, events.size());
    writer.write(events.data(), events.data() + split);
    writer.write(events.data() + split, events.data() + events.size());
    writer.finish();
}

class EventWriterTest : public ::testing::Test {
protected:
    test::TempDir temp_;
};

// Times are written in full, not shifted by the range start, in the column order t, x, y, p.
TEST_F(EventWriterTest, CsvHasAHeaderAndOneLinePerEvent) {
    const std::string path = temp_.path("events.csv");
    writeAll(*makeEventWriter(EventFormat::Csv, path, kRange), kEvents);
    EXPECT_EQ(test::readFile(path),
              "t,x,y,p\n"
              "1000,0,0,1\n"
              "1999,1279,719,0\n"
              "2000,640,360,1\n"
              "2000,641,360,0\n"
              "4499,7,3,1\n");
}

// A file with no events still holds the header line, so it is not empty.
TEST_F(EventWriterTest, CsvOfNoEventsIsTheHeader) {
    const std::string path = temp_.path("none.csv");
    writeAll(*makeEventWriter(EventFormat::Csv, path, kRange), {});
    EXPECT_EQ(test::readFile(path), "t,x,y,p\n");
}

// Reads size bytes starting at offset as a little-endian unsigned number. The caller keeps offset
// + size within the string.
uint64_t littleEndian(const std::string& bytes, size_t offset, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= uint64_t(uint8_t(bytes[offset + i])) << (8 * i);
    return value;
}

TEST_F(EventWriterTest, NpyHoldsTheEventsInTheLayoutOfEvent2D) {
    const std::string path = temp_.path("events.npy");
    writeAll(*makeEventWriter(EventFormat::Npy, path, kRange), kEvents);
    const std::string bytes = test::readFile(path);

    // Bytes 0 to 7 are the NPY magic and version, and bytes 8 and 9 the little-endian header
    // length. The data must start on a 64-byte boundary, and the header text ends with a newline.
    ASSERT_GE(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    const size_t headerLength = littleEndian(bytes, 8, 2);
    const size_t dataStart = 10 + headerLength;
    EXPECT_EQ(dataStart % 64, 0u) << "the data starts aligned";
    const std::string dictionary = bytes.substr(10, headerLength);
    EXPECT_EQ(dictionary.back(), '\n');
    // The dtype spells out the record: an int64 time, two uint16 coordinates, a uint8 polarity and
    // three unnamed padding bytes, 16 bytes in all.
    EXPECT_NE(dictionary.find("'descr': [('t', '<i8'), ('x', '<u2'), ('y', '<u2'), ('p', '|u1'), ('', '|V3')]"),
              std::string::npos)
        << dictionary;
    EXPECT_NE(dictionary.find("'fortran_order': False"), std::string::npos);
    EXPECT_NE(dictionary.find("'shape': (5,)"), std::string::npos) << dictionary;

    // The compile-time check ties the record size to the in-memory struct. The loop then reads t
    // at byte 0, x at 8, y at 10 and p at 12, and requires bytes 13 to 15 to be zero.
    static_assert(NpyEventWriter::kRecordBytes == sizeof(Event2D));
    ASSERT_EQ(bytes.size(), dataStart + kEvents.size() * NpyEventWriter::kRecordBytes);
    for (size_t i = 0; i < kEvents.size(); ++i) {
        const size_t at = dataStart + i * NpyEventWriter::kRecordBytes;
        EXPECT_EQ(littleEndian(bytes, at, 8), kEvents[i].t) << i;
        EXPECT_EQ(littleEndian(bytes, at + 8, 2), kEvents[i].x) << i;
        EXPECT_EQ(littleEndian(bytes, at + 10, 2), kEvents[i].y) << i;
        EXPECT_EQ(littleEndian(bytes, at + 12, 1), kEvents[i].p) << i;
        EXPECT_EQ(littleEndian(bytes, at + 13, 3), 0u) << i << ": the padding is zero";
    }
}

// Zero, a small count and the largest 64-bit count all give a header of the same length, so the
// header's size and the data's alignment do not depend on how many events there are.
TEST_F(EventWriterTest, NpyHeaderLengthDoesNotDependOnTheCount) {
    const std::string none = NpyEventWriter::header(0);
    for (uint64_t count : {uint64_t{7}, uint64_t{123456789}, UINT64_MAX}) {
        const std::string header = NpyEventWriter::header(count);
        EXPECT_EQ(header.size(), none.size()) << count;
        EXPECT_NE(header.find("'shape': (" + std::to_string(count) + ",)"), std::string::npos);
    }
}

// One 1-D dataset read whole in the memory type given.
template <typename T>
std::vector<T> readDataset(hid_t file, const char* name, hid_t memoryType) {
    const hid_t dataset = H5Dopen2(file, name, H5P_DEFAULT);
    EXPECT_GE(dataset, 0) << name;
    // A dataset that cannot be opened is reported once by the expectation above and yields an
    // empty vector.
    if (dataset < 0) return {};
    const hid_t space = H5Dget_space(dataset);
    const auto size = static_cast<size_t>(H5Sget_simple_extent_npoints(space));  // 1 for a scalar
    std::vector<T> values(size);
    // The read is skipped for an empty dataset, since its vector has no storage to read into.
    if (size > 0) {
        EXPECT_GE(H5Dread(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0) << name;
    }
    H5Sclose(space);
    H5Dclose(dataset);
    return values;
}

// The first dimension of a 1-D dataset, or 0 when the dataset cannot be opened.
hsize_t datasetLength(hid_t file, const char* name) {
    const hid_t dataset = H5Dopen2(file, name, H5P_DEFAULT);
    if (dataset < 0) return 0;
    const hid_t space = H5Dget_space(dataset);
    hsize_t size = 0;
    H5Sget_simple_extent_dims(space, &size, nullptr);
    H5Sclose(space);
    H5Dclose(dataset);
    return size;
}

// The stored type, chunking and filters of a dataset.
struct Storage {
    bool sameType = false;
    bool chunked = false;
    bool deflated = false;
    bool shuffled = false;
};

Storage storageOf(hid_t file, const char* name, hid_t expectedType) {
    Storage storage;
    const hid_t dataset = H5Dopen2(file, name, H5P_DEFAULT);
    // A dataset that cannot be opened leaves every field false, so every check on it fails.
    if (dataset < 0) return storage;
    const hid_t type = H5Dget_type(dataset);
    storage.sameType = H5Tequal(type, expectedType) > 0;
    const hid_t properties = H5Dget_create_plist(dataset);
    storage.chunked = H5Pget_layout(properties) == H5D_CHUNKED;
    // Walks every filter in the creation property list. Only the filter identifiers matter, so
    // flags and value counts go into throwaway variables and no name or value buffer is given.
    for (int i = 0; i < H5Pget_nfilters(properties); ++i) {
        unsigned flags = 0;
        size_t values = 0;
        const H5Z_filter_t filter = H5Pget_filter2(properties, static_cast<unsigned>(i), &flags, &values, nullptr, 0,
                                                   nullptr, nullptr);
        storage.deflated |= filter == H5Z_FILTER_DEFLATE;
        storage.shuffled |= filter == H5Z_FILTER_SHUFFLE;
    }
    H5Pclose(properties);
    H5Tclose(type);
    H5Dclose(dataset);
    return storage;
}

// An attribute of the root group as text ("(none)" when it is not there):
// numbers in decimal, strings as stored.
std::string rootAttribute(hid_t file, const char* name) {
    // Only variable-length strings and little-endian unsigned 32-bit numbers are decoded; any
    // other type gives "(unreadable)".
    if (H5Aexists(file, name) <= 0) return "(none)";
    const hid_t attribute = H5Aopen(file, name, H5P_DEFAULT);
    const hid_t type = H5Aget_type(attribute);
    std::string text = "(unreadable)";
    if (H5Tget_class(type) == H5T_STRING) {
        char* value = nullptr;
        if (H5Tis_variable_str(type) > 0 && H5Aread(attribute, type, &value) >= 0 && value != nullptr) {
            text = value;
            // The string was allocated by the library during the read and is released with the
            // library's own free call.
            H5free_memory(value);
        }
    } else if (H5Tequal(type, H5T_STD_U32LE) > 0) {
        uint32_t value = 0;
        if (H5Aread(attribute, H5T_NATIVE_UINT32, &value) >= 0) text = std::to_string(value);
    }
    H5Tclose(type);
    H5Aclose(attribute);
    return text;
}

TEST_F(EventWriterTest, Hdf5CarriesTheRecordingsHeaderAsRootAttributes) {
    RecordingMetadata dated;
    dated.width = 1280;
    dated.height = 720;
    dated.serialNumber = "VTL-EVK4-0001";
    dated.date = "2024-07-15T14:30:00.682389";
    RecordingMetadata undated;
    undated.width = 640;
    undated.height = 480;
    // The serial number and the date are set only in the first case. The unset serial is stored as
    // an empty string, the unset date is left out altogether, and the source format is the same in
    // both cases.
    const std::vector<std::pair<RecordingMetadata, std::vector<std::string>>> cases = {
        {dated, {"1280", "720", "VTL-EVK4-0001", "EVT 3.0 RAW", "2024-07-15T14:30:00.682389"}},
        {undated, {"640", "480", "", "EVT 3.0 RAW", "(none)"}},
    };
    const char* const names[] = {"width", "height", "serial_number", "source_format", "date"};
    for (const auto& [metadata, expected] : cases) {
        SCOPED_TRACE(metadata.width);
        const std::string path = temp_.path("attributes.h5");
        writeAll(*makeEventWriter(EventFormat::Hdf5, path, kRange, metadata), kEvents);
        const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(file, 0);
        std::vector<std::string> stored;
        for (const char* name : names) stored.push_back(rootAttribute(file, name));
        EXPECT_EQ(stored, expected);
        H5Fclose(file);
    }
}

TEST_F(EventWriterTest, Hdf5HasTheLayoutOfPublicEventDatasets) {
    const std::string path = temp_.path("events.h5");
    writeAll(*makeEventWriter(EventFormat::Hdf5, path, kRange), kEvents);

    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    std::vector<uint64_t> t;
    std::vector<uint16_t> x;
    std::vector<uint16_t> y;
    std::vector<uint8_t> p;
    // Stored times are relative to the range start, which is kept on its own as /t_offset, so 1999
    // becomes 999. Coordinates and polarities are stored as given.
    for (const Event2D& e : kEvents) {
        t.push_back(e.t - kRange.from);
        x.push_back(e.x);
        y.push_back(e.y);
        p.push_back(e.p);
    }
    // The time column is read into 64-bit memory whatever its stored width, and HDF5 converts it
    // on read.
    EXPECT_EQ(readDataset<uint64_t>(file, "/events/t", H5T_NATIVE_UINT64), t);
    EXPECT_EQ(readDataset<uint16_t>(file, "/events/x", H5T_NATIVE_UINT16), x);
    EXPECT_EQ(readDataset<uint16_t>(file, "/events/y", H5T_NATIVE_UINT16), y);
    EXPECT_EQ(readDataset<uint8_t>(file, "/events/p", H5T_NATIVE_UINT8), p);
    EXPECT_EQ(readDataset<int64_t>(file, "/t_offset", H5T_NATIVE_INT64), std::vector<int64_t>{1000});
    // Milliseconds 0 to 4 (the range lasts 3.5 ms): the first events at or
    // after 0, 1, 2, 3 and 4 ms; none at or after 4 ms, so the count.
    EXPECT_EQ(readDataset<uint64_t>(file, "/ms_to_idx", H5T_NATIVE_UINT64), (std::vector<uint64_t>{0, 2, 4, 4, 5}));

    // While times fit in 32 bits, the time column is stored as unsigned 32-bit. Every column and
    // the index are chunked and compressed with shuffle and deflate, and the scalar offset is a
    // signed 64-bit number.
    const std::vector<std::pair<const char*, hid_t>> types = {{"/events/t", H5T_STD_U32LE},
                                                              {"/events/x", H5T_STD_U16LE},
                                                              {"/events/y", H5T_STD_U16LE},
                                                              {"/events/p", H5T_STD_U8LE},
                                                              {"/ms_to_idx", H5T_STD_U64LE}};
    for (const auto& [name, type] : types) {
        const Storage storage = storageOf(file, name, type);
        EXPECT_TRUE(storage.sameType) << name;
        EXPECT_TRUE(storage.chunked) << name;
        EXPECT_TRUE(storage.deflated) << name;
        EXPECT_TRUE(storage.shuffled) << name;
    }
    EXPECT_TRUE(storageOf(file, "/t_offset", H5T_STD_I64LE).sameType);
    H5Fclose(file);
}

TEST_F(EventWriterTest, Hdf5KeepsTimesBeyond32BitsIn64Bits) {
    EXPECT_TRUE(Hdf5EventWriter::timeFitsIn32Bits(UINT32_MAX));
    EXPECT_FALSE(Hdf5EventWriter::timeFitsIn32Bits(uint64_t{UINT32_MAX} + 1));

    // The range lasts 5000000000 us, more than UINT32_MAX (4294967295), so the time column is
    // stored as signed 64-bit. The index has 5000000000 / 1000 + 1 = 5000001 entries.
    const TimeRange longRange{500, 500 + 5000000000ULL};  // about 83 minutes
    const std::vector<Event2D> events = {{500, 1, 2, 1}, {500 + 4999999999ULL, 3, 4, 0}};
    const std::string path = temp_.path("long.h5");
    writeAll(*makeEventWriter(EventFormat::Hdf5, path, longRange), events);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    EXPECT_TRUE(storageOf(file, "/events/t", H5T_STD_I64LE).sameType);
    EXPECT_EQ(readDataset<uint64_t>(file, "/events/t", H5T_NATIVE_UINT64), (std::vector<uint64_t>{0, 4999999999ULL}));
    EXPECT_EQ(datasetLength(file, "/ms_to_idx"), 5000001u);
    H5Fclose(file);
}

TEST_F(EventWriterTest, TimesBeyondSigned64BitsAreRefusedWhereTheFileHoldsThemSigned) {
    const uint64_t top = uint64_t{1} << 63;
    struct Case {
        EventFormat format;
        TimeRange range;
        bool refused;
    };
    // top is 2^63, and a range's end is exclusive. {top - 10, top} ends at 2^63 - 1, which fits a
    // signed 64-bit field, while {top - 10, top + 1} reaches 2^63 and is refused by HDF5 and NPY.
    const std::vector<Case> cases = {
        {EventFormat::Hdf5, {top - 10, top + 1}, true},
        {EventFormat::Npy, {top, top + 10}, true},
        {EventFormat::Hdf5, {top - 10, top}, false},  // the last time is 2^63 - 1
        {EventFormat::Npy, {top - 10, top}, false},
        {EventFormat::Csv, {top, top + 10}, false},  // text holds any unsigned time
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(extensionOf(c.format) + " to " + std::to_string(c.range.to));
        const std::string path = temp_.path("top" + extensionOf(c.format));
        try {
            // Only creating and finishing the writer is needed; no event is written.
            makeEventWriter(c.format, path, c.range)->finish();
            EXPECT_FALSE(c.refused);
        } catch (const CommandFailure& e) {
            EXPECT_TRUE(c.refused) << e.what();
            // The message names 2^63 as the first time that does not fit, together with the
            // format's extension and the range's end.
            EXPECT_EQ(std::string(e.what()), "times from 9223372036854775808 us on do not fit a " +
                                                 extensionOf(c.format) + " file (the range ends at " +
                                                 std::to_string(c.range.to) + " us)");
        }
    }
}

// A recording whose clock stepped back hands over an event before the
// range's start: it is kept, at the start, and the index follows file order.
// A range whose index would outgrow any recording is refused up front.
TEST_F(EventWriterTest, Hdf5KeepsEventsBeforeTheOffsetAndRefusesEndlessIndexes) {
    const std::string path = temp_.path("stepped.h5");
    // Relative to the start 1000, the times are 0 and 1500, then 900 is stored as 0 rather than
    // wrapping below zero, then 2100.
    const std::vector<Event2D> events = {{1000, 1, 1, 1}, {2500, 2, 2, 0}, {900, 3, 3, 1}, {3100, 4, 4, 0}};
    writeAll(*makeEventWriter(EventFormat::Hdf5, path, kRange), events);
    const hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    EXPECT_EQ(readDataset<uint64_t>(file, "/events/t", H5T_NATIVE_UINT64), (std::vector<uint64_t>{0, 1500, 0, 2100}));
    // ms 1 starts at index 1, and the stepped-back event at index 2 stays with ms 1, so ms 2
    // starts at index 3 (2100). ms 3 and ms 4 both point at the count, 4.
    EXPECT_EQ(readDataset<uint64_t>(file, "/ms_to_idx", H5T_NATIVE_UINT64), (std::vector<uint64_t>{0, 1, 3, 4, 4}));
    H5Fclose(file);

    // A range of exactly kMaxIndexEntries milliseconds is already refused when the writer is made.
    const TimeRange endless{0, Hdf5EventWriter::kMaxIndexEntries * 1000};
    try {
        makeEventWriter(EventFormat::Hdf5, temp_.path("endless.h5"), endless);
        ADD_FAILURE() << "an index of " << Hdf5EventWriter::kMaxIndexEntries << " entries was accepted";
    } catch (const CommandFailure& e) {
        EXPECT_NE(std::string(e.what()).find("an index entry per millisecond"), std::string::npos) << e.what();
    }
}

TEST_F(EventWriterTest, EveryFormatReportsAFullDisk) {
    // Enough events that no format fits in the limit, compressed or not.
    std::mt19937 random(3);
    std::vector<Event2D> many;
    for (uint64_t i = 0; i < 200000; ++i) {
        many.push_back({1000 + i / 64, uint16_t(random() % 1280), uint16_t(random() % 720), uint8_t(random() & 1)});
    }
    const TimeRange range{1000, 1000 + 200000 / 64 + 1};
    for (EventFormat format : {EventFormat::Csv, EventFormat::Npy, EventFormat::Hdf5}) {
        const std::string path = temp_.path("full" + extensionOf(format));
        // The limit is set for each format in turn, and each format must fail with a
        // CommandFailure that carries a message rather than finish quietly.
        test::FileSizeLimit limit(64 * 1024);
        try {
            writeAll(*makeEventWriter(format, path, range), many);
            ADD_FAILURE() << extensionOf(format) << " reported nothing";
        } catch (const CommandFailure& e) {
            EXPECT_GT(std::strlen(e.what()), 0u) << extensionOf(format);
        }
    }
}

TEST(EventFormatTest, NamesAndExtensions) {
    EventFormat format = EventFormat::Csv;
    EXPECT_TRUE(parseEventFormat("hdf5", format));
    EXPECT_EQ(format, EventFormat::Hdf5);
    EXPECT_TRUE(parseEventFormat("npy", format));
    EXPECT_EQ(format, EventFormat::Npy);
    EXPECT_TRUE(parseEventFormat("csv", format));
    EXPECT_EQ(format, EventFormat::Csv);
    // Names match exactly and only in lower case: "CSV" and the extension-like "h5" are not names.
    for (const char* other : {"h5", "CSV", "", "parquet"}) EXPECT_FALSE(parseEventFormat(other, format)) << other;
    EXPECT_EQ(extensionOf(EventFormat::Csv), ".csv");
    EXPECT_EQ(extensionOf(EventFormat::Npy), ".npy");
    EXPECT_EQ(extensionOf(EventFormat::Hdf5), ".h5");
    // nameOf gives a name that parseEventFormat maps back to the same format.
    for (EventFormat each : {EventFormat::Csv, EventFormat::Npy, EventFormat::Hdf5}) {
        EXPECT_TRUE(parseEventFormat(nameOf(each), format));
        EXPECT_EQ(format, each) << nameOf(each);
    }
}

// Both .h5 and .hdf5 mean HDF5, and the extension matches in any case.
TEST(EventFormatTest, TheOutputsExtensionTellsTheFormat) {
    const std::vector<std::pair<std::string, EventFormat>> told = {
        {"out.csv", EventFormat::Csv},         {"dir/out.npy", EventFormat::Npy}, {"out.h5", EventFormat::Hdf5},
        {"a.b/out.hdf5", EventFormat::Hdf5},   {"OUT.H5", EventFormat::Hdf5},     {"rec.raw.Csv", EventFormat::Csv},
    };
    for (const auto& [path, expected] : told) {
        // The starting value differs from the expected format, so a match shows that formatOfPath
        // set it.
        EventFormat format = EventFormat::Npy == expected ? EventFormat::Csv : EventFormat::Npy;
        EXPECT_TRUE(formatOfPath(path, format)) << path;
        EXPECT_EQ(format, expected) << path;
    }
    // Only the last extension of the final path part counts: "out.csv.gz" is not CSV, and
    // "out.h5/events" has no extension. ".hdf", a bare dot and no extension at all are refused.
    for (const char* path : {"out", "out.raw", "out.csv.gz", "out.h5/events", "/dev/stdout", "out.", "out.hdf"}) {
        EventFormat format = EventFormat::Csv;
        EXPECT_FALSE(formatOfPath(path, format)) << path;
    }
}

}  // namespace
}  // namespace vantrel::cli
