#include "app/command.h"

#include <CLI/CLI.hpp>

namespace vantrel::cli {

Command::Command(CLI::App& parent, const std::string& name, const std::string& description)
    : app_(parent.add_subcommand(name, description)) {
    // Options of the whole command line (-v) may also follow the subcommand.
    app_->fallthrough();
}

bool Command::chosen() const { return app_->parsed(); }

}  // namespace vantrel::cli
