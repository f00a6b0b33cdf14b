#pragma once

#include <string>

#include "app/command.h"

namespace vantrel::cli {

// `vantrel index FILE.raw [--check [--full]]`: builds the bookmark index
// beside a recording (or rebuilds one that does not match it), or with
// --check says whether the index there is valid, changing nothing (status 1
// when it is missing or invalid); --full decodes the whole body for the check.
class IndexCommand : public Command {
public:
    explicit IndexCommand(CLI::App& parent);
    void run() override;

private:
    std::string path_;
    bool check_ = false;
    bool full_ = false;
};

}  // namespace vantrel::cli
