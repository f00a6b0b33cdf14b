#pragma once

#include <string>

#include "app/command.h"

namespace vantrel::cli {

// `vantrel cut FILE.raw --from TIME --to TIME -o OUT.raw`: a new recording of
// exactly the events of [from, to), times counted from the recording's
// start or, after '@', given as its own timestamps. The library writes it under a temporary name and renames it, so a
// failure leaves no OUT.raw behind.
class CutCommand : public Command {
public:
    explicit CutCommand(CLI::App& parent);
    void run() override;

private:
    std::string path_;
    std::string from_;
    std::string to_;
    std::string output_;
};

}  // namespace vantrel::cli
