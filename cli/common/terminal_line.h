#pragma once

#include <cstddef>
#include <ostream>
#include <string>

namespace vantrel::cli {

// The stream for progress bars and live status lines: standard error when it
// is a terminal, else none (nothing is drawn into files and pipes).
std::ostream* interactiveStream();

// One line of a terminal that is redrawn in place (carriage return, text,
// blanks over what was longer before). Without a stream it draws nothing.
class TerminalLine {
public:
    explicit TerminalLine(std::ostream* out) : out_(out) {}
    // Ends the line so that later output starts on a fresh one.
    ~TerminalLine() { end(); }
    TerminalLine(const TerminalLine&) = delete;
    TerminalLine& operator=(const TerminalLine&) = delete;

    void draw(const std::string& text);
    // Moves on to a new line when something was drawn; the next draw starts a new line.
    void end();
    bool enabled() const { return out_ != nullptr; }

private:
    std::ostream* out_;
    size_t shownWidth_ = 0;
    bool drawn_ = false;
};

}  // namespace vantrel::cli
