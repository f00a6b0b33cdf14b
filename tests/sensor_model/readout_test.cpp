// The row readout and the EVT 3.0 formatter of the sensor model.

#include "sensor_model/readout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "support/evt3_stream_recorder.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel::emulator {
namespace {

// Pairs the encoder's bytes into 16-bit words, low byte first, so {0x34, 0x12} gives 0x1234; a
// trailing odd byte is dropped.
std::vector<uint16_t> wordsOf(const std::vector<uint8_t>& bytes) {
    std::vector<uint16_t> words;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) words.push_back(static_cast<uint16_t>(bytes[i] | bytes[i + 1] << 8));
    return words;
}

TEST(RowReadout, ReadsRowsInTheOrderTheyAskedStampingTheReadsStart) {
    ReadoutOptions options;
    options.rowReadUs = 0.5;
    RowReadout readout(8, options);
    const std::vector<PixelEvent> fired = {
        {10.2, 5, 3, 1}, {10.3, 1, 6, 0}, {10.4, 2, 3, 1}, {10.45, 7, 2, 1},  // row 3 asks first
        {12.0, 4, 6, 1},                                                       // row 6 again, after its read
    };
    std::vector<Event2D> out;
    // The reads that are already due may be written into out during add, which is why it takes the
    // same vector; readUntil(100) then drains the rest, since every event fired before 12.2.
    readout.add(fired.data(), fired.data() + fired.size(), out);
    readout.readUntil(100, out);
    // Row 3 read at 10.2 (only its first event had fired); row 6 at 10.7,
    // row 3 again at 11.2 (its second event), row 2 at 11.7, row 6 at 12.2.
    const std::vector<Event2D> expected = {{10, 5, 3, 1}, {10, 1, 6, 0}, {11, 2, 3, 1}, {11, 7, 2, 1}, {12, 4, 6, 1}};
    // sameSequence checks the order too, so a row read out of turn fails even with the same
    // events.
    EXPECT_TRUE(test::sameSequence(expected, out));
}

TEST(RowReadout, ABusyReadoutGathersEventsPerRowAndNeverStampsBackwards) {
    ReadoutOptions options;  // 0.15 us per row
    RowReadout readout(720, options);
    std::vector<PixelEvent> fired;
    // 20 rows, each firing a pixel every 0.05 us for 50 us: far more than
    // the readout reads one by one.
    for (int k = 0; k < 1000; ++k) {
        for (uint16_t row = 0; row < 20; ++row) {
            // x is spread as (k * 7 + row) % 1280 and y as row * 30, so the 20 rows are 0, 30,
            // ..., 570, with 20000 events in all.
            fired.push_back(PixelEvent{k * 0.05, static_cast<uint16_t>((k * 7 + row) % 1280), static_cast<uint16_t>(row * 30), 1});
        }
    }
    std::vector<Event2D> out;
    readout.add(fired.data(), fired.data() + fired.size(), out);
    readout.readUntil(1e9, out);
    // No event is lost or duplicated, however far the readout falls behind.
    ASSERT_EQ(out.size(), fired.size());
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(), [](const Event2D& a, const Event2D& b) { return a.t < b.t; }));
    // Reads: runs of one time and row.
    std::map<uint64_t, int> readsPerMicrosecond;
    size_t reads = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        // A read is taken to start where the stamp or the row changes; two reads of one row within
        // the same microsecond would merge, which can only lower the read count.
        if (i == 0 || out[i].t != out[i - 1].t || out[i].y != out[i - 1].y) {
            ++reads;
            ++readsPerMicrosecond[out[i].t];
        }
    }
    for (const auto& [t, count] : readsPerMicrosecond) EXPECT_LE(count, 8) << "at " << t;  // 1 / 0.15 rows per us
    EXPECT_GT(static_cast<double>(out.size()) / reads, 2.5);  // each read takes what its row gathered
}

// The same 3000 events are read once whole and once in 7.3 us windows, and both outputs must be
// identical.
TEST(RowReadout, WindowsOfAnyLengthGiveTheSameReads) {
    std::vector<PixelEvent> fired;
    for (int k = 0; k < 3000; ++k) {
        // Events come every 0.37 us, so the last fires at 1109.63 us; polarity alternates with k.
        fired.push_back(PixelEvent{k * 0.37, static_cast<uint16_t>((k * 13) % 1280), static_cast<uint16_t>((k * 29) % 720),
                                   static_cast<uint8_t>(k % 2)});
    }
    std::vector<Event2D> whole;
    {
        RowReadout readout(720, ReadoutOptions{});
        readout.add(fired.data(), fired.data() + fired.size(), whole);
        readout.readUntil(1e9, whole);
    }
    std::vector<Event2D> windowed;
    RowReadout readout(720, ReadoutOptions{});
    size_t next = 0;
    // The loop runs until every event has been added and end has passed 1200, leaving time after
    // the last event for the backlog to drain.
    for (double end = 7.3; next < fired.size() || end < 1200; end += 7.3) {
        std::vector<Event2D> window;
        // upTo is the first event at or after end, so each window adds exactly the events fired
        // before its end.
        const size_t upTo = std::find_if(fired.begin() + next, fired.end(), [&](const PixelEvent& e) { return e.t >= end; }) -
                            fired.begin();
        readout.add(fired.data() + next, fired.data() + upTo, window);
        readout.readUntil(end, window);
        for (const Event2D& e : window) {
            // readUntil never emits a read stamped at or after its limit.
            EXPECT_LT(e.t, end);
        }
        next = upTo;
        windowed.insert(windowed.end(), window.begin(), window.end());
    }
    EXPECT_TRUE(test::sameSequence(whole, windowed));
}

TEST(RowReadsWriter, GroupsThreeOrMoreEventsOfABlockAndPolarityAsAVector) {
    using namespace test::evt3;
    struct Case {
        const char* name;
        std::vector<Event2D> reads;
        std::vector<uint16_t> words;
    };
    const Case cases[] = {
        {"two of a block stay single",
         {{5, 40, 2, 1}, {5, 41, 2, 1}},
         {timeHigh(0), timeLow(5), y(2), x(40, 1), x(41, 1)}},
        {"three of a block make a group",
         {{5, 33, 2, 1}, {5, 40, 2, 1}, {5, 63, 2, 1}},
         {timeHigh(0), timeLow(5), y(2), vectorBase(32, 1), word(Evt3Raw::VECT_12, 0x102), word(Evt3Raw::VECT_12, 0),
          word(Evt3Raw::VECT_8, 0x80)}},
        {"off events of a block before its on events",
         {{5, 70, 2, 1}, {5, 71, 2, 0}, {5, 72, 2, 1}},
         {timeHigh(0), timeLow(5), y(2), x(71, 0), x(70, 1), x(72, 1)}},
        {"blocks from left to right, one read per time and row",
         {{5, 100, 2, 1}, {5, 3, 2, 1}, {5, 4, 2, 1}, {5, 5, 2, 1}, {6, 9, 2, 0}},
         {timeHigh(0), timeLow(5), y(2), vectorBase(0, 1), word(Evt3Raw::VECT_12, 0x38), word(Evt3Raw::VECT_12, 0),
          word(Evt3Raw::VECT_8, 0), x(100, 1), timeLow(6), x(9, 0)}},
        {"a pixel read twice goes out once more as a single word",
         {{5, 1, 2, 1}, {5, 2, 2, 1}, {5, 3, 2, 1}, {5, 2, 2, 1}},
         {timeHigh(0), timeLow(5), y(2), vectorBase(0, 1), word(Evt3Raw::VECT_12, 0xE), word(Evt3Raw::VECT_12, 0),
          word(Evt3Raw::VECT_8, 0), x(2, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Evt3EncoderOptions options;
        options.vectorGroups = false;
        Evt3Encoder encoder(options);
        std::vector<Event2D> written;
        writeRowReads(c.reads.data(), c.reads.data() + c.reads.size(), 3, encoder, written);
        EXPECT_EQ(wordsOf(encoder.bytes()), c.words);
        // The decoder gives back what the writer says the words carry.
        EVT3Decoder decoder(1280, 720);
        test::DecodedStream decoded;
        decoded.attach(decoder);
        std::vector<uint8_t> bytes = encoder.bytes();
        decoder.decode(bytes);
        EXPECT_TRUE(test::sameSequence(written, decoded.events));
        // written can differ in order from the reads (71 off before 70 and 72) but never in count;
        // even the pixel read twice appears twice.
        EXPECT_EQ(written.size(), c.reads.size());
    }
}

TEST(RowReadsWriter, RefusesAnEncoderThatGroupsByItself) {
    Evt3Encoder grouping;  // vectorGroups on
    std::vector<Event2D> written;
    const Event2D read{1, 2, 3, 1};
    // The writer groups a block's events itself and throws rather than hand them to an encoder
    // that would group them again.
    EXPECT_THROW(writeRowReads(&read, &read + 1, 3, grouping, written), std::invalid_argument);
}

}  // namespace
}  // namespace vantrel::emulator
