/*
 * Runs the sensor model over a busy rotating disc in 10 ms windows, encoding each window's reads
 * as EVT 3.0, until the encoder holds at least minBytes, and keeps the bytes and counts in a
 * static so that later calls can return them.
 */
#include "model_stream.h"

#include "evt3_encoder/evt3_encoder.h"
#include "sensor_model/sensor_model.h"

namespace vantrel::bench {

const ModelStreamBytes& busyDiscStream(size_t minBytes) {
    static ModelStreamBytes stream;
    // A request no larger than the kept stream reuses it, e.g. 32 MiB then 16 MiB encodes once.
    if (stream.bytes.size() >= minBytes) return stream;
    emulator::SensorModelOptions options;
    emulator::SensorModel model(emulator::makeBusyRotatingDisc(options.geometry, 1), options);
    emulator::Evt3EncoderOptions encoderOptions;
    encoderOptions.vectorGroups = false;
    emulator::Evt3Encoder encoder(encoderOptions);
    std::vector<Event2D> read;
    std::vector<Event2D> written;
    for (uint64_t end = 10000; encoder.bytes().size() < minBytes; end += 10000) {
        read.clear();
        written.clear();
        model.run(end, read);
        emulator::writeRowReads(read.data(), read.data() + read.size(), options.readout.vectorMinEvents, encoder,
                                written);
        // Advances the encoder's time to the window's last microsecond, e.g. 9999 for the first
        // window.
        encoder.advanceTime(end - 1);
        // Counts the events writeRowReads wrote, not those the model read.
        stream.events += written.size();
    }
    stream.vectorEvents = encoder.vectorEventCount();
    stream.bytes = encoder.takeBytes();
    return stream;
}

}  // namespace vantrel::bench
