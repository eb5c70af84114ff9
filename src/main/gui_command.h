#pragma once

// `gui`, also what runs when no subcommand is given: the desktop application on the opened
// store.

#include "base/result.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::main {

// Reads the review document of `--review` and validates it as every review command does.
base::Result<model::Review> load_review_for_gui(std::filesystem::path path,
                                                const model::ReviewValidationServices& engine);

// Hands the store to the desktop, which keeps it (and the lock) until its window closes.
base::Status run_gui_command(const cli::Command::Gui& command, CommandContext& context);

}  // namespace tallyport::main
