/*
 * Builds an EVT3 decoder sized from the format's width and height fields. Any other encoding gets
 * a null pointer.
 */
#include "vantrel/hal/data_stream/decoder_factory.h"

#include <string>

#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {

std::unique_ptr<Decoder> DecoderFactory::createUniqueDecoder(const RawEventStreamFormat& format) {
    if (format.getEncodingType() != RawEventEncoding::EVT3) return nullptr;
    const int height = std::stoi(format["height"]);
    const int width = std::stoi(format["width"]);
    return std::make_unique<EVT3Decoder>(static_cast<unsigned short>(width), static_cast<unsigned short>(height));
}

}  // namespace vantrel
