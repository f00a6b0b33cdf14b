/*
 * Writes events as CSV text through a 1 MiB buffer. write() fills it with one line per event, and
 * flush() hands it to the file whenever less room than the longest line remains. The constructor
 * opens the file and puts the header in the buffer. finish() flushes and closes the file,
 * reporting a failed close, and the destructor closes only a file that finish() did not close.
 */
#include "export/csv_event_writer.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "app/command_failure.h"

namespace vantrel::cli {

namespace {

constexpr size_t kBufferBytes = 1 << 20;
// The longest line: 20 digits of time, 5 of column, 5 of row, 1 of polarity,
// three commas and the line end.
constexpr size_t kLongestLine = 20 + 5 + 5 + 3 + 3 + 1;

}  // namespace

CsvEventWriter::CsvEventWriter(const std::string& path)
    : file_(std::fopen(path.c_str(), "wb")), buffer_(kBufferBytes) {
    if (!file_) throw CommandFailure(std::strerror(errno));
    static const char kHeader[] = "t,x,y,p\n";
    std::memcpy(buffer_.data(), kHeader, sizeof kHeader - 1);
    used_ = sizeof kHeader - 1;
}

CsvEventWriter::~CsvEventWriter() {
    if (file_) std::fclose(file_);
}

void CsvEventWriter::write(const Event2D* first, const Event2D* last) {
    for (const Event2D* e = first; e != last; ++e) {
        // Checking the room before each line is what lets the to_chars calls below go unchecked: a
        // line can never reach the buffer's end.
        if (buffer_.size() - used_ < kLongestLine) flush();
        char* out = buffer_.data() + used_;
        char* const end = buffer_.data() + buffer_.size();
        out = std::to_chars(out, end, e->t).ptr;
        *out++ = ',';
        out = std::to_chars(out, end, e->x).ptr;
        *out++ = ',';
        out = std::to_chars(out, end, e->y).ptr;
        *out++ = ',';
        out = std::to_chars(out, end, static_cast<unsigned>(e->p)).ptr;
        *out++ = '\n';
        used_ = static_cast<size_t>(out - buffer_.data());
    }
}

void CsvEventWriter::flush() {
    // A short write throws with errno's text, and used_ is left as it was.
    if (used_ > 0 && std::fwrite(buffer_.data(), 1, used_, file_) != used_) {
        throw CommandFailure(std::strerror(errno));
    }
    used_ = 0;
}

void CsvEventWriter::finish() {
    flush();
    const int closed = std::fclose(file_);
    // Cleared before the throw, so the destructor does not close the file a second time.
    file_ = nullptr;
    if (closed != 0) throw CommandFailure(std::strerror(errno));
}

}  // namespace vantrel::cli
