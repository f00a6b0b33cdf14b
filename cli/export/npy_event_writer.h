#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "export/event_writer.h"

namespace vantrel::cli {

// A NumPy .npy file (format 1.0) holding one structured array of the events,
// loadable with numpy.load: fields t (int64, microseconds, the recording's
// own) at 0, x and y (uint16) at 8 and 10, p (uint8) at 12, in 16-byte
// records (3 zero bytes of padding). That is Event2D's layout and the Python
// package's EVENT_DTYPE, so numpy.load gives back that type. The header is
// written first with room for any count and rewritten with the count at the
// end.
class NpyEventWriter : public EventWriter {
public:
    static constexpr size_t kRecordBytes = 16;

    explicit NpyEventWriter(const std::string& path);
    ~NpyEventWriter() override;

    void write(const Event2D* first, const Event2D* last) override;
    void finish() override;

    // The whole header (magic, version, length, dictionary, padding) for an
    // array of `count` events; its length does not depend on the count.
    static std::string header(uint64_t count);

private:
    void flush();
    void put(const void* data, size_t size);

    std::FILE* file_;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint64_t count_ = 0;
};

}  // namespace vantrel::cli
