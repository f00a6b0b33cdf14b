#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vantrel::test {

// Programs run as the user runs them, for tests of command lines. Every
// program runs without a display (DISPLAY and WAYLAND_DISPLAY unset), with
// standard input from /dev/null, in `workDir` (the current directory when
// empty).
struct ProgramRun {
    // The exit status, or -1 when the program did not exit normally.
    int status = -1;
    // The signal that ended it, or 0.
    int signal = 0;
    std::string out;
    std::string err;
};

// Runs `program` with `args`, waits for it and collects its standard output
// and error.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir = "");

// As runProgram, with standard output and error on a pseudo-terminal of
// their own: what the program writes to either lands in `out` (line ends as
// the terminal shows them, "\r\n"); `err` stays empty.
ProgramRun runProgramOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workDir = "");

// A program running in the background while the test goes on; killed (and
// waited for) when the object goes without wait() having been called.
class BackgroundProgram {
public:
    BackgroundProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir = "");
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    // What it has written to standard output so far.
    std::string outputSoFar() const;
    // Sends it a signal.
    void signal(int number) const;
    // Waits for it to end and collects its output.
    ProgramRun wait();

private:
    pid_t pid_ = -1;
    std::string outPath_;
    std::string errPath_;
};

}  // namespace vantrel::test
