#include "vantrel/driver/file_reader/raw_file_reader.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vantrel/base/logging/logger.h"
#include "vantrel/base/utils/common_utils.h"

namespace vantrel {

namespace {

// The rest of `line` after `key` when the line begins with it.
std::optional<std::string> valueAfter(const std::string& line, std::string_view key) {
    if (line.compare(0, key.size(), key) != 0) return std::nullopt;
    return line.substr(key.size());
}

// A header value that does not convert: the exception's kind is kept, and its
// text names the key and the value, so that a user sees what is wrong.
template <typename Convert>
auto convertValue(std::string_view key, const std::string& text, Convert&& convert) {
    try {
        return convert(text);
    } catch (const std::out_of_range&) {
        throw std::out_of_range("RAW header " + std::string(key) + " '" + text + "' is out of range");
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("RAW header " + std::string(key) + " '" + text + "' is not a number");
    }
}

int toDimension(std::string_view key, const std::string& text) {
    return convertValue(key, text, [](const std::string& value) { return std::stoi(value); });
}

// Unsigned decimal; a sign is as malformed as any other non-digit.
uint64_t toTimestamp(std::string_view key, const std::string& text) {
    return convertValue(key, text, [](const std::string& value) {
        size_t first = value.find_first_not_of(" \t");
        if (first != std::string::npos && (value[first] == '-' || value[first] == '+')) {
            throw std::invalid_argument("signed");
        }
        return std::stoull(value);
    });
}

// Dimensions as the header gives them, before they are fitted to the decoder.
struct Geometry {
    std::optional<long long> width;
    std::optional<long long> height;
    bool namesEvt3 = false;
};

uint16_t toField(long long value) { return static_cast<uint16_t>(std::clamp<long long>(value, 0, UINT16_MAX)); }

void setWidth(Geometry& geometry, EvFileInfo& info, long long value) {
    geometry.width = value;
    info.width = toField(value);
}

void setHeight(Geometry& geometry, EvFileInfo& info, long long value) {
    geometry.height = value;
    info.height = toField(value);
}

// Why a header is refused: the line the logging variant logs, and the reason
// a user is shown.
struct Rejection {
    std::string logged;
    std::string reason;
};

// "EVT3;height=720;width=1280": a rejection when the format is not EVT3.
std::optional<Rejection> applyFormat(const std::string& value, Geometry& geometry, EvFileInfo& info) {
    size_t end = value.find(';');
    std::string name = value.substr(0, end);
    if (name != "EVT3") {
        return Rejection{"Detected non-EVT3 input file (format: " + name + ")",
                         "RAW header names format " + name + "; this reader reads EVT 3.0"};
    }
    geometry.namesEvt3 = true;
    while (end != std::string::npos) {
        size_t start = end + 1;
        end = value.find(';', start);
        std::string part = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t equals = part.find('=');
        if (equals == std::string::npos) continue;
        std::string key = part.substr(0, equals);
        std::string option = part.substr(equals + 1, part.find('=', equals + 1) - equals - 1);
        // Keys are compared untrimmed: " width " is no width.
        if (key == "width") setWidth(geometry, info, toDimension("format width", option));
        if (key == "height") setHeight(geometry, info, toDimension("format height", option));
    }
    return std::nullopt;
}

// "1280x720"
void applyGeometry(const std::string& value, Geometry& geometry, EvFileInfo& info) {
    size_t x = value.find('x');
    setWidth(geometry, info, toDimension("geometry width", value.substr(0, x)));
    setHeight(geometry, info, toDimension("geometry height", x == std::string::npos ? std::string() : value.substr(x + 1)));
}

// The decoder is fixed at 1280 x 720 and programs size their images from the
// header: an EVT 3.0 file without geometry is taken to be that size, and a
// larger one is cut to it.
void fitToDecoder(const Geometry& geometry, EvFileInfo& info) {
    if (geometry.namesEvt3 && !geometry.width && !geometry.height && info.width == 0 && info.height == 0) {
        VLOG_WARN("File header gives no sensor geometry; assuming %ux%u", RawFileReader::kMaxWidth,
                  RawFileReader::kMaxHeight);
        info.width = RawFileReader::kMaxWidth;
        info.height = RawFileReader::kMaxHeight;
        return;
    }
    long long width = geometry.width.value_or(info.width);
    long long height = geometry.height.value_or(info.height);
    if (width > RawFileReader::kMaxWidth || height > RawFileReader::kMaxHeight) {
        VLOG_WARN("File header geometry %lldx%lld is larger than %ux%u; capped", width, height,
                  RawFileReader::kMaxWidth, RawFileReader::kMaxHeight);
        info.width = toField(std::min<long long>(width, RawFileReader::kMaxWidth));
        info.height = toField(std::min<long long>(height, RawFileReader::kMaxHeight));
    }
}

constexpr size_t kLongestHeaderLine = 65536;

// One line without its line feed; false when it is longer than the limit
// (a header is a few short lines; a long one is not a header).
bool readHeaderLine(std::ifstream& stream, std::string& line) {
    line.clear();
    for (;;) {
        const int c = stream.get();
        if (c == std::char_traits<char>::eof() || c == '\n') return true;
        if (line.size() == kLongestHeaderLine) return false;
        line.push_back(static_cast<char>(c));
    }
}

// Parses the header lines; a rejection for a header this reader does not read.
std::optional<Rejection> parseHeader(std::ifstream& stream, EvFileInfo& info) {
    Geometry geometry;
    std::string line;
    while (stream.peek() == '%') {
        if (!readHeaderLine(stream, line)) {
            const std::string tooLong = "RAW header line longer than " + std::to_string(kLongestHeaderLine) + " characters";
            return Rejection{tooLong, "not an event recording (" + tooLong + ")"};
        }
        if (line == "% end") break;
        if (auto value = valueAfter(line, "% format ")) {
            if (auto rejection = applyFormat(*value, geometry, info)) return rejection;
        } else if (auto value = valueAfter(line, "% geometry ")) {
            applyGeometry(*value, geometry, info);
        } else if (auto value = valueAfter(line, "% evt ")) {
            if (*value != "3.0") {
                return Rejection{"Detected non-EVT3 input file (evt version: " + *value + ")",
                                 "RAW header names EVT " + *value + "; this reader reads EVT 3.0"};
            }
            geometry.namesEvt3 = true;
        } else if (auto value = valueAfter(line, "% serial_number ")) {
            info.serialNumber = *value;
        } else if (auto value = valueAfter(line, "% start_timestamp ")) {
            info.startTimestamp = toTimestamp("start_timestamp", *value);
        } else if (auto value = valueAfter(line, "% dvs_start_timestamp ")) {
            info.startTimestamp = toTimestamp("dvs_start_timestamp", *value);
        } else if (auto value = valueAfter(line, "% date ")) {
            // All six fraction digits count: a copy of the header keeps the exact date.
            // A date no time point can hold, or no date at all, leaves the
            // events readable: the file is fine, its date unusable.
            try {
                info.date = parseLocalTimeString(*value);
            } catch (const std::range_error&) {
                VLOG_WARN("File header date out of range, left unset: %s", value->c_str());
            } catch (const std::exception& e) {
                VLOG_WARN("File header date '%s' is not a date (%s), left unset", value->c_str(), e.what());
            }
        }
    }
    // A header that runs to the end of the file leaves end-of-file set, which
    // would make the body position unreadable.
    if (stream.eof()) stream.clear(stream.rdstate() & ~std::ios::eofbit & ~std::ios::failbit);
    fitToDecoder(geometry, info);
    return std::nullopt;
}

}  // namespace

bool RawFileReader::readFileHeader(std::ifstream& stream, EvFileInfo& info) {
    if (auto rejection = parseHeader(stream, info)) {
        VLOG_ERROR("%s", rejection->logged.c_str());
        return false;
    }
    return true;
}

bool RawFileReader::readFileHeader(std::ifstream& stream, EvFileInfo& info, std::string& reason) {
    // A RAW file opens with its "%" header lines; anything else (an empty
    // file, text, an image) is not one.
    if (stream.peek() != '%') {
        reason = "not an event recording (no RAW header)";
        return false;
    }
    if (auto rejection = parseHeader(stream, info)) {
        reason = rejection->reason;
        return false;
    }
    if (info.width == 0 || info.height == 0) {
        reason = "RAW header gives no sensor geometry (width=" + std::to_string(info.width) +
                 ", height=" + std::to_string(info.height) + ")";
        return false;
    }
    return true;
}

}  // namespace vantrel
