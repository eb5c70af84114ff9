#pragma once

// The `case` family: list, create, import, show, save-review, export, diff, reuse, publish.

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

base::Status run_case_command(const cli::CaseCommand& command, CommandContext& context);

}  // namespace tallyport::main
