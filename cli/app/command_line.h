#pragma once

namespace vantrel::cli {

// Exit statuses of `vantrel`.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a one-line reason went to standard error
inline constexpr int kExitUsage = 2;    // the command line itself was wrong

// Parses the command line, runs the chosen subcommand and returns the exit
// status. --help on the command or on a subcommand prints its usage (status 0).
int runCommandLine(int argc, char** argv);

}  // namespace vantrel::cli
