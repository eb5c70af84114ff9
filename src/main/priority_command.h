#pragma once

// `priority`: the offline review order of a saved review, printed or written to a new file.

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

base::Status run_priority(const cli::Command::Priority& command, CommandContext& context);

}  // namespace tallyport::main
