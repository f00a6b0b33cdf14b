#include "common/recording_input.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel::cli {

RecordingHeader readRecordingHeader(const std::string& path) {
    // The reader's own checks and texts, so that every program gives the same reason.
    const auto refuse = [&path](const std::string& cause) { return CommandFailure(path + ": " + cause); };
    if (std::string problem = RawFileReader::fileProblem(path); !problem.empty()) throw refuse(problem);
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw refuse(std::string("cannot read: ") + std::strerror(errno));
    RecordingHeader header;
    std::string reason;
    try {
        if (!RawFileReader::readFileHeader(stream, header.info, reason)) throw refuse(reason);
    } catch (const CommandFailure&) {
        throw;
    } catch (const std::exception& e) {
        throw refuse(e.what());
    }
    std::error_code error;
    header.fileBytes = static_cast<uint64_t>(std::filesystem::file_size(path, error));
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
        throw CommandFailure(reader->openError().empty() ? path + ": " + e.what() : reader->openError());
    }
    if (!opened && !reader->openError().empty()) throw CommandFailure(reader->openError());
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
