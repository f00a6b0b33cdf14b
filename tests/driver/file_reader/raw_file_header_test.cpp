/*
 * Tests the RAW event-file header from both sides: generateEvFileHeader builds the header text,
 * and RawFileReader::readFileHeader parses it back into an EvFileInfo. Most cases go through the
 * fixture's parse helper, which writes the text to a per-process temporary file, parses it from
 * the start and records in bodyStart the stream position where header parsing stopped. The cases
 * pin down the generated line order, date round-trips under several time zones, rejection of
 * non-EVT3 headers with one logged error, precedence and fitting of dimensions, exact key
 * matching, where the header ends, and how malformed values throw or are logged and left unset.
 * LogCapture collects log lines so messages and their ERR| or WARN| prefixes can be checked.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/time_zone.h"
#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel {
namespace {

using namespace std::chrono;
using test::LogCapture;
using test::ScopedTimeZone;

class RawFileHeaderTest : public ::testing::Test {
protected:
    // Runs after every test of the fixture; std::filesystem::remove returns false instead of
    // throwing when the path does not exist.
    void TearDown() override { std::filesystem::remove(path_); }

    // Parses `contents` written to a file; `bodyStart` is the stream position after it.
    bool parse(const std::string& contents, EvFileInfo& info) {
        {
            // The writer has its own scope so it is closed, and its bytes flushed, before the
            // reader opens the same path; trunc drops whatever an earlier call in the same test
            // wrote.
            std::ofstream out(path_, std::ios::binary | std::ios::trunc);
            out << contents;
        }
        std::ifstream in(path_, std::ios::binary);
        // readFileHeader only sets the fields it finds lines for, so callers may pre-fill info to
        // check that unnamed fields stay untouched.
        bool ok = RawFileReader::readFileHeader(in, info);
        // Tests compare this with the header's length to check that parsing stops exactly where
        // the body begins; tellg gives -1 when the stream is in a failed state.
        bodyStart = in.tellg();
        return ok;
    }

    // Stays -1 until parse has run once.
    std::streamoff bodyStart = -1;

private:
    // The process id keeps concurrent test processes apart; within one process every test reuses
    // this path and parse truncates it.
    std::string path_ = (std::filesystem::temp_directory_path() /
                         ("vantrel_header_" + std::to_string(getpid()) + ".raw"))
                            .string();
};

// getline drops each '\n' and adds no empty element for a final newline, so "a\nb\n" gives {"a",
// "b"}; a '\r' would stay in its line.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(GenerateEvFileHeaderTest, WritesTheFifteenLinesInOrder) {
    EvFileInfo info;
    info.startTimestamp = 1234567;
    // Default EvFileInfo for the empty-serial check further down.
    info.width = 640;  // the written geometry is the sensor's, whatever this says
    info.height = 480;
    info.serialNumber = "00050423";
    // Uses the overload without a date, so the date line holds the current time.
    std::string header = generateEvFileHeader(info);
    ASSERT_FALSE(header.empty());
    EXPECT_EQ(header.back(), '\n');
    // Lines end in '\n' alone, which splitLines relies on.
    EXPECT_EQ(header.find('\r'), std::string::npos);
    const std::vector<std::string> expected = {
        "% camera_integrator_name ev_camera",
        "% date ",
        "% evt 3.0",
        "% format EVT3; height = 720; width = 1280",
        "% generation 4.2",
        "% geometry 1280x720",
        "% integrator_name ev_camera",
        "% plugin_integrator_name ev_camera",
        "% plugin_name hal_plugin_vantrel",
        "% sensor_generation 4.2",
        "% sensor_name IMX646",
        "% serial_number 00050423",
        "% system_ID 53",
        "% start_timestamp 1234567",
        "% end",
    };
    auto lines = splitLines(header);
    ASSERT_EQ(lines.size(), expected.size()) << header;
    for (size_t i = 0; i < lines.size(); ++i) {
        // Index 1 is the date line; its value is the current time, so only its shape is checked: a
        // date, a time and six fraction digits.
        if (i == 1) {
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(% date \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6})")))
                << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected[i]);
        }
    }
}

TEST(GenerateEvFileHeaderTest, EmptySerialGivesTheKeyAloneAndLineBreaksCannotEndTheHeader) {
    EvFileInfo info;
    EXPECT_EQ(splitLines(generateEvFileHeader(info))[11], "% serial_number ");
    // Each '\r' and '\n' is written as one blank, so "\r\n" becomes two blanks and the embedded "%
    // end" stays inside the serial line, keeping the count at fifteen.
    info.serialNumber = "AB\n% end\r\nCD";
    auto lines = splitLines(generateEvFileHeader(info));
    ASSERT_EQ(lines.size(), 15u);
    EXPECT_EQ(lines[11], "% serial_number AB % end  CD");
}

TEST_F(RawFileHeaderTest, GeneratedHeaderParsesBackInSummerAndWinter) {
    // The date line carries the current time; both zones cover either season.
    for (const char* zone : {"Europe/Paris", "Australia/Sydney", "UTC"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone timeZone(zone);
        EvFileInfo written;
        // A start timestamp above 32 bits, to catch narrowing on the way through the text.
        written.startTimestamp = 987654321012ull;
        written.serialNumber = "Serial 42";
        // Floored because the written date keeps only six fraction digits; an unfloored "before"
        // could be a fraction of a microsecond later than the parsed date.
        auto before = floor<microseconds>(system_clock::now());
        std::string header = generateEvFileHeader(written);
        auto after = system_clock::now();

        EvFileInfo read;
        // A short binary body follows the header; bodyStart must then equal the header's length,
        // not the file's.
        ASSERT_TRUE(parse(header + std::string("\x01\x60\x02\x80", 4), read));
        EXPECT_EQ(bodyStart, static_cast<std::streamoff>(header.size()));
        // The generator always writes 1280x720, so that is what comes back although written.width
        // was never set.
        EXPECT_EQ(read.width, 1280);
        EXPECT_EQ(read.height, 720);
        EXPECT_EQ(read.serialNumber, "Serial 42");
        EXPECT_EQ(read.startTimestamp, 987654321012ull);
        EXPECT_LE(before, read.date);
        EXPECT_LE(read.date, after);
    }
}

TEST_F(RawFileHeaderTest, AGivenDateIsWrittenAndReadBackToTheMicrosecond) {
    // Every fraction digit matters: 9 in the last place, 0 in the first.
    const std::vector<int64_t> epochMicros = {1721046600'682389, 1705321800'000009, 1705321800'100000};
    for (const char* zone : {"Europe/Paris", "Australia/Sydney", "UTC"}) {
        ScopedTimeZone timeZone(zone);
        for (int64_t micros : epochMicros) {
            SCOPED_TRACE(std::string(zone) + " " + std::to_string(micros));
            const system_clock::time_point date{microseconds(micros)};
            EvFileInfo read;
            // The two-argument overload writes the given instant instead of the current time.
            ASSERT_TRUE(parse(generateEvFileHeader(EvFileInfo{}, date), read));
            EXPECT_EQ(duration_cast<microseconds>(read.date.time_since_epoch()).count(), micros);
        }
    }
}

TEST_F(RawFileHeaderTest, DateLineParsesToTheSameInstantInSummerAndWinter) {
    ScopedTimeZone paris("Europe/Paris");
    struct Case {
        const char* line;
        int64_t epochMicros;
    };
    // Each line is in Paris local time; a fraction with fewer than six digits is padded on the
    // right (68238 gives 682380 µs) and a missing fraction gives zero.
    const std::vector<Case> cases = {
        // 2024-07-15 12:30:00 UTC is 14:30 in Paris summer time.
        {"% date 2024-07-15 14:30:00.123456", 1721046600'123456},
        // 2024-01-15 12:30:00 UTC is 13:30 in Paris winter time.
        {"% date 2024-01-15 13:30:00.987654", 1705321800'987654},
        {"% date 2024-01-15 13:30:00.68238", 1705321800'682380},
        {"% date 2024-01-15 13:30:00", 1705321800'000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EvFileInfo info;
        ASSERT_TRUE(parse(std::string(c.line) + "\n% geometry 1280x720\n% end\n", info));
        EXPECT_EQ(duration_cast<microseconds>(info.date.time_since_epoch()).count(), c.epochMicros);
    }
}

TEST_F(RawFileHeaderTest, EmptyFileIsAnEmptyHeaderThatChangesNothing) {
    EvFileInfo info;
    info.width = 10;
    info.height = 20;
    info.serialNumber = "kept";
    info.startTimestamp = 5;
    // An empty file parses as a header with no lines: success, body at offset 0, and every
    // pre-filled field kept.
    EXPECT_TRUE(parse("", info));
    EXPECT_EQ(bodyStart, 0);
    EXPECT_EQ(info.width, 10);
    EXPECT_EQ(info.height, 20);
    EXPECT_EQ(info.serialNumber, "kept");
    EXPECT_EQ(info.startTimestamp, 5u);
}

TEST_F(RawFileHeaderTest, RejectsOtherFormatsAndVersionsNamingThemInTheLog) {
    struct Case {
        std::string header;
        std::string logged;  // empty when accepted
    };
    // The format value is compared exactly and only up to the first ';', so case or an extra blank
    // rejects it; the evt value must be exactly "3.0"; "% evt3.0" lacks the blank after the key,
    // so it is no key and is skipped.
    const std::vector<Case> cases = {
        {"% format EVT2;height=480;width=640\n", "Detected non-EVT3 input file (format: EVT2)"},
        {"% format evt3\n", "Detected non-EVT3 input file (format: evt3)"},
        {"% format  EVT3\n", "Detected non-EVT3 input file (format:  EVT3)"},
        {"% evt 3.0.1\n", "Detected non-EVT3 input file (evt version: 3.0.1)"},
        {"% evt 3.\n", "Detected non-EVT3 input file (evt version: 3.)"},
        {"% evt 4.0\n", "Detected non-EVT3 input file (evt version: 4.0)"},
        {"% evt \n", "Detected non-EVT3 input file (evt version: )"},
        {"% evt 3.0\n", ""},
        {"% evt3.0\n", ""},  // not the key: skipped
        {"% format EVT3\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EvFileInfo info;
        LogCapture capture;
        bool ok = parse(c.header + "% geometry 1280x720\n% end\n", info);
        // Rejection is shown by a false return, and each case that is rejected logs exactly one
        // line.
        EXPECT_EQ(ok, c.logged.empty());
        if (!c.logged.empty()) {
            auto lines = capture.lines();
            ASSERT_EQ(lines.size(), 1u) << capture.text();
            EXPECT_TRUE(lines[0].ends_with("ERR| " + c.logged)) << lines[0];
        }
    }
}

TEST_F(RawFileHeaderTest, ValuesReadBeforeARejectedLineStay) {
    EvFileInfo info;
    // Parsing stops at the rejected "% evt 2.0" line: the values read before it stay, and the
    // second serial_number line is never read.
    EXPECT_FALSE(parse("% serial_number S1\n% geometry 640x480\n% evt 2.0\n% serial_number S2\n", info));
    EXPECT_EQ(info.serialNumber, "S1");
    EXPECT_EQ(info.width, 640);
    EXPECT_EQ(info.height, 480);
}

TEST_F(RawFileHeaderTest, LaterDimensionLinesWin) {
    struct Case {
        std::string header;
        uint16_t width;
        uint16_t height;
    };
    // Format fields split on ';' into key=value pairs; the number is read from the front of the
    // value, so "320=9" gives 320; keys with blanks around them, empty fields, fields without '='
    // and unknown keys set nothing.
    const std::vector<Case> cases = {
        {"% format EVT3;height=480;width=640\n% geometry 1280x720\n", 1280, 720},
        {"% geometry 1280x720\n% format EVT3;height=480;width=640\n", 640, 480},
        {"% format EVT3;width=320=9;height=240\n", 320, 240},
        // Blanks around the keys: the writer's own format line sets nothing.
        {"% geometry 640x480\n% format EVT3; height = 720; width = 1280\n", 640, 480},
        {"% geometry 640x480\n% format EVT3;;novalue;depth=3\n", 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EvFileInfo info;
        ASSERT_TRUE(parse(c.header + "% end\n", info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
    }
}

TEST_F(RawFileHeaderTest, GeometryIsFittedToTheDecoder) {
    struct Case {
        std::string header;
        uint16_t width;
        uint16_t height;
        bool warns;
    };
    // When EVT 3.0 is named but no dimension is given, both default to 1280x720 with a warning;
    // each given dimension above 1280 or 720 is lowered to that bound with a warning, judged on
    // the full value before it is narrowed to 16 bits; a negative width ends as 0 without a
    // warning; a single given dimension leaves the other at 0.
    const std::vector<Case> cases = {
        {"% evt 3.0\n", 1280, 720, true},
        {"% format EVT3; height = 720; width = 1280\n", 1280, 720, true},
        {"% camera_integrator_name other\n", 0, 0, false},  // nothing names EVT 3.0
        {"% evt 3.0\n% geometry 0x0\n", 0, 0, false},       // given, and rejected when opening
        {"% evt 3.0\n% geometry 640x480\n", 640, 480, false},
        {"% evt 3.0\n% geometry 1280x720\n", 1280, 720, false},
        {"% evt 3.0\n% geometry 2048x1536\n", 1280, 720, true},
        {"% evt 3.0\n% geometry 1920x480\n", 1280, 480, true},
        {"% evt 3.0\n% geometry 70000x720\n", 1280, 720, true},  // not wrapped to 4464 first
        {"% evt 3.0\n% geometry 66176x720\n", 1280, 720, true},  // not wrapped to 640 first
        {"% evt 3.0\n% geometry -1x720\n", 0, 720, false},
        {"% format EVT3;width=640\n", 640, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EvFileInfo info;
        LogCapture capture;
        ASSERT_TRUE(parse(c.header + "% end\n", info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        // Warnings are recognised by their "WARN| " prefix in the captured log.
        EXPECT_EQ(capture.contains("WARN| "), c.warns) << capture.text();
    }
}

TEST_F(RawFileHeaderTest, TimestampAndSerialKeys) {
    struct Case {
        std::string header;
        uint64_t startTimestamp;
        std::string serial;
    };
    // The later of start_timestamp and dvs_start_timestamp wins; leading blanks are skipped, the
    // full 64-bit range is accepted and trailing non-digits are ignored; the serial is everything
    // after "% serial_number ", blanks included.
    const std::vector<Case> cases = {
        {"% dvs_start_timestamp 777\n", 777, "unchanged"},
        {"% start_timestamp 5\n% dvs_start_timestamp 6\n", 6, "unchanged"},
        {"% dvs_start_timestamp 6\n% start_timestamp 5\n", 5, "unchanged"},
        {"% start_timestamp  18446744073709551615\n", 18446744073709551615ull, "unchanged"},
        {"% start_timestamp 12abc\n", 12, "unchanged"},
        {"% serial_number \n", 0, ""},
        {"% serial_number  two  blanks \n", 0, " two  blanks "},
        {"% serial_number\n", 0, "unchanged"},  // without the blank it is not the key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EvFileInfo info;
        // A sentinel, so a case can tell an empty serial from one that was never set.
        info.serialNumber = "unchanged";
        ASSERT_TRUE(parse(c.header + "% geometry 1280x720\n% end\n", info));
        EXPECT_EQ(info.startTimestamp, c.startTimestamp);
        EXPECT_EQ(info.serialNumber, c.serial);
    }
}

TEST_F(RawFileHeaderTest, HeaderEndsAtEndLineOrAtTheFirstLineWithoutPercent) {
    struct Case {
        std::string header;
        std::string body;
    };
    // Only the exact line "% end" or a line not starting with '%' ends the header; "% endianness"
    // and "% end " are other keys, end of file also ends it, and a body line starting with '%'
    // after "% end" is not read as header.
    const std::vector<Case> cases = {
        {"% endianness little\n% geometry 1280x720\n% end\n", "\x01\x02"},
        {"% geometry 1280x720\n% end\n", "% not a header line\n"},
        {"% geometry 1280x720\n", "\x01\x02\x03"},
        {"% geometry 1280x720\n", ""},
        {"% geometry 1280x720\n% end", ""},
        {"% geometry 1280x720\n% end \n", ""},  // "% end " is another key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EvFileInfo info;
        ASSERT_TRUE(parse(c.header + c.body, info));
        EXPECT_EQ(bodyStart, static_cast<std::streamoff>(c.header.size()));
        EXPECT_EQ(info.width, 1280);
    }
}

TEST_F(RawFileHeaderTest, DatesBeyondTheTimePointsSpanAreLoggedAndLeftUnset) {
    for (const char* date : {"2300-01-01 00:00:00", "2855-12-15 14:02:13.728114", "1200-06-01 12:00:00"}) {
        SCOPED_TRACE(date);
        EvFileInfo info;
        LogCapture capture;
        // Lines after the out-of-range date are there to show that parsing goes on past it.
        ASSERT_TRUE(parse(std::string("% date ") + date + "\n% serial_number after\n% geometry 640x480\n% end\n", info));
        // A zero count means the date kept its default and was not overwritten.
        EXPECT_EQ(info.date.time_since_epoch().count(), 0);
        EXPECT_EQ(info.serialNumber, "after") << "the lines after the date are read";
        EXPECT_TRUE(capture.contains("WARN| File header date out of range, left unset: ")) << capture.text();
    }
}

TEST_F(RawFileHeaderTest, MalformedNumbersThrowNamingTheKeyAndTheValue) {
    struct Case {
        std::string line;
        enum { InvalidArgument, OutOfRange } kind;
        std::string message;
    };
    // A geometry without 'x' reports a missing height, since the width is taken from the whole
    // value; "-5" counts as not a number rather than wrapping to a large unsigned value.
    const std::vector<Case> cases = {
        // No x: the height is missing.
        {"% geometry 1280\n", Case::InvalidArgument, "RAW header geometry height '' is not a number"},
        {"% geometry abcx720\n", Case::InvalidArgument, "RAW header geometry width 'abc' is not a number"},
        {"% geometry 1280x99999999999\n", Case::OutOfRange,
         "RAW header geometry height '99999999999' is out of range"},
        {"% format EVT3;width=wide\n", Case::InvalidArgument, "RAW header format width 'wide' is not a number"},
        {"% format EVT3;height=\n", Case::InvalidArgument, "RAW header format height '' is not a number"},
        {"% start_timestamp abc\n", Case::InvalidArgument, "RAW header start_timestamp 'abc' is not a number"},
        {"% start_timestamp -5\n", Case::InvalidArgument, "RAW header start_timestamp '-5' is not a number"},
        {"% dvs_start_timestamp 99999999999999999999999\n", Case::OutOfRange,
         "RAW header dvs_start_timestamp '99999999999999999999999' is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EvFileInfo info;
        try {
            // The exception leaves readFileHeader and the parse helper unhandled; any other
            // exception type fails the test.
            parse(c.line, info);
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(c.kind, Case::OutOfRange);
            EXPECT_EQ(e.what(), c.message);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.kind, Case::InvalidArgument);
            EXPECT_EQ(e.what(), c.message);
        }
    }
}

TEST_F(RawFileHeaderTest, DatesThatDoNotParseAreLoggedAndLeftUnset) {
    struct Case {
        std::string date;
        std::string reason;
    };
    // The logged reason in parentheses differs per failure: no recognisable format, a bad
    // fraction, or an empty value.
    const std::vector<Case> cases = {
        {"yesterday", "Failed to parse time string: invalid format"},
        {"2024-01-15 13:30:00.x", "Invalid microsecond part"},
        {"", "Time string is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        EvFileInfo info;
        LogCapture capture;
        ASSERT_TRUE(parse("% date " + c.date + "\n% serial_number after\n% geometry 640x480\n% end\n", info));
        EXPECT_EQ(info.date.time_since_epoch().count(), 0);
        EXPECT_EQ(info.serialNumber, "after") << "the lines after the date are read";
        EXPECT_EQ(info.width, 640);
        EXPECT_TRUE(capture.contains("WARN| File header date '" + c.date + "' is not a date (" + c.reason +
                                     "), left unset"))
            << capture.text();
    }
}

}  // namespace
}  // namespace vantrel
