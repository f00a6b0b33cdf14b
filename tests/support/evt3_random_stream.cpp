/*
 * Builds a seeded pseudo-random EVT 3.0 stream and records, next to the bytes, the events and
 * triggers that decoding must give. Pixel events wait in a pending batch and reach the encoder
 * only before a trigger or other record is written, or at the end, so the byte order matches the
 * `order` string. Each loop pass picks one of ten segment kinds until enough events exist.
 */
#include "support/evt3_random_stream.h"

#include <random>

#include "evt3_encoder/evt3_encoder.h"

namespace vantrel::test {

using emulator::Evt3Encoder;
using emulator::Evt3EncoderOptions;

Stream randomStream(uint64_t seed, const StreamShape& shape) {
    std::mt19937_64 random(seed);
    // Uniform over 0..n-1, drawn from the one seeded generator, so the same seed and shape always
    // give the same stream.
    auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random); };
    Evt3EncoderOptions options;
    options.width = shape.width;
    options.height = shape.height;
    options.initialTimeBase = shape.startTime;
    options.maxTimeHighStep = shape.maxTimeHighStep;
    Evt3Encoder encoder(options);

    Stream s;
    // Time starts a random offset below 5000 past startTime and only grows from there.
    uint64_t t = shape.startTime + below(5000);
    std::vector<Event2D> pending;
    auto flush = [&] {
        encoder.encode(pending.data(), pending.data() + pending.size());
        pending.clear();
    };
    auto add = [&](uint64_t x, uint64_t y, uint64_t p) {
        const Event2D e{t, static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint8_t>(p)};
        pending.push_back(e);
        s.events.push_back(e);
        s.order.push_back('e');
    };

    // Checked only between segments, so a segment can carry the count past shape.events.
    while (s.events.size() < shape.events) {
        switch (below(10)) {
        case 0:
        case 1:
            for (uint64_t k = 1 + below(20); k > 0; --k) {
                t += below(4);
                add(below(shape.width), below(shape.height), below(2));
            }
            break;
        case 2:
        case 3: {
            const uint64_t y = below(shape.height);
            uint64_t x = below(shape.width);
            for (uint64_t k = 1 + below(6); k > 0 && x < shape.width; --k, x += 1 + below(4)) add(x, y, below(2));
            break;
        }
        case 4:
        case 5: {
            const uint64_t y = below(shape.height);
            const uint64_t p = below(2);
            const bool mixed = below(4) == 0;
            // Runs of 32 to 231 columns from a random start, cut at the right edge; about eight
            // columns in ten get an event, and in one run in four each has a one-in-eight chance
            // of the opposite polarity.
            for (uint64_t x = below(shape.width), end = x + 32 + below(200); x < end && x < shape.width; ++x) {
                if (below(10) < 8) add(x, y, mixed && below(8) == 0 ? 1 - p : p);
                if (below(50) == 0) add(x, y, p);  // the same pixel twice
            }
            t += below(2);
            break;
        }
        case 6: {
            const uint64_t y = below(shape.height);
            // Starts up to 40 columns left of the edge, fewer on a narrower sensor: with width
            // 1280 and a draw of 39, x runs from 1240 to 1279.
            for (uint64_t x = shape.width - 1 - below(std::min<uint64_t>(40, shape.width)); x < shape.width; ++x) {
                if (below(3) != 0) add(x, y, 1);
            }
            break;
        }
        case 7: {
            // Pending events are encoded first so that they precede the trigger in the bytes, as
            // they do in `order`.
            flush();
            const EventTriggerIn trigger{static_cast<uint16_t>(below(2)), t, static_cast<uint16_t>(below(16))};
            encoder.encodeTrigger(trigger);
            s.triggers.push_back(trigger);
            s.order.push_back('t');
            break;
        }
        case 8: {
            flush();
            // One of five fixed subtypes or a random 12-bit one; these records are encoded but not
            // expected in the output.
            const uint16_t subtypes[] = {0x014, 0x016, 0x000, 0x015, 0xFFF, static_cast<uint16_t>(below(4096))};
            encoder.encodeOther(subtypes[below(6)], random());
            break;
        }
        default:
            // One gap in four is drawn below 40,000,000, the rest below 3000.
            t += below(4) == 0 ? below(40000000) : below(3000);
            break;
        }
    }
    flush();
    s.bytes = encoder.takeBytes();
    s.vectorEvents = encoder.vectorEventCount();
    return s;
}

}  // namespace vantrel::test
