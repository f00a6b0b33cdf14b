/*
 * Splits a format description such as "EVT3;height=480;flag" into an encoding name, its encoding
 * kind and a map of options. The constructor takes the text before the first ';' as the name, sets
 * the kind through parseEncodingType, then reads each later token as an option; contains and
 * operator[] look options up afterwards.
 */
#include "vantrel/hal/data_stream/raw_event_stream_format.h"

#include <algorithm>
#include <stdexcept>

namespace vantrel {

RawEventStreamFormat::RawEventStreamFormat(std::string description) {
    size_t delimiter = description.find(';');
    encodingName_ = description.substr(0, delimiter);
    parseEncodingType(encodingName_);

    // Every ';' starts one more token, so a trailing ';' gives an empty option.
    while (delimiter != std::string::npos) {
        const size_t start = delimiter + 1;
        delimiter = description.find(';', start);
        const std::string token =
            description.substr(start, delimiter == std::string::npos ? std::string::npos : delimiter - start);
        const size_t equals = token.find('=');
        if (equals == std::string::npos) {
            // A token without '=' becomes a key with an empty value; a repeated key keeps its last
            // value.
            options_[token] = std::string();
            continue;
        }
        std::string value = token.substr(equals + 1);
        // Cuts the value at its first newline: "480\n" gives "480"; with no newline, find returns
        // npos and min clamps it to the size, so nothing is erased.
        value.erase(std::min(value.find('\n'), value.size()));
        options_[token.substr(0, equals)] = std::move(value);
    }
}

RawEventEncoding RawEventStreamFormat::parseEncodingType(const std::string& name) {
    // Only the exact, case-sensitive name "EVT3" is recognised.
    encoding_ = name == "EVT3" ? RawEventEncoding::EVT3 : RawEventEncoding::Unsupported;
    return encoding_;
}

bool RawEventStreamFormat::contains(const std::string& key) const {
    return options_.find(key) != options_.end();
}

const std::string& RawEventStreamFormat::operator[](std::string_view key) const {
    const auto it = options_.find(key);
    // Unlike std::map's operator[], a missing key throws instead of being inserted.
    if (it == options_.end()) throw std::out_of_range("option not found");
    return it->second;
}

}  // namespace vantrel
