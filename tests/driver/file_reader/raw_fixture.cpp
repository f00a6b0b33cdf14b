/*
 * Builds EVT 3.0 RAW fixtures for reader tests, together with the reference each reader result is
 * compared against. Synthetic scenes, or hand-placed words, pass through Evt3Encoder into a body.
 * That body is paired with an EvFileInfo header whose start timestamp also seeds the reference
 * decode. decodeBody decodes a body twice: once in one call for the events and triggers, and once
 * word by word to record where a read may resume. fixtureCatalogue collects the edge cases: a
 * clock near 2^24 µs, an unset start, a header ahead of its data, a single timestamp, a very short
 * span, stray words, a time step back, and an empty body. The file helpers write a header and body
 * to disk and read events back through EvFileReader.
 */
#include "driver/file_reader/raw_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "evt3_encoder/evt3_encoder.h"
#include "support/evt3_stream_recorder.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel::test {

using emulator::Evt3Encoder;
using emulator::Evt3EncoderOptions;
using emulator::SceneKind;
using emulator::SceneOptions;
using emulator::SyntheticScene;

// Uses two decoders with the same seed. The first sees the whole body at once and fills events and
// triggers through its callbacks. The second gets one 16-bit word per call and stores the running
// total of events after each word.
DecodedBody decodeBody(const std::vector<uint8_t>& body, uint64_t seedTimestamp, uint16_t width, uint16_t height) {
    DecodedBody decoded;
    {
        // The block ends this decoder and its callbacks, which capture `decoded` by reference,
        // before the second decoder is built.
        EVT3Decoder decoder(width, height);
        decoder.setLastTimestamp(seedTimestamp);
        decoder.eventCallback = [&](Event2D* first, Event2D* last) {
            decoded.events.insert(decoded.events.end(), first, last);
        };
        decoder.triggerCallback = [&](const EventTriggerIn& trigger) { decoded.triggers.push_back(trigger); };
        // decode is handed a copy, so the const body itself is never passed to the decoder.
        std::vector<uint8_t> copy = body;
        decoder.decode(copy);
    }
    EVT3Decoder wordByWord(width, height);
    wordByWord.setLastTimestamp(seedTimestamp);
    std::vector<uint8_t> copy = body;
    uint64_t delivered = 0;
    // One entry is added per whole word. For a 6-byte body there are three entries, and a trailing
    // odd byte is never fed: a 5-byte body gives two entries.
    for (size_t i = 0; i + 1 < copy.size(); i += 2) {
        delivered += static_cast<uint64_t>(wordByWord.decode(&copy[i], &copy[i + 2]));
        decoded.eventsAfterWord.push_back(delivered);
    }
    return decoded;
}

// Uses a linear scan in stream order rather than a binary search, because a body that steps back
// is not sorted. For times {5, 3, 8} and t = 4 it returns 0. If no event qualifies, it returns
// events.size().
size_t firstEventAtOrAfter(const std::vector<Event2D>& events, uint64_t t) {
    return static_cast<size_t>(std::find_if(events.begin(), events.end(), [t](const Event2D& e) { return e.t >= t; }) -
                               events.begin());
}

RawFixture sceneFixture(const std::string& name, const SceneOptions& sceneOptions, uint64_t beginUs, uint64_t endUs,
                        uint64_t headerStart, const std::vector<QuietWindow>& quiet) {
    SyntheticScene scene(sceneOptions);
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    scene.generate(beginUs, endUs, events, triggers);
    // Each quiet window is half-open: an event at w.begin is removed, and one at w.end is kept.
    auto inQuiet = [&](uint64_t t) {
        return std::any_of(quiet.begin(), quiet.end(), [t](const QuietWindow& w) { return t >= w.begin && t < w.end; });
    };
    std::erase_if(events, [&](const Event2D& e) { return inQuiet(e.t); });
    std::erase_if(triggers, [&](const EventTriggerIn& e) { return inQuiet(e.t); });

    // Using the numbers below, header_ahead_of_body has headerStart 9000000 and beginUs 3000000,
    // so the encoder starts at 3000000. The "unset start" fixtures pass a headerStart of 0, so the
    // encoder starts at 0.
    Evt3EncoderOptions options;
    // The encoder mirrors the decoder, which starts from the header's time;
    // a header ahead of the data starts the encoder just before the data.
    options.initialTimeBase = std::min(headerStart, beginUs);
    Evt3Encoder encoder(options);
    encoder.encode(events, triggers);

    RawFixture fixture;
    fixture.name = name;
    // The header start is what a reader seeds its decoder with, so decodeBody must be given this
    // same value.
    fixture.info.startTimestamp = headerStart;
    fixture.info.serialNumber = "FIXTURE-" + name;
    fixture.body = encoder.takeBytes();
    return fixture;
}

namespace {

// Only these four fields are set; every other SceneOptions field keeps its default.
SceneOptions sceneOf(SceneKind kind, double rate, uint64_t triggerPeriodUs, uint64_t seed) {
    SceneOptions options;
    options.kind = kind;
    options.eventRate = rate;
    options.triggerPeriodUs = triggerPeriodUs;
    options.seed = seed;
    return options;
}

// Every event at one timestamp, with a few triggers at it too.
RawFixture oneTimestamp(const std::string& name, uint64_t headerStart) {
    // A fixed seed of 7 makes the 3000 positions, inside 1280x720, the same on every run.
    constexpr uint64_t kTime = 7000000;
    std::mt19937 random(7);
    std::vector<Event2D> events;
    for (int i = 0; i < 3000; ++i) {
        events.push_back(Event2D{kTime, static_cast<uint16_t>(random() % 1280), static_cast<uint16_t>(random() % 720),
                                 static_cast<uint8_t>(random() % 2)});
    }
    // Sorting by row and then column keeps each row's events contiguous in the single-timestamp
    // stream.
    std::sort(events.begin(), events.end(),
              [](const Event2D& a, const Event2D& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::vector<EventTriggerIn> triggers = {{1, kTime, 0}, {0, kTime, 3}};
    Evt3EncoderOptions options;
    // With a headerStart of 0, the "unset start" variant encodes from a time base of 0 while every
    // event sits at 7000000.
    options.initialTimeBase = headerStart;
    Evt3Encoder encoder(options);
    encoder.encode(events, triggers);
    RawFixture fixture;
    fixture.name = name;
    fixture.info.startTimestamp = headerStart;
    fixture.body = encoder.takeBytes();
    return fixture;
}

// Words before any time word (a recording that began mid-stream), a closed
// row, a counter record and a vector group, then an ordinary scene.
RawFixture handMade() {
    constexpr uint64_t kHeaderStart = 50000;
    Evt3EncoderOptions options;
    options.initialTimeBase = kHeaderStart;
    Evt3Encoder encoder(options);
    // Packs a 4-bit type above a 12-bit payload; the mask keeps a wide payload out of the type
    // bits. For example, word(0x2, 0x80B) gives 0x280B, and word(0x0, 5) gives 0x0005.
    auto word = [](uint8_t type, uint16_t payload) { return static_cast<uint16_t>((type << 12) | (payload & 0xFFF)); };
    encoder.appendRawWord(word(0x2, 3));     // x before any row: dropped
    encoder.appendRawWord(word(0x0, 5));     // row 5
    encoder.appendRawWord(word(0x2, 10));    // events at the header's time
    encoder.appendRawWord(word(0x2, 0x80B)); // polarity 1, column 11
    encoder.appendRawWord(word(0x3, 64));    // vector base
    encoder.appendRawWord(word(0x4, 0xF0F));
    encoder.appendRawWord(word(0x4, 0x001));
    encoder.appendRawWord(word(0x5, 0x80));
    encoder.appendRawWord(word(0x1, 5));     // row closed
    encoder.appendRawWord(word(0x2, 12));    // dropped
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    // The scene runs from 60000 to 400000 µs, after the header start of 50000 and after the raw
    // words above.
    SyntheticScene scene(sceneOf(SceneKind::RealisticMix, 4e5, 3000, 11));
    scene.generate(60000, 400000, events, triggers);
    // Splitting the scene in two puts the two encodeOther records in the middle of the event
    // stream rather than at an edge.
    const size_t half = events.size() / 2;
    std::vector<Event2D> firstHalf(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(half));
    std::vector<Event2D> secondHalf(events.begin() + static_cast<std::ptrdiff_t>(half), events.end());
    encoder.encode(firstHalf);
    encoder.encodeOther(0x014, 0x123456789ABCull);
    encoder.encodeOther(0x016, 42);
    encoder.encode(secondHalf);
    RawFixture fixture;
    fixture.name = "hand_made";
    fixture.info.startTimestamp = kHeaderStart;
    fixture.info.serialNumber = "HAND";
    fixture.body = encoder.takeBytes();
    return fixture;
}

}  // namespace

// A noise scene spanning 20 ms from the header start, with only the first qualifying word changed.
RawFixture steppedBackFixture() {
    RawFixture fixture = sceneFixture("stepped_back", sceneOf(SceneKind::Noise, 2e6, 0, 9), 1000000, 1020000, 1000000);
    fixture.monotonic = false;
    // The scene holds no multi-word records, so every word typed as a time
    // high is one.
    const size_t words = fixture.body.size() / 2;
    // The scan starts halfway through the words so the step back falls mid-body. Each word is
    // stored low byte first.
    for (size_t i = words / 2; i < words; ++i) {
        const uint16_t word = static_cast<uint16_t>(fixture.body[2 * i] | (fixture.body[2 * i + 1] << 8));
        // A payload of zero is skipped because subtracting one would borrow into the type nibble.
        // For example, 0x8005 becomes 0x8004, while 0x8000 would become 0x7FFF.
        if ((word >> 12) == 0x8 && (word & 0xFFF) > 0) {
            const uint16_t lowered = static_cast<uint16_t>(word - 1);
            fixture.body[2 * i] = static_cast<uint8_t>(lowered & 0xFF);
            fixture.body[2 * i + 1] = static_cast<uint8_t>(lowered >> 8);
            return fixture;
        }
    }
    // This records a non-fatal gtest failure; the fixture is still returned, with monotonic
    // already false.
    ADD_FAILURE() << "no time-high word to lower";
    return fixture;
}

RawFixture wrappingClockFixture(size_t clusters) {
    constexpr uint64_t kGapUs = 20000000;
    std::vector<Event2D> events;
    for (size_t c = 0; c < clusters; ++c) {
        // Cluster c sits at 1000 + c·20 s plus a 0 to 1800 µs jitter. For c = 2 this gives 1000 +
        // 40000000 + 600 = 40001600, and the four events fall at that time plus 0 to 3.
        const uint64_t t = 1000 + c * kGapUs + (c % 7) * 300;
        for (uint16_t i = 0; i < 4; ++i) {
            events.push_back(Event2D{t + i, static_cast<uint16_t>((c * 37 + i * 301) % 1280),
                                     static_cast<uint16_t>((c * 11) % 720), static_cast<uint8_t>(i % 2)});
        }
    }
    Evt3EncoderOptions options;
    options.maxTimeHighStep = 2047;
    Evt3Encoder encoder(options);
    encoder.encode(events);
    // startTimestamp is left at the EvFileInfo default.
    RawFixture fixture;
    fixture.name = "wrapping_clock";
    fixture.info.serialNumber = "FIXTURE-WRAP";
    fixture.body = encoder.takeBytes();
    return fixture;
}

std::vector<RawFixture> fixtureCatalogue() {
    // This value is 16777216 − 400000 = 16377216. Because the scene runs 1500000 µs beyond it, the
    // stream crosses 2^24 µs.
    constexpr uint64_t kNearRollover = (uint64_t{1} << 24) - 400000;
    std::vector<RawFixture> fixtures;
    // The quiet windows remove 60 ms and 4.5 ms stretches, one before the rollover and one after
    // it.
    fixtures.push_back(sceneFixture("rollover_mix_triggers", sceneOf(SceneKind::RealisticMix, 3e5, 4000, 1),
                                    kNearRollover, kNearRollover + 1500000, kNearRollover,
                                    {{kNearRollover + 500000, kNearRollover + 560000},
                                     {kNearRollover + 1000000, kNearRollover + 1004500}}));
    fixtures.push_back(sceneFixture("moving_edge_unset_start", sceneOf(SceneKind::MovingEdge, 2e6, 0, 2), 2000000,
                                    2400000, 0));
    RawFixture ahead = sceneFixture("header_ahead_of_body", sceneOf(SceneKind::Noise, 2e5, 2500, 3), 3000000, 3300000,
                                    9000000);
    fixtures.push_back(ahead);
    fixtures.push_back(oneTimestamp("one_timestamp", 7000000));
    fixtures.push_back(oneTimestamp("one_timestamp_unset_start", 0));
    // The span is only 1500 µs, from 100 to 1600.
    fixtures.push_back(sceneFixture("shorter_than_a_period", sceneOf(SceneKind::Noise, 1e6, 0, 4), 100, 1600, 100));
    fixtures.push_back(handMade());
    fixtures.push_back(steppedBackFixture());
    // The body stays empty, so the file is a header alone with a start of 1234.
    RawFixture empty;
    empty.name = "empty_body";
    empty.info.startTimestamp = 1234;
    fixtures.push_back(empty);
    return fixtures;
}

TempDir::TempDir() {
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/vantrel_raw_XXXXXX";
    dir_ = mkdtemp(pattern);
}

TempDir::~TempDir() {
    std::error_code error;
    // The error_code overload keeps the destructor from throwing; a failed removal is ignored.
    std::filesystem::remove_all(dir_, error);
}

void writeRawFile(const std::string& path, const EvFileInfo& info, const std::vector<uint8_t>& body) {
    // trunc replaces any earlier contents, so a path can be reused within a test.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string header = generateEvFileHeader(info);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // When the file does not open, the stream yields no characters and the result is empty.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<Event2D> readRecordingEvents(const std::string& path) {
    std::vector<Event2D> events;
    auto reader = EvFileReader::createFileReader(path);
    if (!reader || !reader->open()) return events;
    // Reads in batches of up to 1048576 events. An empty batch also stops the loop, so a reader
    // that never reports its end cannot spin forever.
    while (!reader->isEndReached()) {
        const auto batch = reader->readEvents(1 << 20);
        if (batch->empty()) break;
        events.insert(events.end(), batch->begin(), batch->end());
    }
    return events;
}

::testing::AssertionResult sameEvents(const std::vector<Event2D>& expected, const std::vector<Event2D>& actual) {
    return sameSequence(expected, actual);
}

}  // namespace vantrel::test
