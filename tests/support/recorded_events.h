#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace vantrel::test {

// Every event of a RAW file, read from its start; a file that does not open
// fails the test.
inline std::vector<Event2D> readRecordedEvents(const std::string& path) {
    std::vector<Event2D> readBack;
    auto reader = EvFileReader::createFileReader(path);
    if (!reader || !reader->open()) {
        ADD_FAILURE() << "cannot open " << path;
        return readBack;
    }
    while (!reader->isEndReached()) {
        auto events = reader->readEvents(1 << 20);
        if (events->empty()) {
            break;
        }
        readBack.insert(readBack.end(), events->begin(), events->end());
    }
    return readBack;
}

}  // namespace vantrel::test
