#pragma once

#include <string>

#include "app/command.h"

namespace vantrel::cli {

// `vantrel firmware SERIAL IMAGE [--verify]`: writes a firmware image to a
// camera's flash, with a progress bar per stage (erase, write, verify), and
// restarts the camera with it.
class FirmwareCommand : public Command {
public:
    explicit FirmwareCommand(CLI::App& parent);
    void run() override;

private:
    std::string serial_;
    std::string image_;
    bool verify_ = false;
};

}  // namespace vantrel::cli
