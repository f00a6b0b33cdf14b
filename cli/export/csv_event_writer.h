#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "export/event_writer.h"

namespace vantrel::cli {

// Text with a header line "t,x,y,p", then one event per line: timestamp in
// microseconds (the recording's own), column, row, polarity.
class CsvEventWriter : public EventWriter {
public:
    explicit CsvEventWriter(const std::string& path);
    ~CsvEventWriter() override;

    void write(const Event2D* first, const Event2D* last) override;
    void finish() override;

private:
    void flush();

    std::FILE* file_;
    std::vector<char> buffer_;
    size_t used_ = 0;
};

}  // namespace vantrel::cli
