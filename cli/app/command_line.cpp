/*
 * Builds the `vantrel` command tree, parses the command line, runs the one subcommand it chose and
 * turns the outcome into an exit status. Each Command object declares its own subcommand and
 * options on `app` when constructed, so all of them are built before parse(). `config` is only a
 * grouping level, and its export and import commands hang below it. After a good parse the library
 * log is started at the -v level, then the first command that reports chosen() runs. Its
 * exceptions map to status 1 or 2, with the same "vantrel: " line on standard error.
 */
#include "app/command_line.h"

#include <exception>
#include <iostream>
#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/command.h"
#include "app/command_failure.h"
#include "app/library_log.h"
#include "commands/config_command.h"
#include "commands/cut_command.h"
#include "commands/export_command.h"
#include "commands/firmware_command.h"
#include "commands/index_command.h"
#include "commands/info_command.h"
#include "commands/list_command.h"
#include "commands/record_command.h"
#include "commands/stats_command.h"

namespace vantrel::cli {

namespace {

const char* const kDescription =
    "Everyday work with Vantrel event cameras and their RAW recordings.\n"
    "Times (TIME) are microseconds, or numbers with a unit: us, ms or s (2500, 2.5ms, 10s).";

// The subcommand the command line went deepest into (the command itself
// when it named none): its help is where a usage error points.
const CLI::App& deepestChosen(CLI::App& app) {
    // Takes the first parsed subcommand at each level and stops at one with none parsed below it,
    // so `vantrel config export ...` points to the help of export, not of config.
    CLI::App* chosen = &app;
    for (;;) {
        const std::vector<CLI::App*> subcommands =
            chosen->get_subcommands([](CLI::App* subcommand) { return subcommand->parsed(); });
        if (subcommands.empty()) return *chosen;
        chosen = subcommands.front();
    }
}

// The whole error is one line, "vantrel: <reason>; see '<path> --help'".
int usageError(const std::string& reason, const std::string& seeHelp) {
    std::cerr << "vantrel: " << reason << "; " << seeHelp << "\n";
    return kExitUsage;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
    CLI::App app(kDescription, "vantrel");
    app.set_version_flag("--version", std::string("vantrel ") + VANTREL_VERSION_TEXT);
    // Exactly one subcommand is required, so a bare `vantrel` is a parse error with status 2.
    app.require_subcommand(1);
    int verbosity = 0;
    // Each repetition adds one, so -vv sets verbosity to 2.
    app.add_flag("-v,--verbose", verbosity,
                 "Show the library's log on standard error: -v warnings and errors, -vv also information");

    // Each Command keeps a pointer into `app`. Declaring the vector after `app` destroys the
    // commands first. Their order is the order tried after parsing.
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(std::make_unique<ListCommand>(app));
    commands.push_back(std::make_unique<InfoCommand>(app));
    commands.push_back(std::make_unique<StatsCommand>(app));
    commands.push_back(std::make_unique<RecordCommand>(app));
    commands.push_back(std::make_unique<CutCommand>(app));
    commands.push_back(std::make_unique<ExportCommand>(app));
    commands.push_back(std::make_unique<IndexCommand>(app));
    // Has no Command of its own, so a bare `vantrel config` must fail as a usage error. With
    // fallthrough, -v may follow it.
    CLI::App* config = app.add_subcommand("config", "Save or restore a camera's tool settings as JSON");
    config->require_subcommand(1);
    config->fallthrough();
    commands.push_back(std::make_unique<ConfigExportCommand>(*config));
    commands.push_back(std::make_unique<ConfigImportCommand>(*config));
    commands.push_back(std::make_unique<FirmwareCommand>(app));

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help and --version arrive as CLI::Success; app.exit prints the text and returns status
        // 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        return usageError(e.what(), seeHelpOf(deepestChosen(app)));
    }

    // Verbosity is known only after parsing, and the logger must be set up before any command uses
    // the library.
    startLibraryLog(verbosity);
    for (const std::unique_ptr<Command>& command : commands) {
        if (!command->chosen()) continue;
        try {
            command->run();
            return kExitSuccess;
        } catch (const CommandFailure& e) {
            std::cerr << "vantrel: " << e.what() << "\n";
            return kExitFailure;
        } catch (const UsageFailure& e) {
            return usageError(e.what(), command->seeHelp());
        } catch (const std::exception& e) {
            std::cerr << "vantrel: unexpected error: " << e.what() << "\n";
            return kExitFailure;
        }
    }
    // Reached only when no Command reports chosen().
    return kExitUsage;
}

}  // namespace vantrel::cli
