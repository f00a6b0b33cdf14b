#pragma once

namespace vantrel::cli {

// Sets how much of the library's own log reaches standard error: nothing at
// verbosity 0 (the command's one-line reasons are what a user reads),
// warnings and errors at 1, information at 2, debugging from 3 on. Call it
// before anything else uses the library's logger.
void startLibraryLog(int verbosity);

}  // namespace vantrel::cli
