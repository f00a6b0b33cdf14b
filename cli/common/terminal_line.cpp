/*
 * Redraws one line in place, padding with blanks to cover longer earlier text, and ends it with a
 * newline only after a draw.
 */
#include "common/terminal_line.h"

#include <unistd.h>

#include <iostream>

namespace vantrel::cli {

std::ostream* interactiveStream() { return isatty(STDERR_FILENO) ? &std::cerr : nullptr; }

void TerminalLine::draw(const std::string& text) {
    if (!out_) return;
    *out_ << '\r' << text;
    // A 35-character text after a 40-character one gets 5 blanks.
    if (text.size() < shownWidth_) *out_ << std::string(shownWidth_ - text.size(), ' ');
    *out_ << std::flush;
    shownWidth_ = text.size();
    drawn_ = true;
}

void TerminalLine::end() {
    if (!out_ || !drawn_) return;
    *out_ << '\n' << std::flush;
    drawn_ = false;
    shownWidth_ = 0;
}

}  // namespace vantrel::cli
