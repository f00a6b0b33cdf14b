#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "common/terminal_line.h"

namespace vantrel::cli {

// A progress bar on one terminal line: "label [#########...........]  45%".
// It is redrawn only when the whole percentage changes, so updating it from
// a loop costs a division. Without a stream (output not a terminal) it draws
// nothing.
class ProgressBar {
public:
    static constexpr int kBarWidth = 30;

    ProgressBar(std::ostream* out, std::string label, uint64_t total);

    // `done` out of the total; values beyond it count as the total.
    void update(uint64_t done);
    // Shows 100% and ends the line.
    void finish();

    // The line for `percent` (0 to 100).
    static std::string render(const std::string& label, int percent);

private:
    TerminalLine line_;
    std::string label_;
    uint64_t total_;
    int shownPercent_ = -1;
};

}  // namespace vantrel::cli
