// The virtual camera's sensor-model source: window by window it streams
// exactly what the sensor model reads out and its formatter writes, while the
// model runs ahead on a thread of its own.

#include <gtest/gtest.h>

#include <vector>

#include "sensor_model/sensor_model.h"
#include "support/evt3_stream_recorder.h"
#include "virtual_camera/scene_source.h"

namespace vantrel::emulator {
namespace {

TEST(SensorModelSource, StreamsWindowByWindowWhatTheModelReadsOut) {
    SensorModelOptions options;
    options.seed = 9;
    SensorModel direct(makeScene("moving-text", options.geometry, 9, 2e6), options);
    const ModelStream expected = recordModelStream(direct, 200000, 10000);
    ASSERT_GT(expected.events.size(), 100000u);

    SensorModelSource source(makeScene("moving-text", options.geometry, 9, 2e6), options);
    std::vector<uint8_t> bytes;
    std::vector<Event2D> events;
    for (uint64_t t = 0; t < 200000; t += 10000) source.produce(t, t + 10000, 0, bytes, &events, nullptr);
    EXPECT_TRUE(test::sameSequence(expected.events, events));
    EXPECT_EQ(expected.bytes, bytes);
}

TEST(SensorModelSource, DropsWhatWasReadOutBeforeAWindowAndStopsWhileRunningAhead) {
    SensorModelOptions options;
    SensorModelSource source(makeScene("flicker", options.geometry, 1), options);
    std::vector<uint8_t> bytes;
    std::vector<Event2D> events;
    // A window that starts late: nothing stamped before it comes out.
    source.produce(30000, 40000, 0, bytes, &events, nullptr);
    ASSERT_FALSE(events.empty());
    for (const Event2D& e : events) {
        EXPECT_GE(e.t, 30000u);
        EXPECT_LT(e.t, 40000u);
    }
    // The source goes away while its model thread runs ahead: it stops it.
}

}  // namespace
}  // namespace vantrel::emulator
