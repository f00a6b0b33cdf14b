#pragma once

#include <stdexcept>

namespace vantrel::cli {

// A failure the user can act on. The command line prints "vantrel: " and the
// text as one line on standard error and exits with status 1.
class CommandFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command line that parsed but does not make sense (the same thing given
// twice in two forms): exit status 2, as for other usage errors.
class UsageFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vantrel::cli
