#pragma once

#include <string>

#include "app/command.h"

namespace vantrel::cli {

// `vantrel record SERIAL -o FILE.raw [--duration TIME] [--config FILE.json]`:
// streams from a camera and records its raw stream, with a live status line
// on a terminal (event rate, data rate, drops, queued memory). The recording
// ends after the duration, on Ctrl-C or SIGTERM, or when the camera leaves
// the bus; it is written under a temporary name and appears at FILE.raw only
// once it is complete.
class RecordCommand : public Command {
public:
    explicit RecordCommand(CLI::App& parent);
    void run() override;

private:
    std::string serial_;
    std::string output_;
    std::string duration_;
    std::string config_;
};

}  // namespace vantrel::cli
