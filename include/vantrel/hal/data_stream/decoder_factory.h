#pragma once

#include <memory>

#include "vantrel/hal/data_stream/decoder.h"
#include "vantrel/hal/data_stream/raw_event_stream_format.h"

namespace vantrel {

class DecoderFactory {
public:
    // A new decoder for `format`, or null when its encoding is Unsupported.
    // Needs the options "height" and "width": a missing option throws
    // std::out_of_range("option not found"), a value that is not a number
    // std::invalid_argument, one outside the int range std::out_of_range.
    static std::unique_ptr<Decoder> createUniqueDecoder(const RawEventStreamFormat& format);
};

}  // namespace vantrel
