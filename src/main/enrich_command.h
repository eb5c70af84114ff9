#pragma once

// `enrich`: consented reputation lookups of a saved review's first indicators.

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

base::Status run_enrich(const cli::Command::Enrich& command, CommandContext& context);

}  // namespace tallyport::main
