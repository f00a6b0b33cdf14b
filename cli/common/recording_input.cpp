#include "common/recording_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel::cli {

RecordingHeader readRecordingHeader(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        throw CommandFailure(errno == ENOENT ? "no such file: " + path : "cannot read " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) throw CommandFailure(path + " is not a file");
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw CommandFailure("cannot read " + path + ": " + std::strerror(errno));

    const std::string notRaw = path + " is not an EVT 3.0 RAW recording";
    // A RAW file opens with its "%" header lines; anything else is not one.
    if (stream.peek() != '%') throw CommandFailure(notRaw + " (it has no RAW header)");
    RecordingHeader header;
    try {
        if (!RawFileReader::readFileHeader(stream, header.info)) throw CommandFailure(notRaw);
    } catch (const CommandFailure&) {
        throw;
    } catch (const std::exception& e) {
        throw CommandFailure(notRaw + " (malformed header: " + e.what() + ")");
    }
    if (header.info.width == 0 || header.info.height == 0) throw CommandFailure(notRaw + " (no sensor geometry)");
    header.fileBytes = static_cast<uint64_t>(status.st_size);
    const std::streamoff offset = stream.tellg();
    header.bodyOffset = offset < 0 ? header.fileBytes : static_cast<uint64_t>(offset);
    return header;
}

void requireRawName(const std::string& path) {
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".raw") != 0) {
        throw CommandFailure(path + ": the name of a RAW recording must end in .raw");
    }
}

std::unique_ptr<EvFileReader> openRecording(const std::string& path) {
    readRecordingHeader(path);
    requireRawName(path);
    std::unique_ptr<EvFileReader> reader = EvFileReader::createFileReader(path);
    bool opened = false;
    try {
        opened = reader && reader->open();
    } catch (const std::exception& e) {
        throw CommandFailure(path + " is not an EVT 3.0 RAW recording (" + e.what() + ")");
    }
    // Whether an event is there, by reading one: asking for the count of a
    // recording whose index was loaded would decode the whole body.
    if (!opened || reader->readEvents(1)->empty()) throw EmptyRecording(path + " holds no events");
    reader->seekToEventIndex(0);
    return reader;
}

namespace {

// Whether `a` and `b` name one file: the same file when both exist, else the
// same place once links in the part that exists are resolved (an index that
// is not written yet is still the index's path).
bool sameFileOrPlace(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::exists(a, error) && fs::exists(b, error)) return fs::equivalent(a, b, error);
    const fs::path placeA = fs::weakly_canonical(fs::absolute(a, error), error);
    if (error) return a == b;
    const fs::path placeB = fs::weakly_canonical(fs::absolute(b, error), error);
    if (error) return a == b;
    return placeA == placeB;
}

}  // namespace

void refuseOverwriting(const std::string& output, const std::string& rawPath) {
    if (sameFileOrPlace(output, rawPath) || sameFileOrPlace(output, RawFileReader::indexPathFor(rawPath))) {
        throw CommandFailure("the output must be neither " + rawPath + " nor its index");
    }
}

RecordingSpan spanOf(EvFileReader& reader) {
    RecordingSpan span;
    reader.getStartTime(span.start);
    reader.getEndTime(span.end);
    if (span.end < span.start) span.end = span.start;
    return span;
}

}  // namespace vantrel::cli
