#pragma once

// The `case` family: list, create, import, show, save-review, export, diff, reuse, publish.

#include <span>

#include "base/result.h"
#include "main/cli/declared_commands.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

// A `case` subcommand runs with the opened store.
using CaseSubcommand =
    cli::SubcommandDeclaration<cli::CaseCommand,
                               base::Status(const cli::CaseCommand&, CommandContext&)>;

// The `case` subcommands, one row each, in help order.
std::span<const CaseSubcommand> case_subcommands();

base::Status run_case_command(const cli::CaseCommand& command, CommandContext& context);

}  // namespace tallyport::main
