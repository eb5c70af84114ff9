#pragma once

// The `workflow` family's place in the command tree. The family declares its own
// subcommands (`build_workflow_command`) and reads their matches (`parse_workflow_command`);
// the command tree calls both and holds the result whole.

#include "base/result.h"
#include "cli_workflow/workflow_command.h"
#include "main/cli/parser.h"

namespace tallyport::main::cli {

using WorkflowCommand = cli_workflow::WorkflowCommand;

// Appends the eight workflow subcommands to `workflow`; sets neither the about text nor the
// family switches.
CommandNode build_workflow_command(CommandNode workflow);

// Reads the matches of "workflow" into a `WorkflowCommand`, failing with the same messages
// as the rest of the parsed command.
base::Result<WorkflowCommand, UsageError> parse_workflow_command(ArgMatches matches);

}  // namespace tallyport::main::cli
