#pragma once

// `deploy plan|apply|rollback`: SIEM lookup files from an applied feed snapshot.

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

base::Status run_deploy_command(const cli::DeployCommand& command, CommandContext& context);

}  // namespace tallyport::main
