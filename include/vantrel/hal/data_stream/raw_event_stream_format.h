#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace vantrel {

// Plain enumeration: EVT3 and Unsupported are usable unqualified and convert to int.
enum RawEventEncoding : int32_t {
    EVT3 = 0,
    Unsupported = -1,
};

// A parsed raw-stream description such as "EVT3;height=720;width=1280": the
// encoding name, then key=value options separated by semicolons. Immutable
// after construction apart from parseEncodingType; safe to read from any thread.
class RawEventStreamFormat {
public:
    // Never fails: an unusable description gives the Unsupported encoding or
    // missing options.
    RawEventStreamFormat(std::string description);

    RawEventEncoding getEncodingType() const { return encoding_; }
    // The encoding name exactly as written, e.g. "EVT3".
    std::string getEncodingTypeStr() const { return encodingName_; }

    // Derives the encoding from `name` (exactly "EVT3", case-sensitive, gives
    // EVT3; anything else Unsupported), stores it and returns it.
    RawEventEncoding parseEncodingType(const std::string& name);

    bool contains(const std::string& key) const;

    // Throws std::out_of_range("option not found") when the key is absent.
    const std::string& operator[](std::string_view key) const;

private:
    std::string encodingName_;
    RawEventEncoding encoding_ = RawEventEncoding::Unsupported;
    std::map<std::string, std::string, std::less<>> options_;
};

}  // namespace vantrel
