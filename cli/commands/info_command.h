#pragma once

#include <string>

#include "app/command.h"

namespace vantrel::cli {

// `vantrel info FILE.raw`: the header's fields, duration, event count and
// rate, trigger count and the state of the bookmark index. Opening the
// recording builds its index when it is missing or does not match.
class InfoCommand : public Command {
public:
    explicit InfoCommand(CLI::App& parent);
    void run() override;

private:
    std::string path_;
};

}  // namespace vantrel::cli
