#pragma once

#include <string>
#include <vector>

namespace vantrel::samples::test {

struct ProgramRun {
    // The exit status, or -1 when the program did not exit normally (signal).
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `program` with `args` in `workDir` (the current directory when empty)
// without a display, waits for it and collects its standard output and error.
ProgramRun runProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& workDir = "");

}  // namespace vantrel::samples::test
