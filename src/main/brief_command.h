#pragma once

// `brief`: the evidence-linked Markdown brief of a saved review.

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

base::Status run_brief(const cli::Command::Brief& command, CommandContext& context);

}  // namespace tallyport::main
