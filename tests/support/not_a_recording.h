#pragma once

#include <fstream>
#include <string>
#include <vector>

namespace vantrel::test {

// Files named like recordings that are not ones, and the cause every program
// gives for each, after "<path>: ".
struct NotARecording {
    std::string name;
    std::string bytes;
    bool written = true;  // false: the file is not there
    std::string cause;
};

inline const std::vector<NotARecording>& notARecordings() {
    static const std::vector<NotARecording> cases = {
        {"bad_empty.raw", "", true, "not an event recording (no RAW header)"},
        {"bad_text.raw", "shopping list\nmilk\n", true, "not an event recording (no RAW header)"},
        {"bad_image.raw", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), true,
         "not an event recording (no RAW header)"},
        {"bad_evt2.raw", "% evt 2.0\n% end\n", true, "RAW header names EVT 2.0; this reader reads EVT 3.0"},
        {"bad_format.raw", "% format EVT2;width=640;height=480\n% end\n", true,
         "RAW header names format EVT2; this reader reads EVT 3.0"},
        {"bad_missing.raw", "", false, "no such file"},
    };
    return cases;
}

// Writes the cases that exist into `dir` (a path ending in '/').
inline void writeNotARecordings(const std::string& dir) {
    for (const NotARecording& c : notARecordings()) {
        if (c.written) std::ofstream(dir + c.name, std::ios::binary) << c.bytes;
    }
}

}  // namespace vantrel::test
