/*
 * Tallies an EVT 3.0 byte stream word by word, taking each word's type from the top 4 bits of its
 * second, high byte. A row opens at a row word and closes at the next row or time word or at the
 * stream's end, counting its single x words and whether any vector word followed.
 */
#include "evt3_encoder/word_mix.h"

#include <algorithm>

#include "vantrel/hal/data_stream/decoder.h"

namespace vantrel::emulator {

WordMix countWordMix(const std::vector<uint8_t>& bytes) {
    WordMix mix;
    bool inRow = false;
    bool rowHasVector = false;
    uint64_t singles = 0;
    auto endRow = [&] {
        if (!inRow) return;
        ++mix.singlesPerRow[std::min<uint64_t>(singles, mix.singlesPerRow.size() - 1)];
        if (rowHasVector) ++mix.rowsWithVectors;
        inRow = false;
    };
    // A trailing odd byte is ignored; x words before any row word count only in words.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const unsigned type = bytes[i + 1] >> 4;
        ++mix.words[type];
        ++mix.total;
        switch (type) {
        case Evt3Raw::EVT_ADDR_Y:
            endRow();
            inRow = true;
            rowHasVector = false;
            singles = 0;
            break;
        case Evt3Raw::EVT_ADDR_X:
            singles += inRow ? 1 : 0;
            break;
        case Evt3Raw::VECT_12:
        case Evt3Raw::VECT_8:
        case Evt3Raw::VECT_BASE_X:
            rowHasVector = rowHasVector || inRow;
            break;
        case Evt3Raw::EVT_TIME_LOW:
        case Evt3Raw::EVT_TIME_HIGH:
            endRow();
            break;
        default:
            break;
        }
    }
    endRow();
    return mix;
}

}  // namespace vantrel::emulator
