#pragma once

// The `workflow` family's place in the command tree. The workflow commands declare their own
// subcommands (`build_workflow_command`) and read their own matches
// (`parse_workflow_command`); the command tree calls both and holds the result whole.
//
// Until the workflow commands exist, the family declares no subcommands, so the tree shows a
// `workflow` node whose only subcommand is `help`, and `WorkflowCommand` names the chosen
// subcommand only.

#include <string>

#include "base/result.h"
#include "main/cli/parser.h"

namespace tallyport::main::cli {

struct WorkflowCommand {
  std::string subcommand;
  bool operator==(const WorkflowCommand&) const = default;
};

// Appends the workflow subcommands to `workflow`, which has no arguments or about text yet;
// sets neither the about text nor the family switches.
CommandNode build_workflow_command(CommandNode workflow);

// Reads the matches of "workflow" into a `WorkflowCommand`, failing with the same messages
// as the rest of the parsed command.
base::Result<WorkflowCommand, UsageError> parse_workflow_command(ArgMatches matches);

}  // namespace tallyport::main::cli
