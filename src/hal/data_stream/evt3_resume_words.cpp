#include "hal/data_stream/evt3_resume_words.h"

namespace vantrel {

namespace {

constexpr uint16_t kPayloadMask = 0xFFF;

void appendWord(std::vector<uint8_t>& out, uint8_t type, uint16_t payload) {
    const uint16_t word = static_cast<uint16_t>((type << 12) | (payload & kPayloadMask));
    out.push_back(static_cast<uint8_t>(word & 0xFF));
    out.push_back(static_cast<uint8_t>(word >> 8));
}

}  // namespace

void appendEvt3StateWords(uint64_t timeBase, const EVT3Decoder::EVT3DecoderStatus& status, uint16_t flags,
                          std::vector<uint8_t>& out) {
    // High before low: a time-high word that changes the high part clears the low bits.
    if (flags & EVT3Decoder::kTimeHighSeen) {
        appendWord(out, Evt3Raw::EVT_TIME_HIGH, static_cast<uint16_t>((timeBase >> 12) & kPayloadMask));
    }
    if (flags & EVT3Decoder::kTimeLowSeen) {
        appendWord(out, Evt3Raw::EVT_TIME_LOW, static_cast<uint16_t>(timeBase & kPayloadMask));
    }
    if (flags & EVT3Decoder::kRowWordSeen) {
        appendWord(out, Evt3Raw::EVT_ADDR_Y, status[Evt3Raw::EVT_ADDR_Y]);
    }
    // A base beyond 12 bits lies past the sensor: no group decodes from it, as
    // from no base at all.
    if ((flags & EVT3Decoder::kVectorBaseValid) && status[Evt3Raw::VECT_BASE_X] <= kPayloadMask) {
        appendWord(out, Evt3Raw::VECT_BASE_X, status[Evt3Raw::VECT_BASE_X]);
    }
}

void appendEvt3ResumeWords(const EVT3Decoder& decoder, std::vector<uint8_t>& out) {
    appendEvt3StateWords(decoder.getTimeBase(), decoder.getDecodeStatus(), decoder.getStateFlags(), out);
    for (const Evt3Raw::RawEvent& raw : decoder.getPendingRecord()) {
        out.push_back(static_cast<uint8_t>(raw.word & 0xFF));
        out.push_back(static_cast<uint8_t>(raw.word >> 8));
    }
}

}  // namespace vantrel
