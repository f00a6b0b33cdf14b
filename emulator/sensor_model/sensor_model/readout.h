#pragma once

#include <cstdint>
#include <vector>

#include "sensor_model/pixel_array.h"
#include "vantrel/base/define/types.h"

namespace vantrel::emulator {

class Evt3Encoder;

struct ReadoutOptions {
    // Time the readout spends on one row: it reads at most 1 / rowReadUs rows
    // per microsecond. Rows that fire faster than that wait their turn and
    // gather more events, as on a busy sensor.
    double rowReadUs = 0.15;
    // A row's events of one polarity in one 32-column block go out as a vector
    // group when there are at least this many; fewer go as single-pixel words.
    uint32_t vectorMinEvents = 3;
};

// The sensor's row readout. A pixel that fires asks for its row to be read;
// rows are read one at a time, in the order they asked, each read taking all
// the events the row has gathered and stamping them with the microsecond the
// read starts. Events therefore come out grouped by time and by row, in time
// order, and the stamps never go back.
//
// Not thread-safe: one owner.
class RowReadout {
public:
    RowReadout(uint16_t height, const ReadoutOptions& options);

    // Takes pixel events in firing order (they continue the earlier ones) and
    // reads the rows whose turn comes before each of them. Read events are
    // appended to `out`: each row read as a run of one time and row, in
    // column order.
    void add(const PixelEvent* first, const PixelEvent* last, std::vector<Event2D>& out);
    // Reads the rows whose turn comes before `untilUs`; every event that fires
    // before then must have been added.
    void readUntil(double untilUs, std::vector<Event2D>& out);

private:
    struct Pending {
        uint16_t x;
        uint8_t p;
    };
    bool readNext(double limitUs, bool inclusive, std::vector<Event2D>& out);

    const ReadoutOptions options_;
    std::vector<std::vector<Pending>> pending_;  // per row
    std::vector<double> askedAt_;                // per row: when its first pending event fired
    std::vector<uint16_t> queue_;                // rows waiting, as a ring in asking order
    size_t queueHead_ = 0;
    size_t queueSize_ = 0;
    double busyUntil_ = -1e300;
};

// Writes read-out events (runs of one time and row) as the sensor's EVT 3.0
// formatter does: a row word, then for each 32-column block from left to
// right the block's off events and then its on events, each as a vector group
// when there are at least `vectorMinEvents` of them and single-pixel words
// otherwise. Time words come as time advances. Appends the events in the
// order the words carry them to `written`, which is what a decoder gives back.
// The encoder must be one that writes single words as given (vectorGroups
// off); std::invalid_argument otherwise.
void writeRowReads(const Event2D* first, const Event2D* last, uint32_t vectorMinEvents, Evt3Encoder& encoder,
                   std::vector<Event2D>& written);

}  // namespace vantrel::emulator
