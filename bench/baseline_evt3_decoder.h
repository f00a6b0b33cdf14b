#pragma once

// The yardstick for EVT 3.0 decoding speed: a plain decoder as the fastest
// open decoders are written, with one switch per word and every event
// appended to a vector that is reused from buffer to buffer. It follows time,
// row and vector base, and drops pixels outside the geometry; it keeps no
// state across a vector group cut by a buffer boundary (the buffers here are
// cut at whole groups).

#include <cstdint>
#include <vector>

#include "vantrel/base/define/types.h"

namespace vantrel::bench {

class BaselineEvt3Decoder {
public:
    BaselineEvt3Decoder(uint16_t width, uint16_t height) : width_(width), height_(height) { events_.reserve(1 << 20); }

    // Decodes whole words; the events of the buffer are in events() until the next call.
    void decode(const uint8_t* begin, const uint8_t* end) {
        events_.clear();
        const auto* word = reinterpret_cast<const uint16_t*>(begin);
        const auto* last = reinterpret_cast<const uint16_t*>(end);
        for (; word < last; ++word) {
            const uint16_t w = *word;
            const uint16_t payload = w & 0xFFF;
            switch (w >> 12) {
            case 0x0:  // row
                row_ = payload;
                break;
            case 0x2:  // single pixel
                if ((payload & 0x7FF) < width_ && row_ < height_) {
                    events_.push_back(Event2D{time_, static_cast<uint16_t>(payload & 0x7FF), row_,
                                              static_cast<uint8_t>(payload >> 11)});
                }
                break;
            case 0x3:  // vector base
                base_ = payload & 0x7FF;
                polarity_ = static_cast<uint8_t>(payload >> 11);
                break;
            case 0x4:  // 12-bit mask, first or second of a group
            case 0x5: {  // 8-bit mask, last of a group
                const bool last8 = (w >> 12) == 0x5;
                for (uint32_t bits = last8 ? payload & 0xFF : payload; bits != 0; bits &= bits - 1) {
                    const uint32_t x = base_ + static_cast<uint32_t>(__builtin_ctz(bits));
                    if (x < width_ && row_ < height_) {
                        events_.push_back(Event2D{time_, static_cast<uint16_t>(x), row_, polarity_});
                    }
                }
                base_ += last8 ? 8 : 12;
                break;
            }
            case 0x6:  // time low
                time_ = (time_ & ~uint64_t{0xFFF}) | payload;
                break;
            case 0x8: {  // time high, with the 24-bit wrap
                const uint64_t high = payload;
                const uint64_t lastHigh = (time_ >> 12) & 0xFFF;
                if (high < lastHigh) time_ += uint64_t{1} << 24;
                time_ = (time_ & ~uint64_t{0xFFFFFF}) | (high << 12);
                break;
            }
            default:
                break;
            }
        }
    }

    const std::vector<Event2D>& events() const { return events_; }

private:
    const uint16_t width_;
    const uint16_t height_;
    uint64_t time_ = 0;
    uint16_t row_ = 0;
    uint32_t base_ = 0;
    uint8_t polarity_ = 0;
    std::vector<Event2D> events_;
};

}  // namespace vantrel::bench
