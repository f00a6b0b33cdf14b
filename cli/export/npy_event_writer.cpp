#include "export/npy_event_writer.h"

#include <cerrno>
#include <cstring>

#include "app/command_failure.h"

namespace vantrel::cli {

namespace {

constexpr size_t kBufferBytes = NpyEventWriter::kRecordBytes << 16;
// Magic, version 1.0 and the 16-bit header length come before the dictionary.
constexpr char kPrelude[] = "\x93NUMPY\x01\x00";
constexpr size_t kPreludeBytes = sizeof kPrelude - 1 + 2;
// The header grows to a multiple of this, as the format asks.
constexpr size_t kAlignment = 64;
// Digits of the largest 64-bit count: the room the shape always gets.
constexpr size_t kCountDigits = 20;

void storeLittleEndian(uint8_t* out, uint64_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::string NpyEventWriter::header(uint64_t count) {
    std::string dictionary = "{'descr': [('t', '<i8'), ('x', '<u2'), ('y', '<u2'), ('p', '|u1'), ('', '|V3')], "
                             "'fortran_order': False, 'shape': (" +
                             std::to_string(count) + ",), }";
    // Blanks stand in for the digits a larger count would take, then the
    // padding to the alignment, and the closing line end.
    const size_t fixedLength = dictionary.size() - std::to_string(count).size() + kCountDigits;
    const size_t total = (kPreludeBytes + fixedLength + 1 + kAlignment - 1) / kAlignment * kAlignment;
    dictionary.append(total - kPreludeBytes - dictionary.size() - 1, ' ');
    dictionary += '\n';

    std::string bytes(kPrelude, sizeof kPrelude - 1);
    const size_t length = dictionary.size();
    bytes += static_cast<char>(length & 0xFF);
    bytes += static_cast<char>(length >> 8);
    return bytes + dictionary;
}

NpyEventWriter::NpyEventWriter(const std::string& path)
    : file_(std::fopen(path.c_str(), "wb")), buffer_(kBufferBytes) {
    if (!file_) throw CommandFailure(std::strerror(errno));
    const std::string placeholder = header(0);
    put(placeholder.data(), placeholder.size());
}

NpyEventWriter::~NpyEventWriter() {
    if (file_) std::fclose(file_);
}

void NpyEventWriter::put(const void* data, size_t size) {
    if (std::fwrite(data, 1, size, file_) != size) {
        throw CommandFailure(std::strerror(errno));
    }
}

void NpyEventWriter::write(const Event2D* first, const Event2D* last) {
    for (const Event2D* e = first; e != last; ++e) {
        if (buffer_.size() - used_ < kRecordBytes) flush();
        uint8_t* record = buffer_.data() + used_;
        storeLittleEndian(record, e->t, 8);
        storeLittleEndian(record + 8, e->x, 2);
        storeLittleEndian(record + 10, e->y, 2);
        record[12] = e->p;
        std::memset(record + 13, 0, kRecordBytes - 13);
        used_ += kRecordBytes;
    }
    count_ += static_cast<uint64_t>(last - first);
}

void NpyEventWriter::flush() {
    put(buffer_.data(), used_);
    used_ = 0;
}

void NpyEventWriter::finish() {
    flush();
    const std::string final = header(count_);
    if (std::fseek(file_, 0, SEEK_SET) != 0) throw CommandFailure(std::strerror(errno));
    put(final.data(), final.size());
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) throw CommandFailure(std::strerror(errno));
}

}  // namespace vantrel::cli
