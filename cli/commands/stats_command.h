#pragma once

#include <string>

#include "app/command.h"

namespace vantrel::cli {

// `vantrel stats FILE.raw`: decodes a recording on one core, in buffers of
// the size the USB source delivers, and prints what it holds (events,
// triggers, time span, event rate, bytes per event) and how fast the decoder
// ran. It reads the body directly and neither builds nor needs an index.
class StatsCommand : public Command {
public:
    explicit StatsCommand(CLI::App& parent);
    void run() override;

private:
    std::string path_;
};

}  // namespace vantrel::cli
