/*
 * Writes events to an HDF5 file through the C library. The constructor creates the file, its root
 * attributes, /events with four growing datasets, and /ms_to_idx. write() buffers each field in
 * its own vector, makes times relative to the range's start, and appends the buffers each time
 * kChunkElements events have gathered. The MillisecondIndex member sees every relative time and
 * hands its entries in chunk-sized blocks to appendIndexEntries, which appends them to /ms_to_idx.
 * finish() must come last, and failures of the library are reported through fail(), which closes
 * what is open before throwing.
 */
#include "export/hdf5_event_writer.h"

#include <hdf5.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <type_traits>

#include "app/command_failure.h"

namespace vantrel::cli {

// The int64_t members hold hid_t handles, so the two types must be the same.
static_assert(std::is_same_v<hid_t, int64_t>, "HDF5 identifiers are kept as int64_t");

namespace {

// Indexes into datasets_ and kFieldNames, in that order.
enum Field { kX, kY, kP, kT };
constexpr const char* kFieldNames[] = {"x", "y", "p", "t"};

// A 1-D dataset that grows, in compressed chunks of `chunk` elements.
hid_t createGrowingDataset(hid_t parent, const char* name, hid_t type, hsize_t chunk) {
    // The dataset starts with no elements and no upper bound, so H5Dset_extent can grow it; an
    // unlimited dimension needs a chunked layout.
    const hsize_t empty = 0;
    const hsize_t unlimited = H5S_UNLIMITED;
    const hid_t space = H5Screate_simple(1, &empty, &unlimited);
    const hid_t properties = H5Pcreate(H5P_DATASET_CREATE);
    hid_t dataset = -1;
    // Filters run in the order they are added, so shuffle regroups the bytes before deflate
    // compresses them.
    if (space >= 0 && properties >= 0 && H5Pset_chunk(properties, 1, &chunk) >= 0 && H5Pset_shuffle(properties) >= 0 &&
        H5Pset_deflate(properties, Hdf5EventWriter::kDeflateLevel) >= 0) {
        dataset = H5Dcreate2(parent, name, type, space, H5P_DEFAULT, properties, H5P_DEFAULT);
    }
    // The space and property list are closed whether or not the dataset was created; a result of
    // -1 tells the caller it failed.
    if (properties >= 0) H5Pclose(properties);
    if (space >= 0) H5Sclose(space);
    return dataset;
}

// Appends `count` elements of memory type `memoryType` to a growing dataset
// that holds `before` elements.
bool append(hid_t dataset, hid_t memoryType, const void* data, hsize_t before, hsize_t count) {
    if (count == 0) return true;
    // Grows the dataset first, then selects its new tail [before, after) and writes the memory
    // block there: with before 65536 and count 100, elements 65536 to 65635.
    const hsize_t after = before + count;
    if (H5Dset_extent(dataset, &after) < 0) return false;
    const hid_t fileSpace = H5Dget_space(dataset);
    const hid_t memorySpace = H5Screate_simple(1, &count, nullptr);
    bool ok = fileSpace >= 0 && memorySpace >= 0 &&
              H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, &before, nullptr, &count, nullptr) >= 0 &&
              H5Dwrite(dataset, memoryType, memorySpace, fileSpace, H5P_DEFAULT, data) >= 0;
    if (memorySpace >= 0) H5Sclose(memorySpace);
    if (fileSpace >= 0) H5Sclose(fileSpace);
    return ok;
}

bool writeScalar(hid_t file, const char* name, int64_t value) {
    const hid_t space = H5Screate(H5S_SCALAR);
    if (space < 0) return false;
    // Stored as little-endian 64-bit whatever the host; the native type describes the value in
    // memory, and the library converts it.
    const hid_t dataset = H5Dcreate2(file, name, H5T_STD_I64LE, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    const bool ok = dataset >= 0 && H5Dwrite(dataset, H5T_NATIVE_INT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, &value) >= 0;
    if (dataset >= 0) H5Dclose(dataset);
    H5Sclose(space);
    return ok;
}

bool writeAttribute(hid_t object, const char* name, hid_t fileType, hid_t memoryType, const void* value) {
    const hid_t space = H5Screate(H5S_SCALAR);
    if (space < 0) return false;
    const hid_t attribute = H5Acreate2(object, name, fileType, space, H5P_DEFAULT, H5P_DEFAULT);
    const bool ok = attribute >= 0 && H5Awrite(attribute, memoryType, value) >= 0;
    if (attribute >= 0) H5Aclose(attribute);
    H5Sclose(space);
    return ok;
}

bool writeAttribute(hid_t object, const char* name, uint32_t value) {
    return writeAttribute(object, name, H5T_STD_U32LE, H5T_NATIVE_UINT32, &value);
}

// A UTF-8 string of variable length: h5py reads it as str, not bytes.
bool writeAttribute(hid_t object, const char* name, const std::string& value) {
    const hid_t type = H5Tcopy(H5T_C_S1);
    if (type < 0) return false;
    const char* text = value.c_str();
    const bool ok = H5Tset_size(type, H5T_VARIABLE) >= 0 && H5Tset_cset(type, H5T_CSET_UTF8) >= 0 &&
                    writeAttribute(object, name, type, type, &text);
    H5Tclose(type);
    return ok;
}

bool writeMetadata(hid_t file, const RecordingMetadata& metadata) {
    // The chain stops at the first attribute that cannot be written.
    return writeAttribute(file, "width", uint32_t{metadata.width}) &&
           writeAttribute(file, "height", uint32_t{metadata.height}) &&
           writeAttribute(file, "serial_number", metadata.serialNumber) &&
           writeAttribute(file, "source_format", metadata.sourceFormat) &&
           (metadata.date.empty() || writeAttribute(file, "date", metadata.date));
}

}  // namespace

// Lengths up to 4294967295 us, about 71.6 minutes, keep /events/t in uint32.
bool Hdf5EventWriter::timeFitsIn32Bits(uint64_t rangeUs) { return rangeUs <= std::numeric_limits<uint32_t>::max(); }

// msIndex_ hands its blocks to appendIndexEntries, which writes to msToIdx_; blocks only come from
// add() and finish(), after the body has created that dataset.
Hdf5EventWriter::Hdf5EventWriter(const std::string& path, const TimeRange& range, const RecordingMetadata& metadata)
    : offset_(range.from),
      msIndex_(
          range.to - range.from, [this](const std::vector<uint64_t>& entries) { appendIndexEntries(entries); },
          kChunkElements) {
    // Checked before the file is created, so a refused range leaves no file; the limit in the
    // message is 2^31 / 3600000 = 596 hours.
    const uint64_t indexEntries = MillisecondIndex::entriesFor(range.to - range.from);
    if (indexEntries > kMaxIndexEntries) {
        throw CommandFailure("the range lasts " + std::to_string((range.to - range.from) / 3600000000ull) +
                             " hours, and HDF5 files keep an index entry per millisecond (at most " +
                             std::to_string(kMaxIndexEntries / 3600000ull) +
                             " hours): export a shorter range with --from and --to, or to csv or npy");
    }
    // A file whose close failed (a full disk) stays half-open inside HDF5,
    // and the library's clean-up at exit would crash on it: the process
    // ends without that clean-up, which must be asked for before any other call.
    static std::once_flag noCleanupAtExit;
    std::call_once(noCleanupAtExit, [] { H5dont_atexit(); });
    // Failures are reported here, not by the library's own printing.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    file_ = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    // fail() closes whatever is already open before throwing.
    if (file_ < 0) fail("cannot create the file");
    if (!writeMetadata(file_, metadata)) fail("cannot write the recording's attributes");
    group_ = H5Gcreate2(file_, "events", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
    if (group_ < 0) fail("cannot create /events");
    // The time type depends on the range's length only; the memory side stays uint64 in flush().
    const hid_t timeType = timeFitsIn32Bits(range.to - range.from) ? H5T_STD_U32LE : H5T_STD_I64LE;
    const hid_t types[] = {H5T_STD_U16LE, H5T_STD_U16LE, H5T_STD_U8LE, timeType};
    for (int field = kX; field <= kT; ++field) {
        datasets_[field] = createGrowingDataset(group_, kFieldNames[field], types[field], kChunkElements);
        if (datasets_[field] < 0) fail(std::string("cannot create /events/") + kFieldNames[field]);
    }
    // The index chunk is the whole index when that is smaller than kChunkElements, and at least 1:
    // a 2.5 ms range has (2500 + 999) / 1000 + 1 = 4 entries and a chunk of 4.
    msToIdx_ = createGrowingDataset(file_, "ms_to_idx", H5T_STD_U64LE,
                                    std::min<hsize_t>(std::max<uint64_t>(indexEntries, 1), kChunkElements));
    if (msToIdx_ < 0) fail("cannot create /ms_to_idx");
    // Each buffer is flushed at exactly kChunkElements, so it never grows past what is reserved
    // here.
    x_.reserve(kChunkElements);
    y_.reserve(kChunkElements);
    p_.reserve(kChunkElements);
    t_.reserve(kChunkElements);
}

Hdf5EventWriter::~Hdf5EventWriter() { closeAll(); }

void Hdf5EventWriter::write(const Event2D* first, const Event2D* last) {
    for (const Event2D* e = first; e != last; ++e) {
        // An event before the offset (the recording stepped back in time)
        // is kept at the range's start.
        const uint64_t relative = e->t > offset_ ? e->t - offset_ : 0;
        x_.push_back(e->x);
        y_.push_back(e->y);
        p_.push_back(e->p);
        t_.push_back(relative);
        // The index sees the same relative time that is stored in /events/t, so its entries count
        // the events in file order.
        msIndex_.add(relative);
        // Flushing at the chunk size keeps every append aligned to whole chunks, except the last
        // one from finish().
        if (t_.size() == kChunkElements) flush();
    }
}

void Hdf5EventWriter::appendIndexEntries(const std::vector<uint64_t>& entries) {
    // indexWritten_ is where this block starts in /ms_to_idx; a failure here leaves through fail()
    // from inside msIndex_.add() or finish().
    if (!append(msToIdx_, H5T_NATIVE_UINT64, entries.data(), indexWritten_, entries.size())) {
        fail("cannot write /ms_to_idx");
    }
    indexWritten_ += entries.size();
}

void Hdf5EventWriter::flush() {
    const hsize_t count = t_.size();
    // H5Dwrite converts each native memory type to its dataset's file type.
    const bool ok = append(datasets_[kX], H5T_NATIVE_UINT16, x_.data(), written_, count) &&
                    append(datasets_[kY], H5T_NATIVE_UINT16, y_.data(), written_, count) &&
                    append(datasets_[kP], H5T_NATIVE_UINT8, p_.data(), written_, count) &&
                    append(datasets_[kT], H5T_NATIVE_UINT64, t_.data(), written_, count);
    if (!ok) fail("cannot write the events");
    // written_ advances only once all four datasets hold the chunk, so they stay the same length.
    written_ += count;
    x_.clear();
    y_.clear();
    p_.clear();
    t_.clear();
}

void Hdf5EventWriter::finish() {
    flush();
    if (!writeScalar(file_, "t_offset", static_cast<int64_t>(offset_))) fail("cannot write /t_offset");
    // Adds the entries for the milliseconds after the last event, each equal to the event count,
    // and sends the last partial block to /ms_to_idx, which must still be open.
    msIndex_.finish();
    // Closing the file is what puts everything on disk.
    if (!closeAll()) fail("cannot complete the file");
}

// Each handle is reset to -1, so a second call, as from the destructor after fail(), closes
// nothing twice.
bool Hdf5EventWriter::closeAll() {
    for (int64_t& dataset : datasets_) {
        if (dataset >= 0) H5Dclose(dataset);
        dataset = -1;
    }
    if (msToIdx_ >= 0) H5Dclose(msToIdx_);
    msToIdx_ = -1;
    if (group_ >= 0) H5Gclose(group_);
    group_ = -1;
    // Only the file's close result is reported; a file that was never opened counts as closed.
    const bool closed = file_ < 0 || H5Fclose(file_) >= 0;
    file_ = -1;
    return closed;
}

void Hdf5EventWriter::fail(const std::string& message) {
    closeAll();
    throw CommandFailure(message);
}

}  // namespace vantrel::cli
