#include "hal/data_stream/evt3_stream_join.h"

namespace vantrel {

std::size_t Evt3StreamJoin::begin(const uint8_t* data, std::size_t size) {
    if (decoder_ == nullptr) return 0;
    // Little-endian words: the type is the high nibble of each word's second byte.
    std::size_t offset = 0;
    while (offset + 1 < size && (data[offset + 1] >> 4) != Evt3Raw::EVT_TIME_HIGH) offset += 2;
    if (offset + 1 >= size) return size;

    // Replacing the status with itself drops a record the last run cut off.
    decoder_->setDecodeStatus(decoder_->getDecodeStatus());
    decoder_->setStateFlags(decoder_->getStateFlags() &
                            static_cast<uint16_t>(~(EVT3Decoder::kRowWordSeen | EVT3Decoder::kVectorBaseValid)));
    decoder_ = nullptr;
    return offset;
}

}  // namespace vantrel
