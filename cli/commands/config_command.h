#pragma once

#include <string>

#include "app/command.h"

namespace vantrel::cli {

// `vantrel config export SERIAL FILE.json`: every tool parameter of a
// camera to a JSON file (written whole or not at all).
class ConfigExportCommand : public Command {
public:
    explicit ConfigExportCommand(CLI::App& config);
    void run() override;

private:
    std::string serial_;
    std::string path_;
};

// `vantrel config import SERIAL FILE.json`: applies such a file to a camera,
// parameter by parameter through each tool's checks. Opening a camera brings
// its sensor up afresh, so settings for a recording go with `record --config`.
class ConfigImportCommand : public Command {
public:
    explicit ConfigImportCommand(CLI::App& config);
    void run() override;

private:
    std::string serial_;
    std::string path_;
};

}  // namespace vantrel::cli
