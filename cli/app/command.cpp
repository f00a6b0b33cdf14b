#include "app/command.h"

#include <CLI/CLI.hpp>

namespace vantrel::cli {

Command::Command(CLI::App& parent, const std::string& name, const std::string& description)
    : app_(parent.add_subcommand(name, description)) {
    // Options of the whole command line (-v) may also follow the subcommand.
    app_->fallthrough();
}

bool Command::chosen() const { return app_->parsed(); }

std::string Command::seeHelp() const { return seeHelpOf(*app_); }

std::string seeHelpOf(const CLI::App& command) {
    std::string path = command.get_name();
    for (const CLI::App* parent = command.get_parent(); parent != nullptr; parent = parent->get_parent()) {
        path = parent->get_name() + " " + path;
    }
    return "see '" + path + " --help'";
}

}  // namespace vantrel::cli
