#include "main/cli/workflow_command.h"

#include <fmt/format.h>

namespace tallyport::main::cli {

CommandNode build_workflow_command(CommandNode workflow) { return workflow; }

base::Result<WorkflowCommand, UsageError> parse_workflow_command(ArgMatches matches) {
  auto sub = matches.remove_subcommand();
  if (!sub) return UsageError{"a subcommand is required but one was not provided", {}};
  return UsageError{fmt::format("the subcommand '{}' wasn't recognized", sub->first), {}};
}

}  // namespace tallyport::main::cli
