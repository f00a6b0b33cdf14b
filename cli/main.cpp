// vantrel: lists cameras, records, and inspects, cuts, exports and indexes
// RAW recordings. Run `vantrel --help` for the subcommands.
#include "app/command_line.h"

int main(int argc, char** argv) { return vantrel::cli::runCommandLine(argc, argv); }
