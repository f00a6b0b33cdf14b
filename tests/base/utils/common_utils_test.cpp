/*
 * Checks the byte, number, IP-address and local-time helpers of common_utils against tables of
 * inputs and expected outputs, each TEST standing alone. The time tests pin the process time zone
 * with ScopedTimeZone for their scope, so the expected wall-clock texts hold whatever zone the
 * machine uses; the anchor instants kSummer and kWinter are shared between them. Parsing failures
 * are told apart by exception type and message, and the round trips require that the text written
 * for an instant parses back to that same instant.
 */
#include "vantrel/base/utils/common_utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/time_zone.h"

namespace vantrel {
namespace {

using namespace std::chrono;
using test::ScopedTimeZone;

TEST(ConvertEndianTest, SwapsEachPairAndLeavesAnOddLastByte) {
    // The swap works in place on each pair of bytes: {1,2,3,4,5} becomes {2,1,4,3,5}, with the
    // unpaired fifth byte left where it is, and empty or one-byte buffers come back unchanged.
    const std::vector<std::pair<std::vector<uint8_t>, std::vector<uint8_t>>> cases = {
        {{}, {}},
        {{0x01}, {0x01}},
        {{0x01, 0x02}, {0x02, 0x01}},
        {{0x01, 0x02, 0x03, 0x04, 0x05}, {0x02, 0x01, 0x04, 0x03, 0x05}},
    };
    // The structured binding copies each case, so convertEndian changes that copy and never the
    // table.
    for (auto [input, expected] : cases) {
        convertEndian(input);
        EXPECT_EQ(input, expected);
    }
}

TEST(BufToU32BETest, ReadsMostSignificantByteFirst) {
    // Two words are read from one buffer: bytes 12 34 56 78 give 0x12345678, and FF 00 00 01 at
    // offset 4 give 0xFF000001.
    const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0xFF, 0x00, 0x00, 0x01};
    EXPECT_EQ(bufToU32BE(bytes), 0x12345678u);
    EXPECT_EQ(bufToU32BE(bytes + 4), 0xFF000001u);
}

TEST(BinarySearchTimestampTest, FindsTheFirstEventAtOrAfterTheTime) {
    // Two events share t=100, so the search must land on the first of the equal run, index 1, and
    // not the second.
    std::vector<Event2D> events = {{50, 0, 0, 0}, {100, 1, 0, 0}, {100, 2, 0, 0}, {150, 3, 0, 0}};
    Event2D* first = events.data();
    Event2D* last = first + events.size();
    // Each pair is a time and the expected index. Any t above 50 and up to 100 gives 1, t=101
    // skips both 100s to index 3, and t=200 is past every event, giving 4, which equals last.
    const std::vector<std::pair<uint64_t, ptrdiff_t>> cases = {{0, 0}, {50, 0}, {51, 1}, {100, 1},
                                                               {101, 3}, {150, 3}, {200, 4}};
    for (auto [t, index] : cases) EXPECT_EQ(binarySearchTimestamp(t, first, last) - first, index) << "t=" << t;
    // With first == last there is nothing to search, and the result is that same pointer.
    EXPECT_EQ(binarySearchTimestamp(10, first, first), first) << "empty range";
}

TEST(InterfaceTypeTest, NamesUsbAndNothingElse) {
    EXPECT_EQ(interfaceTypetoString(USB), "USB");
    // Values cast from 1 and -1 have no name and both fall back to "UNDEFINED".
    EXPECT_EQ(interfaceTypetoString(static_cast<InterfaceType>(1)), "UNDEFINED");
    EXPECT_EQ(interfaceTypetoString(static_cast<InterfaceType>(-1)), "UNDEFINED");
}

TEST(NumberTextTest, PadsWithZerosToTheWidth) {
    EXPECT_EQ(hexToString(255, 4), "00FF");
    EXPECT_EQ(hexToString(0xABCDEF, 2), "ABCDEF");
    // Width is a minimum and never truncates, as 0xABCDEF shows. -1 prints as eight F digits, so
    // the value is written as a 32-bit unsigned number.
    EXPECT_EQ(hexToString(-1, 4), "FFFFFFFF");
    EXPECT_EQ(hexToString(0, 0), "0");
    EXPECT_EQ(intToString(7, 3), "007");
    EXPECT_EQ(intToString(1234, 2), "1234");
    // The minus sign counts toward the width: -5 at width 3 is "-05", not "-005".
    EXPECT_EQ(intToString(-5, 3), "-05");
    EXPECT_EQ(intToString(0, 1), "0");
}

TEST(IpTextTest, ValidatesDottedQuads) {
    // One trailing dot is accepted, but two are not. Leading zeros ("01"), a part above 255, empty
    // parts, signs, spaces, letters and any count of parts other than four are all rejected.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"192.168.1.10", true},  {"192.168.1.10.", true}, {"0.0.0.0", true},       {"255.255.255.255", true},
        {"192.168.01.10", false}, {"192.168.1", false},   {"1.2.3.4.5", false},    {"256.1.1.1", false},
        {"a.b.c.d", false},       {"", false},            {"1..3.4", false},       {".1.2.3", false},
        {"1.2.3.4..", false},     {"1.2.3.-4", false},    {"1.2.3.99999999999", false}, {"1.2.3. 4", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(isValidIP(text), valid) << '"' << text << '"';
}

TEST(IpTextTest, ConvertsBetweenTextAndNumber) {
    // stringToIP is laxer than isValidIP. Missing parts read as zero ("10.1" gives 0x0A010000),
    // parts past the fourth are dropped, and a part of 256 leaves its byte at zero instead of
    // being refused.
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"192.168.1.10", 0xC0A8010Au}, {"10.1", 0x0A010000u}, {"1.2.3.4.5", 0x01020304u},
        {"0.0.0.0", 0u},               {"256.1.1.1", 0x00010101u}};
    for (const auto& [text, address] : cases) EXPECT_EQ(stringToIP(text), address) << text;
    EXPECT_EQ(ipToString(0xC0A8010Au), "192.168.1.10");
    EXPECT_EQ(ipToString(stringToIP("255.0.17.1")), "255.0.17.1");
    const uint8_t bytes[] = {10, 0, 0, 254};
    EXPECT_EQ(ipToString(bytes), "10.0.0.254");
    // Non-numeric parts throw invalid_argument, while a part too large to read as a number throws
    // out_of_range.
    EXPECT_THROW(stringToIP("a.b.c.d"), std::invalid_argument);
    EXPECT_THROW(stringToIP("1.99999999999.3.4"), std::out_of_range);
}

// 2024-07-15 12:30:00 UTC (summer time in Paris) and 2024-01-15 12:30:00 UTC (winter).
const system_clock::time_point kSummer = system_clock::time_point(seconds(1721046600));
// The seconds in kSummer and kWinter are the two UTC instants named in the comment above; Paris is
// two hours ahead of them in summer and one in winter.
const system_clock::time_point kWinter = system_clock::time_point(seconds(1705321800));

TEST(LocalTimeTextTest, RoundTripsInSummerAndWinter) {
    // Expected texts are Paris wall-clock times, so the zone is pinned for the whole test.
    ScopedTimeZone paris("Europe/Paris");
    struct Case {
        system_clock::time_point tp;
        const char* text;
    };
    // The fraction is always written with six digits, zero-padded (7 us becomes ".000007"), and
    // both sides are compared at microsecond precision.
    const std::vector<Case> cases = {
        {kSummer + microseconds(123456), "2024-07-15 14:30:00.123456"},
        {kWinter + microseconds(123456), "2024-01-15 13:30:00.123456"},
        {kSummer + microseconds(7), "2024-07-15 14:30:00.000007"},
        {kWinter, "2024-01-15 13:30:00.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(timePointToString(c.tp), c.text);
        EXPECT_EQ(parseLocalTimeString(c.text), c.tp);
    }
}

TEST(LocalTimeTextTest, ReadsShortLongAndMissingFractions) {
    ScopedTimeZone paris("Europe/Paris");
    // Each text maps to the microseconds added to kSummer. A short fraction is right-padded (".5"
    // gives 500000), a long one is cut to six digits (".1234567" gives 123456), digits stop at the
    // first non-digit (".12x" gives 120000, a trailing \r is ignored), and a bare dot gives 0.
    const std::vector<std::pair<std::string, int64_t>> cases = {
        {"2024-07-15 14:30:00", 0},          {"2024-07-15 14:30:00.", 0},
        {"2024-07-15 14:30:00.12345", 123450}, {"2024-07-15 14:30:00.5", 500000},
        {"2024-07-15 14:30:00.1234567", 123456}, {"2024-07-15 14:30:00.12x", 120000},
        {"2024-07-15 14:30:00.12345\r", 123450}, {"2024-07-15 14:30:00.000001", 1},
    };
    for (const auto& [text, micros] : cases) {
        EXPECT_EQ(parseLocalTimeString(text), kSummer + microseconds(micros)) << text;
    }
}

TEST(LocalTimeTextTest, RejectsMalformedText) {
    struct Case {
        std::string text;
        std::string message;
        bool invalidArgument;
    };
    // Each case holds the exact what() text and whether it is thrown as invalid_argument. Only the
    // empty string is; every other case is a runtime_error or derived from one, range_error
    // included.
    const std::vector<Case> cases = {
        {"", "Time string is empty", true},
        {"yesterday", "Failed to parse time string: invalid format", false},
        {"2024-07-15", "Failed to parse time string: invalid format", false},
        {"2024-13-15 14:30:00", "Failed to parse time string: invalid format", false},
        {"2024-07-15 14:30:00.x", "Invalid microsecond part", false},
        {"2024-07-15 14:30:00.-5", "Invalid microsecond part", false},
        // Dates the clock's 64-bit nanoseconds cannot hold.
        {"9011-12-15 19:57:43.497667", "Time string out of range", false},
        {"2263-01-01 00:00:00", "Time string out of range", false},
        {"1600-01-01 00:00:00", "Time string out of range", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // An exception outside both catch clauses escapes the loop and fails the test there.
        try {
            parseLocalTimeString(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_TRUE(c.invalidArgument);
            EXPECT_EQ(std::string(e.what()), c.message);
        } catch (const std::runtime_error& e) {
            EXPECT_FALSE(c.invalidArgument);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(LocalTimeTextTest, DatesNoTimePointHoldsAreOutOfRange) {
    ScopedTimeZone paris("Europe/Paris");
    // Every one of these dates lies outside what the clock's 64-bit nanosecond count can hold, in
    // either direction, so each must throw range_error and never wrap around to a wrong instant.
    for (const char* text : {"2300-01-01 00:00:00", "2855-12-15 14:02:13.728114", "9999-12-31 23:59:59.999999",
                             "1600-01-01 00:00:00", "0001-01-01 00:00:00"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseLocalTimeString(text), std::range_error);
    }
    // Dates near the ends of the span still parse to their instant.
    ScopedTimeZone utc("UTC");
    // Under the inner UTC zone, instants just inside both ends of the span still parse exactly,
    // the half second included; the seconds are those instants counted from the epoch.
    EXPECT_EQ(parseLocalTimeString("2262-01-01 00:00:00.5"),
              system_clock::time_point(seconds(9214646400) + microseconds(500000)));
    EXPECT_EQ(parseLocalTimeString("1678-01-01 00:00:00"), system_clock::time_point(seconds(-9214560000)));
}

TEST(LocalTimeTextTest, SystemTimeIsTheCurrentTimeInTheWrittenFormat) {
    // before is floored to microseconds because the text carries no finer digits, so the parsed
    // value can never fall below it. after stays unfloored, since truncation only moves the parse
    // earlier.
    auto before = floor<microseconds>(system_clock::now());
    std::string text = getSysTime();
    auto after = system_clock::now();
    // The regex fixes the written format: date, a space, time and exactly six fraction digits.
    EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6})"))) << text;
    auto parsed = parseLocalTimeString(text);
    EXPECT_LE(before, parsed);
    EXPECT_LE(parsed, after);
}

}  // namespace
}  // namespace vantrel
