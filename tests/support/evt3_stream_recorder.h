#pragma once

// Test helpers for EVT 3.0 streams: hand-made words and a recorder that
// captures what a decoder delivers, in delivery order.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"
#include "vantrel/hal/data_stream/decoder.h"

namespace vantrel::test {

namespace evt3 {
constexpr uint16_t word(uint8_t type, uint16_t payload) {
    return static_cast<uint16_t>((type << 12) | (payload & 0xFFF));
}
constexpr uint16_t y(uint16_t row) {
    return word(Evt3Raw::EVT_ADDR_Y, row);
}
constexpr uint16_t x(uint16_t column, uint8_t p = 1) {
    return word(Evt3Raw::EVT_ADDR_X, column | (p << 11));
}
constexpr uint16_t vectorBase(uint16_t column, uint8_t p = 1) {
    return word(Evt3Raw::VECT_BASE_X, column | (p << 11));
}
constexpr uint16_t timeLow(uint16_t low) {
    return word(Evt3Raw::EVT_TIME_LOW, low);
}
constexpr uint16_t timeHigh(uint16_t high) {
    return word(Evt3Raw::EVT_TIME_HIGH, high);
}
constexpr uint16_t trigger(uint8_t edge, uint8_t channel) {
    return word(Evt3Raw::EXT_TRIGGER, static_cast<uint16_t>((channel << 8) | edge));
}
constexpr uint16_t other(uint16_t subtype) {
    return word(Evt3Raw::OTHERS, subtype);
}
// The three words of a vector group with a 32-bit column mask.
inline std::vector<uint16_t> vector32(uint32_t mask) {
    return {word(Evt3Raw::VECT_12, mask & 0xFFF), word(Evt3Raw::VECT_12, (mask >> 12) & 0xFFF),
            word(Evt3Raw::VECT_8, (mask >> 24) & 0xFF)};
}
}  // namespace evt3

// Builds a little-endian byte stream from words and word lists.
class WordStream {
public:
    WordStream() = default;
    WordStream(std::initializer_list<uint16_t> words) { add(words); }
    WordStream& add(uint16_t w) {
        bytes_.push_back(static_cast<uint8_t>(w & 0xFF));
        bytes_.push_back(static_cast<uint8_t>(w >> 8));
        return *this;
    }
    WordStream& add(std::initializer_list<uint16_t> words) {
        for (uint16_t w : words) add(w);
        return *this;
    }
    WordStream& add(const std::vector<uint16_t>& words) {
        for (uint16_t w : words) add(w);
        return *this;
    }
    std::vector<uint8_t>& bytes() { return bytes_; }
    size_t words() const { return bytes_.size() / 2; }

private:
    std::vector<uint8_t> bytes_;
};

// Records every batch, event and trigger a decoder delivers. `order` lists
// what arrived as a string: 'e' for a pixel event, 't' for a trigger.
struct DecodedStream {
    std::vector<Event2D> events;
    std::vector<size_t> batchSizes;
    std::vector<EventTriggerIn> triggers;
    std::string order;

    void attach(Decoder& decoder) {
        decoder.eventCallback = [this](Event2D* first, Event2D* last) {
            batchSizes.push_back(static_cast<size_t>(last - first));
            events.insert(events.end(), first, last);
            order.append(static_cast<size_t>(last - first), 'e');
        };
        decoder.triggerCallback = [this](const EventTriggerIn& trigger) {
            triggers.push_back(trigger);
            order.push_back('t');
        };
    }
};

// Decodes `bytes` cut into chunks of the given sizes (each copied to a buffer
// of exactly its size, so reading past a chunk is caught by sanitizers).
inline int decodeInChunks(Decoder& decoder, const std::vector<uint8_t>& bytes, const std::vector<size_t>& sizes) {
    int delivered = 0;
    size_t offset = 0;
    for (size_t size : sizes) {
        std::vector<uint8_t> chunk(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
        delivered += decoder.decode(chunk);
        offset += size;
    }
    return delivered;
}

inline std::string describe(const Event2D& e) {
    return "{t=" + std::to_string(e.t) + " x=" + std::to_string(e.x) + " y=" + std::to_string(e.y) +
           " p=" + std::to_string(e.p) + "}";
}
inline std::string describe(const EventTriggerIn& e) {
    return "{t=" + std::to_string(e.t) + " p=" + std::to_string(e.p) + " id=" + std::to_string(e.id) + "}";
}
inline bool same(const Event2D& a, const Event2D& b) {
    return a.t == b.t && a.x == b.x && a.y == b.y && a.p == b.p;
}
inline bool same(const EventTriggerIn& a, const EventTriggerIn& b) {
    return a.t == b.t && a.p == b.p && a.id == b.id;
}

// Compares two lists element by element and names the first difference.
template <typename T>
::testing::AssertionResult sameSequence(const std::vector<T>& expected, const std::vector<T>& actual) {
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
        if (!same(expected[i], actual[i])) {
            return ::testing::AssertionFailure() << "first difference at " << i << ": expected "
                                                 << describe(expected[i]) << ", got " << describe(actual[i]);
        }
    }
    if (expected.size() != actual.size()) {
        return ::testing::AssertionFailure() << "expected " << expected.size() << " items, got " << actual.size();
    }
    return ::testing::AssertionSuccess();
}

// Whether `part` is `whole` with some items left out: each item of `part`
// appears in `whole`, unchanged and in the same order. Names the first that does not.
template <typename T>
::testing::AssertionResult orderedSubset(const std::vector<T>& part, const std::vector<T>& whole) {
    size_t next = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        while (next < whole.size() && !same(whole[next], part[i])) ++next;
        if (next == whole.size()) {
            return ::testing::AssertionFailure() << "item " << i << " " << describe(part[i])
                                                 << " is not in the rest of the whole";
        }
        ++next;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace vantrel::test
