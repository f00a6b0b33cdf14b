#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/event_writer.h"
#include "export/millisecond_index.h"

namespace vantrel::cli {

// An HDF5 file in the layout public event datasets use, so that their
// loaders read it:
//   /events/x, /events/y  uint16   column and row
//   /events/p             uint8    polarity
//   /events/t             uint32   microseconds after /t_offset (int64 when the
//                                  range is longer than 2^32 us, 71 minutes)
//   /t_offset             int64    scalar: the range's start, in the recording's microseconds
//   /ms_to_idx            uint64   see MillisecondIndex; written as the events
//                                  come, so memory does not grow with the range
// and, as attributes of the root group, the recording's width and height
// (uint32), serial_number, source_format and date (strings; date only when
// the recording has one). Loaders of the layout pass over attributes.
// The event datasets grow in chunks and are compressed (shuffle and deflate).
class Hdf5EventWriter : public EventWriter {
public:
    // Elements per chunk of each event dataset.
    static constexpr uint64_t kChunkElements = 1 << 16;
    static constexpr unsigned kDeflateLevel = 4;
    // Ranges with more millisecond index entries (about 24 days) are
    // refused: the index would outgrow any recording's events.
    static constexpr uint64_t kMaxIndexEntries = uint64_t{1} << 31;

    Hdf5EventWriter(const std::string& path, const TimeRange& range, const RecordingMetadata& metadata = {});
    ~Hdf5EventWriter() override;
    Hdf5EventWriter(const Hdf5EventWriter&) = delete;
    Hdf5EventWriter& operator=(const Hdf5EventWriter&) = delete;

    void write(const Event2D* first, const Event2D* last) override;
    void finish() override;

    // Whether /events/t is stored in 32 bits for a range of this length.
    static bool timeFitsIn32Bits(uint64_t rangeUs);

private:
    // Appends the buffered events to the datasets and empties the buffers.
    void flush();
    void appendIndexEntries(const std::vector<uint64_t>& entries);
    // Closes whatever is open; false when closing the file failed.
    bool closeAll();
    [[noreturn]] void fail(const std::string& message);

    uint64_t offset_;
    MillisecondIndex msIndex_;
    int64_t file_ = -1;
    int64_t group_ = -1;  // /events
    // Datasets x, y, p, t.
    int64_t datasets_[4] = {-1, -1, -1, -1};
    uint64_t written_ = 0;
    int64_t msToIdx_ = -1;
    uint64_t indexWritten_ = 0;

    std::vector<uint16_t> x_;
    std::vector<uint16_t> y_;
    std::vector<uint8_t> p_;
    std::vector<uint64_t> t_;
};

}  // namespace vantrel::cli
