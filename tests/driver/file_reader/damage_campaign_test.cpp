// Damaged recordings: seeded damage to copies of encoder-made recordings and
// their indexes (bit flips, overwritten words, truncation at any offset,
// damaged and missing header lines, absurd header values, appended garbage,
// damaged, foreign, stale and forged indexes). Each case is opened, read to
// the end by count and by time, seeked and exported: it must end in a clean
// read that agrees with decoding the damaged body in one go, or in a clear
// refusal; every loop is bounded, so a hang shows as a failure.
//
// VANTREL_DAMAGE_CASES and VANTREL_DAMAGE_SEED change the number of cases
// and the seed (scripts/damage-campaign.sh runs thousands).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/file_reader/bookmark_builder.h"
#include "driver/file_reader/bookmark_index.h"
#include "driver/file_reader/raw_fixture.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {
namespace {

using test::TempDir;

uint64_t fromEnvironment(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::stoull(value) : fallback;
}

enum class Damage {
    BitFlips,
    OverwrittenWords,
    Truncation,
    HeaderLineRemoved,
    HeaderByteChanged,
    AbsurdHeaderValue,
    AppendedGarbage,
    StaleIndex,
    DamagedIndex,
    ForeignIndex,
    ForgedIndex,
};
constexpr size_t kDamageKinds = 11;
const char* const kDamageNames[kDamageKinds] = {
    "bit flips",           "overwritten words", "truncation",    "header line removed",
    "header byte changed", "absurd header value", "appended garbage", "stale index (same size)",
    "damaged index",       "foreign index",     "forged index (valid CRC)",
};

enum class Outcome { CleanRead, Refused, HeaderException };
constexpr size_t kOutcomes = 3;
const char* const kOutcomeNames[kOutcomes] = {"clean read", "clear refusal", "header exception"};

struct Base {
    std::vector<uint8_t> file;   // header and body
    std::vector<uint8_t> index;  // the index the reader wrote for it
};

// Every file gets this modification time, so that an index left beside a
// changed file of the same size passes the time check and only its content
// can tell.
const std::filesystem::file_time_type kModified = std::filesystem::file_time_type::clock::now();

void writeCase(const std::string& path, const std::vector<uint8_t>& bytes) {
    test::writeFileBytes(path, bytes);
    std::filesystem::last_write_time(path, kModified);
}

class DamageCampaignTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Logger::Instance().setLogLevel(LOG_FATAL); }
    static void TearDownTestSuite() { Logger::Instance().setLogLevel(LOG_INFO); }

    std::vector<Base> makeBases() {
        std::vector<test::RawFixture> fixtures;
        emulator::SceneOptions scene;
        scene.kind = emulator::SceneKind::RealisticMix;
        scene.eventRate = 3e5;
        scene.triggerPeriodUs = 4000;
        fixtures.push_back(test::sceneFixture("mix", scene, 500000, 620000, 500000));
        scene.kind = emulator::SceneKind::MovingEdge;
        scene.eventRate = 6e5;
        scene.triggerPeriodUs = 0;
        const uint64_t nearRollover = (uint64_t{1} << 24) - 50000;
        fixtures.push_back(test::sceneFixture("edge", scene, nearRollover, nearRollover + 100000, nearRollover));
        scene.kind = emulator::SceneKind::Noise;
        scene.eventRate = 2e5;
        fixtures.push_back(test::sceneFixture("noise", scene, 3000000, 3150000, 0, {{3050000, 3080000}}));
        std::vector<Base> bases;
        for (const auto& fixture : fixtures) {
            const std::string path = dir_.path("base_" + fixture.name + ".raw");
            test::writeRawFile(path, fixture.info, fixture.body);
            std::filesystem::last_write_time(path, kModified);
            RawFileReader reader(path);
            EXPECT_TRUE(reader.open());
            bases.push_back({test::readFileBytes(path), test::readFileBytes(RawFileReader::indexPathFor(path))});
        }
        return bases;
    }

    TempDir dir_;
};

size_t headerSize(const std::vector<uint8_t>& file) {
    const std::string end = "% end\n";
    auto at = std::search(file.begin(), file.end(), end.begin(), end.end());
    return at == file.end() ? 0 : static_cast<size_t>(at - file.begin()) + end.size();
}

// Replaces the value of the header line that begins with `key`.
void setHeaderValue(std::vector<uint8_t>& file, const std::string& key, const std::string& value) {
    std::string text(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(headerSize(file)));
    const size_t at = text.find(key);
    if (at == std::string::npos) return;
    const size_t end = text.find('\n', at);
    std::vector<uint8_t> out(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at + key.size()));
    out.insert(out.end(), value.begin(), value.end());
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(end), file.end());
    file = std::move(out);
}

// One damaged case: the files written and what was done.
struct Case {
    Damage damage;
    std::vector<uint8_t> file;
    std::vector<uint8_t> index;  // empty: none beside the file
};

// Every record's event count from `first` on moved by `shift` (the index's
// total too), the CRC made valid again: each interval but the one before
// `first` still decodes to its own counts.
void shiftCountsFrom(std::vector<uint8_t>& index, size_t records, size_t count, size_t first, int64_t shift) {
    uint32_t last = 0;
    for (size_t i = first; i < count; ++i) {
        uint8_t* field = index.data() + records + i * bookmark_index::kRecordBytes + 56;
        uint32_t value = 0;
        std::memcpy(&value, field, 4);
        value = static_cast<uint32_t>(static_cast<int64_t>(value) + shift);
        std::memcpy(field, &value, 4);
        last = value;
    }
    std::string text(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(records - 9));
    const std::string key = "% total_events ";
    const size_t at = text.find(key) + key.size();
    const size_t end = text.find('\n', at);
    const std::string total = std::to_string(last);
    std::vector<uint8_t> out(index.begin(), index.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), total.begin(), total.end());
    out.insert(out.end(), index.begin() + static_cast<std::ptrdiff_t>(end), index.end());
    index = std::move(out);
    index.back() = bookmark_index::crc8(index.data(), index.size() - 1);
}

Case makeCase(const std::vector<Base>& bases, std::mt19937_64& random) {
    const Base& base = bases[random() % bases.size()];
    Case c{static_cast<Damage>(random() % kDamageKinds), base.file, {}};
    const size_t header = headerSize(c.file);
    const size_t body = c.file.size() - header;
    auto anywhere = [&] { return static_cast<size_t>(random() % c.file.size()); };
    auto inBody = [&] { return header + static_cast<size_t>(random() % std::max<size_t>(body, 1)); };
    switch (c.damage) {
    case Damage::BitFlips:
        for (int i = 1 + static_cast<int>(random() % 8); i > 0; --i) {
            const size_t at = random() % 4 == 0 ? anywhere() : inBody();
            c.file[at] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        break;
    case Damage::OverwrittenWords: {
        const size_t at = inBody() & ~size_t{1};
        const size_t words = 1 + random() % (random() % 4 == 0 ? 20000 : 50);
        for (size_t i = at; i < std::min(c.file.size(), at + 2 * words); ++i) {
            c.file[i] = static_cast<uint8_t>(random());
        }
        break;
    }
    case Damage::Truncation: {
        // Inside the header, at an even body offset, at an odd one, anywhere.
        const size_t kind = random() % 4;
        size_t at = kind == 0 ? random() % (header + 1) : anywhere();
        if (kind == 1) at = header + ((at - std::min(at, header)) & ~size_t{1});
        if (kind == 2) at = std::min(c.file.size() - 1, header + ((at - std::min(at, header)) | 1));
        c.file.resize(at);
        break;
    }
    case Damage::HeaderLineRemoved: {
        std::string text(c.file.begin(), c.file.begin() + static_cast<std::ptrdiff_t>(header));
        std::vector<size_t> starts = {0};
        for (size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] == '\n') starts.push_back(i + 1);
        }
        const size_t line = random() % starts.size();
        const size_t end = line + 1 < starts.size() ? starts[line + 1] : header;
        c.file.erase(c.file.begin() + static_cast<std::ptrdiff_t>(starts[line]),
                     c.file.begin() + static_cast<std::ptrdiff_t>(end));
        break;
    }
    case Damage::HeaderByteChanged:
        c.file[random() % std::max<size_t>(header, 1)] = static_cast<uint8_t>(random());
        break;
    case Damage::AbsurdHeaderValue: {
        static const std::vector<std::pair<std::string, std::string>> values = {
            {"% start_timestamp ", "18446744073709551615"}, {"% start_timestamp ", "18446744073709551614"},
            {"% start_timestamp ", "9223372036854775808"},  {"% start_timestamp ", "99999999999999999999999"},
            {"% start_timestamp ", "-1"},                   {"% start_timestamp ", "abc"},
            {"% geometry ", "0x0"},                         {"% geometry ", "99999x99999"},
            {"% geometry ", "1x1"},                         {"% geometry ", "x"},
            {"% geometry ", "-5x-7"},                       {"% date ", "2300-01-01 00:00:00"},
            {"% date ", "2855-12-15 14:02:13.728114"},      {"% date ", "1200-01-01 00:00:00"},
            {"% date ", "tomorrow"},                        {"% format ", "EVT2;height=720;width=1280"},
            {"% format ", "EVT3;height=0;width=0"},         {"% evt ", "2.0"},
            {"% serial_number ", std::string(3000, 'S')},
        };
        const auto& [key, value] = values[random() % values.size()];
        setHeaderValue(c.file, key, value);
        break;
    }
    case Damage::AppendedGarbage:
        for (size_t i = 1 + random() % 5000; i > 0; --i) c.file.push_back(static_cast<uint8_t>(random()));
        break;
    case Damage::StaleIndex:
        // The body changed in place, the index of the old one beside it.
        for (int i = 1 + static_cast<int>(random() % 3); i > 0; --i) {
            c.file[inBody()] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
        c.index = base.index;
        break;
    case Damage::DamagedIndex:
        c.index = base.index;
        if (random() % 2 == 0) {
            c.index.resize(random() % c.index.size());
        } else {
            for (int i = 1 + static_cast<int>(random() % 4); i > 0; --i) {
                c.index[random() % c.index.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            }
        }
        break;
    case Damage::ForeignIndex: {
        const Base& other = bases[random() % bases.size()];
        c.index = random() % 2 == 0 ? other.index : std::vector<uint8_t>(other.file.begin(), other.file.begin() + 500);
        break;
    }
    case Damage::ForgedIndex: {
        // A record field changed and the CRC made valid again.
        c.index = base.index;
        const size_t records = static_cast<size_t>(std::find(c.index.begin(), c.index.end(), 0) - c.index.begin()) + 9;
        const size_t count = (c.index.size() - 1 - records) / bookmark_index::kRecordBytes;
        if (count >= 3 && random() % 3 == 0) {
            shiftCountsFrom(c.index, records, count, 1 + random() % (count - 1), random() % 2 == 0 ? 1000 : -500);
            break;
        }
        for (int i = 1 + static_cast<int>(random() % 3); i > 0; --i) {
            const size_t record = records + (random() % count) * bookmark_index::kRecordBytes;
            static const std::array<size_t, 5> fields = {8, 16, 20, 48, 56};
            const size_t field = fields[random() % fields.size()];
            uint8_t* p = c.index.data() + record + field;
            if (field == 48) {
                // The key moves with the timestamp, or the record fails at once.
                const uint8_t delta = static_cast<uint8_t>(1 + random() % 200);
                p[0] = static_cast<uint8_t>(p[0] + delta);
                c.index[record] = p[0];
            } else {
                p[random() % 2] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
        }
        c.index.back() = bookmark_index::crc8(c.index.data(), c.index.size() - 1);
        break;
    }
    }
    return c;
}

// What the damaged file holds, as decoding its body in one go sees it.
struct Expected {
    bool opens = false;
    bool throws = false;
    std::vector<Event2D> events;
    bool monotonic = true;
};

Expected expectationFor(const std::string& path) {
    Expected expected;
    std::ifstream stream(path, std::ios::binary);
    EvFileInfo info;
    try {
        if (!RawFileReader::readFileHeader(stream, info) || info.width == 0 || info.height == 0) return expected;
    } catch (const std::exception&) {
        expected.throws = true;
        return expected;
    }
    const auto bytes = test::readFileBytes(path);
    const auto start = static_cast<size_t>(stream.tellg());
    const std::vector<uint8_t> body(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(start, bytes.size())),
                                    bytes.end());
    const bool seedFits = seedFitsBody(info.startTimestamp, static_cast<int64_t>(body.size()));
    const uint64_t seed = seedFits ? info.startTimestamp : 0;
    expected.opens = true;
    expected.events = test::decodeBody(body, seed, info.width, info.height).events;
    expected.monotonic = std::is_sorted(expected.events.begin(), expected.events.end(),
                                        [](const Event2D& a, const Event2D& b) { return a.t < b.t; });
    return expected;
}

// Reads, seeks and exports a case, recording a failure for each answer that
// disagrees with the expectation.
void exercise(RawFileReader& reader, const Expected& expected, std::mt19937_64& random, const std::string& exportPath) {
    const std::vector<Event2D>& all = expected.events;
    uint64_t count = 0;
    uint64_t start = 0;
    uint64_t end = 0;

    // By count, in a bounded number of calls, before anything asks for the
    // count: the read itself must not trust a false index.
    std::vector<Event2D> read;
    for (uint64_t calls = 0; calls <= all.size() / 7000 + 2 && !reader.isEndReached(); ++calls) {
        auto batch = reader.readEvents(7000);
        read.insert(read.end(), batch->begin(), batch->end());
    }
    ASSERT_TRUE(test::sameEvents(all, read)) << "full read by count";
    ASSERT_TRUE(reader.isEndReached()) << "the end is reached once every event was read";

    reader.getEventCount(count);
    reader.getStartTime(start);
    reader.getEndTime(end);
    ASSERT_EQ(count, all.size()) << "event count against a full decode";
    ASSERT_LE(start, end);

    // By time from the start, the README's loop: it must end.
    ASSERT_TRUE(reader.seekToTimestamp(start));
    const uint64_t dt = 1 + random() % 20000;
    const uint64_t callBound = (end - start) / dt + 3;
    uint64_t calls = 0;
    std::vector<Event2D> byTime;
    while (!reader.isEndReached()) {
        ASSERT_LE(++calls, callBound) << "reading by time does not reach the end";
        auto batch = reader.readEventsByTimeInterval(dt);
        byTime.insert(byTime.end(), batch->begin(), batch->end());
    }
    if (expected.monotonic) {
        EXPECT_TRUE(test::sameEvents(all, byTime)) << "full read by time";
    }

    // Seeks agree with the full read: by time, the first event read is at or
    // after the target and is the event the index says; by index, the seek
    // lands on the index or just after its record.
    for (int i = 0; i < 6 && !all.empty(); ++i) {
        // Damage can put events outside [start, end]: seeks to their times fail.
        const uint64_t t = random() % 2 ? all[random() % all.size()].t : start + random() % (end - start + 1);
        ASSERT_EQ(reader.seekToTimestamp(t), t >= start && t <= end) << t;
        if (t >= start && t <= end) {
            const uint64_t at = reader.getCurrentEventIndex();
            if (expected.monotonic) {
                EXPECT_EQ(at, test::firstEventAtOrAfter(all, t)) << t;
            }
            auto batch = reader.readEvents(1);
            if (at < all.size()) {
                ASSERT_EQ(batch->size(), 1u) << t;
                EXPECT_GE(batch->front().t, t);
                EXPECT_TRUE(test::sameEvents({all[at]}, *batch)) << t;
            }
        }
        const uint64_t n = random() % all.size();
        ASSERT_TRUE(reader.seekToEventIndex(n)) << n;
        const uint64_t landed = reader.getCurrentEventIndex();
        EXPECT_GE(landed, n);
        EXPECT_LE(landed, n + 32);
        auto batch = reader.readEvents(1);
        if (landed < all.size()) {
            EXPECT_TRUE(test::sameEvents({all[landed]}, *batch)) << n;
        }
    }

    // Export of a range: the new file opens and, for time-ordered bodies,
    // holds exactly the range.
    const uint64_t a = start + random() % (end - start + 1);
    const uint64_t b = a + random() % (end - a + 1);
    if (reader.exportEventsToRaw(a, b, exportPath)) {
        RawFileReader exported(exportPath);
        ASSERT_TRUE(exported.open());
        const std::vector<Event2D> range = test::readRecordingEvents(exportPath);
        if (expected.monotonic) {
            const auto from = static_cast<std::ptrdiff_t>(test::firstEventAtOrAfter(all, a));
            const auto to = static_cast<std::ptrdiff_t>(test::firstEventAtOrAfter(all, b));
            const std::vector<Event2D> want(all.begin() + from, all.begin() + to);
            EXPECT_TRUE(test::sameEvents(want, range)) << "export [" << a << ", " << b << ")";
        }
    }
}

TEST_F(DamageCampaignTest, EveryDamagedRecordingReadsCleanlyOrIsRefused) {
    const uint64_t cases = fromEnvironment("VANTREL_DAMAGE_CASES", 300);
    const uint64_t seed = fromEnvironment("VANTREL_DAMAGE_SEED", 20261215);
    const std::vector<Base> bases = makeBases();
    std::mt19937_64 random(seed);
    std::map<std::pair<size_t, size_t>, uint64_t> tally;
    const std::string path = dir_.path("case.raw");
    const std::string indexPath = RawFileReader::indexPathFor(path);
    const std::string exportPath = dir_.path("export.raw");

    for (uint64_t n = 0; n < cases; ++n) {
        const uint64_t caseSeed = random();
        std::mt19937_64 caseRandom(caseSeed);
        const Case c = makeCase(bases, caseRandom);
        SCOPED_TRACE("case " + std::to_string(n) + " (" + kDamageNames[static_cast<size_t>(c.damage)] +
                     "), seed " + std::to_string(caseSeed));
        std::error_code error;
        std::filesystem::remove(indexPath, error);
        writeCase(path, c.file);
        if (!c.index.empty()) writeCase(indexPath, c.index);

        const Expected expected = expectationFor(path);
        Outcome outcome = Outcome::Refused;
        for (int open = 0; open < 2; ++open) {  // as damaged, then with the index the first open left
            RawFileReader reader(path);
            bool opened = false;
            try {
                opened = reader.open();
            } catch (const std::exception&) {
                EXPECT_TRUE(expected.throws) << "open threw for a header that parses";
                outcome = Outcome::HeaderException;
                break;
            }
            EXPECT_FALSE(expected.throws) << "a malformed header opened";
            EXPECT_EQ(opened, expected.opens);
            if (!opened) break;
            outcome = Outcome::CleanRead;
            exercise(reader, expected, caseRandom, exportPath);
            if (::testing::Test::HasFailure()) break;
        }
        ++tally[{static_cast<size_t>(c.damage), static_cast<size_t>(outcome)}];
        if (::testing::Test::HasFailure()) break;
    }

    std::printf("Damaged recordings: %llu cases, seed %llu\n", static_cast<unsigned long long>(cases),
                static_cast<unsigned long long>(seed));
    std::printf("%-26s %12s %14s %17s\n", "damage", kOutcomeNames[0], kOutcomeNames[1], kOutcomeNames[2]);
    for (size_t d = 0; d < kDamageKinds; ++d) {
        std::printf("%-26s %12llu %14llu %17llu\n", kDamageNames[d], static_cast<unsigned long long>(tally[{d, 0}]),
                    static_cast<unsigned long long>(tally[{d, 1}]), static_cast<unsigned long long>(tally[{d, 2}]));
    }
}

}  // namespace
}  // namespace vantrel
