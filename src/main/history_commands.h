#pragma once

// The `history` family: record, find, list and forget, each on its own connection to the
// data directory's history database.

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

base::Status run_history_command(const cli::HistoryCommand& command, CommandContext& context);

}  // namespace tallyport::main
