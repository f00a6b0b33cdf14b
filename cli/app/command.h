#pragma once

#include <string>

namespace CLI {
class App;
}

namespace vantrel::cli {

// The pointer to a command's own help that ends its usage errors:
// "see 'vantrel config export --help'".
std::string seeHelpOf(const CLI::App& command);

// One subcommand of `vantrel`: it declares its arguments on a CLI::App of its
// own below the parent it is given, and run() does the work once the command
// line chose it. run() reports failures by throwing CommandFailure.
class Command {
public:
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    virtual void run() = 0;
    // Whether the command line chose this subcommand.
    bool chosen() const;
    // seeHelpOf() this subcommand.
    std::string seeHelp() const;

protected:
    Command(CLI::App& parent, const std::string& name, const std::string& description);
    CLI::App& app() { return *app_; }

private:
    CLI::App* app_;
};

}  // namespace vantrel::cli
