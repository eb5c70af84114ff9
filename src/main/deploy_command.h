#pragma once

// `deploy plan|apply|rollback`: SIEM lookup files from an applied feed snapshot.

#include <span>

#include "base/result.h"
#include "main/cli/declared_commands.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

// A `deploy` subcommand runs with the opened store.
using DeploySubcommand =
    cli::SubcommandDeclaration<cli::DeployCommand,
                               base::Status(const cli::DeployCommand&, CommandContext&)>;

// The `deploy` subcommands, one row each, in help order.
std::span<const DeploySubcommand> deploy_subcommands();

base::Status run_deploy_command(const cli::DeployCommand& command, CommandContext& context);

}  // namespace tallyport::main
