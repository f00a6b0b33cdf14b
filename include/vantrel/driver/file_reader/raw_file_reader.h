#pragma once

#include <fstream>

#include "vantrel/base/define/ev_file_info.h"

namespace vantrel {

class RawFileReader {
public:
    // The largest geometry a RAW file opens with: the decoder's fixed size.
    static constexpr uint16_t kMaxWidth = 1280;
    static constexpr uint16_t kMaxHeight = 720;

    // Parses the "%" lines of a RAW header from the stream's position (the
    // start of the file) into `info`, leaving fields the header does not name
    // as they were, and leaves the stream at the first body byte.
    // False, with an error logged, when the header names a format other than
    // EVT3 or an EVT version other than 3.0. A header that names EVT 3.0 but no
    // geometry gives 1280 x 720, and a larger geometry is capped to it, both
    // with a warning. A malformed number throws std::invalid_argument or
    // std::out_of_range, a malformed date the errors of parseLocalTimeString.
    static bool readFileHeader(std::ifstream& stream, EvFileInfo& info);
};

}  // namespace vantrel
