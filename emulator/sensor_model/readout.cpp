/*
 * Queues pixel events by row and reads the rows one at a time, in the order in which each row
 * first received an event. A read starts once the previous read is done and the row has been asked
 * for, stamps all of that row's events with its start time floored to whole microseconds, and
 * keeps the readout busy for `rowReadUs`. `add` feeds events in order and first reads the rows
 * whose turn has come, while `readUntil` drains reads that start before a limit. `writeRowReads`
 * then takes each row read and encodes it per 32-column block as vector groups or as single words.
 */
#include "sensor_model/readout.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "evt3_encoder/evt3_encoder.h"

namespace vantrel::emulator {

namespace {

// A vector group covers one block, matching the 32 bits of its mask.
constexpr uint32_t kBlockColumns = 32;

}  // namespace

RowReadout::RowReadout(uint16_t height, const ReadoutOptions& options)
    : options_(options), pending_(height), askedAt_(height, 0), queue_(height, 0) {
    if (height == 0) throw std::invalid_argument("empty pixel array");
    if (!(options.rowReadUs > 0)) throw std::invalid_argument("row read time must be above 0");
}

bool RowReadout::readNext(double limitUs, bool inclusive, std::vector<Event2D>& out) {
    if (queueSize_ == 0) return false;
    const uint16_t row = queue_[queueHead_];
    // With busyUntil_ 100 and the row asked at 90, the read starts at 100.
    const double start = std::max(busyUntil_, askedAt_[row]);
    // `add` passes inclusive so that a read starting exactly at an event's time goes out without
    // it, while readUntil stops before its limit.
    if (inclusive ? start > limitUs : start >= limitUs) return false;

    std::vector<Pending>& events = pending_[row];
    // A stable sort keeps two events of the same pixel in their arrival order.
    std::stable_sort(events.begin(), events.end(), [](const Pending& a, const Pending& b) { return a.x < b.x; });
    const auto t = static_cast<uint64_t>(std::floor(start));
    for (const Pending& e : events) out.push_back(Event2D{t, e.x, row, e.p});
    events.clear();
    busyUntil_ = start + options_.rowReadUs;
    queueHead_ = (queueHead_ + 1) % queue_.size();
    --queueSize_;
    return true;
}

void RowReadout::add(const PixelEvent* first, const PixelEvent* last, std::vector<Event2D>& out) {
    for (const PixelEvent* e = first; e != last; ++e) {
        // Rows whose turn came at or before this event are read without it.
        while (readNext(e->t, true, out)) {
        }
        std::vector<Pending>& row = pending_[e->y];
        if (row.empty()) {
            // Only the first event sets the request time; later events join the same read.
            askedAt_[e->y] = e->t;
            queue_[(queueHead_ + queueSize_) % queue_.size()] = e->y;
            ++queueSize_;
        }
        row.push_back(Pending{e->x, e->p});
    }
}

void RowReadout::readUntil(double untilUs, std::vector<Event2D>& out) {
    while (readNext(untilUs, false, out)) {
    }
}

void writeRowReads(const Event2D* first, const Event2D* last, uint32_t vectorMinEvents, Evt3Encoder& encoder,
                   std::vector<Event2D>& written) {
    // The encoder must write single words as given, not group them itself.
    if (encoder.options().vectorGroups) throw std::invalid_argument("the encoder must not form vector groups");
    std::vector<Event2D> read;
    std::vector<Event2D> singles;
    while (first != last) {
        // One run is one row read, since a read gives all its events the same t and y.
        const Event2D* runEnd = first + 1;
        while (runEnd != last && runEnd->t == first->t && runEnd->y == first->y) ++runEnd;
        read.assign(first, runEnd);
        std::stable_sort(read.begin(), read.end(), [](const Event2D& a, const Event2D& b) { return a.x < b.x; });

        for (auto blockBegin = read.begin(); blockBegin != read.end();) {
            // For example, x 70 is in block 2, whose base is 64.
            const uint32_t block = blockBegin->x / kBlockColumns;
            auto blockEnd = blockBegin;
            while (blockEnd != read.end() && blockEnd->x / kBlockColumns == block) ++blockEnd;
            const auto base = static_cast<uint16_t>(block * kBlockColumns);
            // Within each block, polarity 0 is written before polarity 1.
            for (uint8_t polarity : {uint8_t{0}, uint8_t{1}}) {
                uint32_t mask = 0;
                singles.clear();
                for (auto e = blockBegin; e != blockEnd; ++e) {
                    if (e->p != polarity) continue;
                    const uint32_t bit = 1u << (e->x - base);
                    // A pixel read twice in one read goes out once more as a single word.
                    if ((mask & bit) != 0) {
                        singles.push_back(*e);
                    } else {
                        mask |= bit;
                    }
                }
                const auto count = static_cast<uint32_t>(std::popcount(mask));
                // A block reaching past the sensor width, for example base 96 on a width of 100,
                // falls back to single words.
                const bool fits = uint32_t{base} + kBlockColumns <= encoder.options().width;
                if (count >= vectorMinEvents && fits) {
                    encoder.encodeVectorGroup(first->t, first->y, base, polarity, mask);
                    // Clearing the lowest set bit on each pass lists the pixels in ascending x,
                    // the order the mask encodes.
                    for (uint32_t m = mask; m != 0; m &= m - 1) {
                        written.push_back(Event2D{first->t, static_cast<uint16_t>(base + std::countr_zero(m)),
                                                  first->y, polarity});
                    }
                } else {
                    // Without a vector group, every event of this polarity, duplicates included,
                    // goes out as a single word.
                    singles.clear();
                    for (auto e = blockBegin; e != blockEnd; ++e) {
                        if (e->p == polarity) singles.push_back(*e);
                    }
                }
                encoder.encode(singles.data(), singles.data() + singles.size());
                written.insert(written.end(), singles.begin(), singles.end());
            }
            blockBegin = blockEnd;
        }
        first = runEnd;
    }
}

}  // namespace vantrel::emulator
