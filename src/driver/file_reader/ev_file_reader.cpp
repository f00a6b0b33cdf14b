/*
 * Picks a reader by extension: a path ending in ".raw", matched case-sensitively, gets a
 * RawFileReader, and any other path gets null.
 */
#include "vantrel/driver/file_reader/ev_file_reader.h"

#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {

std::unique_ptr<EvFileReader> EvFileReader::createFileReader(const std::string& path) {
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.compare(dot, std::string::npos, ".raw") != 0) return nullptr;
    return std::make_unique<RawFileReader>(path);
}

}  // namespace vantrel
