#pragma once

// The `profile` family: list, export and save.

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

base::Status run_profile_command(const cli::ProfileCommand& command, CommandContext& context);

}  // namespace tallyport::main
