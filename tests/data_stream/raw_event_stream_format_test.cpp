/*
 * Tests how a format description such as "EVT3;height=720;width=1280" is parsed into an encoding,
 * its name and a key/value option map, and how the decoder factory turns a parsed format into a
 * decoder. The parameterised cases cover the parser's exact rules: the name is matched exactly,
 * the last duplicate key wins, a key without '=' gets an empty value, keys keep their spaces, and
 * text after a newline is dropped. The factory tests read a built decoder's geometry back from
 * which pixels it accepts. They also check which exception each malformed geometry option raises.
 */
#include "vantrel/hal/data_stream/raw_event_stream_format.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "support/evt3_stream_recorder.h"
#include "vantrel/hal/data_stream/decoder_factory.h"

namespace vantrel {
namespace {

// One parsing expectation: the description, the encoding and name it must yield, and every option
// it must contain.
struct ParseCase {
    const char* description;
    RawEventEncoding encoding;
    const char* name;
    std::map<std::string, std::string> options;
};

class StreamFormatParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(StreamFormatParsing, GivesEncodingNameAndOptions) {
    const ParseCase& c = GetParam();
    const RawEventStreamFormat format(c.description);
    EXPECT_EQ(format.getEncodingType(), c.encoding);
    EXPECT_EQ(format.getEncodingTypeStr(), c.name);
    // ASSERT on contains comes first, so that operator[] is never reached for a missing key; that
    // call throws, as a later test shows.
    for (const auto& [key, value] : c.options) {
        ASSERT_TRUE(format.contains(key)) << "key '" << key << "'";
        EXPECT_EQ(format[key], value) << "key '" << key << "'";
    }
    // Nothing beyond the expected options: probe the keys that a sloppy parser would invent.
    for (const char* stray : {"", "EVT3", "height", "width", "Height", " height"}) {
        // A probe that is itself an expected option is skipped; the trailing-';' case expects the
        // empty key.
        if (c.options.count(stray) == 0) {
            EXPECT_FALSE(format.contains(stray)) << "stray key '" << stray << "'";
        }
    }
}

// A miscased name or one with a trailing space gives Unsupported but keeps its options. A trailing
// ';' adds an empty key with an empty value. Only the first '=' splits a pair, so "format=a=b"
// keeps "a=b" and " width " keeps its spaces. The text from a newline up to the next ';' is lost.
// An empty name is Unsupported even when options follow.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, StreamFormatParsing,
    ::testing::Values(
        ParseCase{"EVT3;height=720;width=1280", RawEventEncoding::EVT3, "EVT3", {{"height", "720"}, {"width", "1280"}}},
        ParseCase{"EVT3", RawEventEncoding::EVT3, "EVT3", {}},
        ParseCase{"evt3;height=720;width=1280",
                  RawEventEncoding::Unsupported,
                  "evt3",
                  {{"height", "720"}, {"width", "1280"}}},
        ParseCase{"EVT3 ;height=720;width=1280",
                  RawEventEncoding::Unsupported,
                  "EVT3 ",
                  {{"height", "720"}, {"width", "1280"}}},
        ParseCase{"EVT3;height=720;width=1280;",
                  RawEventEncoding::EVT3,
                  "EVT3",
                  {{"height", "720"}, {"width", "1280"}, {"", ""}}},
        ParseCase{"EVT3;width=640;height=720;width=1280",
                  RawEventEncoding::EVT3,
                  "EVT3",
                  {{"height", "720"}, {"width", "1280"}}},
        ParseCase{"EVT3;height;width=1280", RawEventEncoding::EVT3, "EVT3", {{"height", ""}, {"width", "1280"}}},
        ParseCase{"EVT3;format=a=b; width =7", RawEventEncoding::EVT3, "EVT3", {{"format", "a=b"}, {" width ", "7"}}},
        ParseCase{"EVT3;height=720\nignored;width=1280",
                  RawEventEncoding::EVT3,
                  "EVT3",
                  {{"height", "720"}, {"width", "1280"}}},
        ParseCase{"", RawEventEncoding::Unsupported, "", {}},
        ParseCase{";height=720", RawEventEncoding::Unsupported, "", {{"height", "720"}}}));

// Lookup is case-sensitive and throws std::out_of_range with the exact message "option not found".
// The empty key is absent here because this description has no trailing ';'.
TEST(StreamFormat, MissingOrMiscasedKeyThrowsOptionNotFound) {
    const RawEventStreamFormat format("EVT3;height=720;width=1280");
    for (const char* key : {"Height", "depth", ""}) {
        try {
            (void)format[key];
            ADD_FAILURE() << "no exception for key '" << key << "'";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "option not found");
        }
    }
}

// parseEncodingType also sets the format's own encoding: each bad name turns it Unsupported, and
// re-parsing "EVT3" restores it, so every iteration starts from EVT3.
TEST(StreamFormat, ParseEncodingTypeAcceptsOnlyTheExactName) {
    RawEventStreamFormat format("EVT3;height=720;width=1280");
    for (const char* name : {"EVT3 ", " EVT3", "EVT", "EVT30", "Evt3", ""}) {
        EXPECT_EQ(format.parseEncodingType(name), RawEventEncoding::Unsupported) << "'" << name << "'";
        EXPECT_EQ(format.getEncodingType(), RawEventEncoding::Unsupported) << "'" << name << "'";
        EXPECT_EQ(format.parseEncodingType("EVT3"), RawEventEncoding::EVT3);
        EXPECT_EQ(format.getEncodingType(), RawEventEncoding::EVT3);
    }
}

// Which pixels a decoder accepts shows the geometry it was built with.
void expectGeometry(Decoder& decoder, uint16_t width, uint16_t height) {
    using namespace test::evt3;
    test::DecodedStream out;
    out.attach(decoder);
    // The time words set a time. y(height-1) then x(width-1) is the last pixel and gives one
    // event. x(width) falls off the row, and y(height) with x(0) falls off the sensor. A decoder
    // built with a larger geometry would deliver more than the one event asserted below.
    test::WordStream words{
        timeHigh(0), timeLow(1), y(static_cast<uint16_t>(height - 1)), x(static_cast<uint16_t>(width - 1)), x(width),
        y(height),   x(0)};
    decoder.decode(words.bytes());
    ASSERT_EQ(out.events.size(), 1u);
    EXPECT_EQ(out.events[0].x, width - 1);
    EXPECT_EQ(out.events[0].y, height - 1);
}

TEST(DecoderFactory, BuildsAnEvt3DecoderOfTheDescribedGeometry) {
    struct Case {
        const char* description;
        uint16_t width, height;
    };
    // The second case shows " 640" and "480px" still read as numbers. In the third, 66816 is 65536
    // + 1280, and the decoder comes out 1280 wide, so the value wraps to 16 bits.
    for (const Case& c : {Case{"EVT3;height=720;width=1280", 1280, 720}, Case{"EVT3;width= 640;height=480px", 640, 480},
                          Case{"EVT3;height=720;width=66816", 1280, 720}}) {
        SCOPED_TRACE(c.description);
        auto decoder = DecoderFactory::createUniqueDecoder(RawEventStreamFormat(c.description));
        ASSERT_NE(decoder, nullptr);
        // Each raw EVT3 word is two bytes.
        EXPECT_EQ(decoder->getRawEventSizeBytes(), 2);
        expectGeometry(*decoder, c.width, c.height);
    }
}

// A miscased name, a trailing space, another encoding and an empty description all yield a null
// decoder rather than an exception.
TEST(DecoderFactory, UnsupportedEncodingGivesNoDecoder) {
    for (const char* description :
         {"evt3;height=720;width=1280", "EVT3 ;height=720;width=1280", "EVT2;height=1;width=1", ""}) {
        EXPECT_EQ(DecoderFactory::createUniqueDecoder(RawEventStreamFormat(description)), nullptr) << description;
    }
}

// A missing option throws out_of_range from the lookup, with its message checked once. An empty or
// non-numeric value throws invalid_argument. A number too large to convert throws out_of_range.
TEST(DecoderFactory, BadGeometryOptionsThrow) {
    auto create = [](const char* d) { return DecoderFactory::createUniqueDecoder(RawEventStreamFormat(d)); };
    try {
        create("EVT3");
        ADD_FAILURE() << "no exception without options";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "option not found");
    }
    EXPECT_THROW(create("EVT3;height=720"), std::out_of_range);
    EXPECT_THROW(create("EVT3;height;width=1280"), std::invalid_argument);
    EXPECT_THROW(create("EVT3;height=720;width=wide"), std::invalid_argument);
    EXPECT_THROW(create("EVT3;height=99999999999;width=1280"), std::out_of_range);
}

}  // namespace
}  // namespace vantrel
