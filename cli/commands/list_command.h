#pragma once

#include "app/command.h"

namespace vantrel::cli {

// `vantrel list`: the supported cameras on the bus with model, serial
// number, firmware version and whether they are free to open.
class ListCommand : public Command {
public:
    explicit ListCommand(CLI::App& parent);
    void run() override;
};

}  // namespace vantrel::cli
