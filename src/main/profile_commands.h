#pragma once

// The `profile` family: list, export and save.

#include <span>

#include "base/result.h"
#include "main/cli/declared_commands.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

// A `profile` subcommand runs with the opened store.
using ProfileSubcommand =
    cli::SubcommandDeclaration<cli::ProfileCommand,
                               base::Status(const cli::ProfileCommand&, CommandContext&)>;

// The `profile` subcommands, one row each, in help order.
std::span<const ProfileSubcommand> profile_subcommands();

base::Status run_profile_command(const cli::ProfileCommand& command, CommandContext& context);

}  // namespace tallyport::main
