#pragma once

// The `history` family: record, find, list and forget, each on its own connection to the
// data directory's history database.

#include <span>

#include "base/result.h"
#include "base/sqlite.h"
#include "main/cli/declared_commands.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

// A `history` subcommand runs with the opened store and the history database.
using HistorySubcommand =
    cli::SubcommandDeclaration<cli::HistoryCommand,
                               base::Status(const cli::HistoryCommand&, base::SqliteConnection&,
                                            CommandContext&)>;

// The `history` subcommands, one row each, in help order.
std::span<const HistorySubcommand> history_subcommands();

base::Status run_history_command(const cli::HistoryCommand& command, CommandContext& context);

}  // namespace tallyport::main
