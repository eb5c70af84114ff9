#pragma once

// `collect`: one remote collection run, printed as the list of what changed.

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

base::Status run_collect(const cli::Command::Collect& command, CommandContext& context);

}  // namespace tallyport::main
