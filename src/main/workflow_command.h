#pragma once

// The `workflow` commands: one parsed subcommand, carried out by the workflow use cases on files
// named on the command line, with exactly one JSON object printed for it and the family's own
// exit statuses.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "base/time.h"
#include "main/cli/declared_commands.h"
#include "main/cli/parsed_command.h"
#include "main/command_context.h"

namespace tallyport::workflow {
class RunChecks;
}  // namespace tallyport::workflow

namespace tallyport::main {

// Where results go: standard output in the program.
using WorkflowOutput = std::function<base::Status(std::string_view)>;

// The result was printed already; the process ends with this status.
struct WorkflowExit {
  int status = 0;
  std::string to_string() const;
};

// An error of a subcommand: a printed result with its status, or a failure to report.
using WorkflowFailure = std::variant<WorkflowExit, base::Error>;
using WorkflowResult = base::Result<void, WorkflowFailure>;

// What every workflow subcommand runs with: where its result goes, the clock that gives the
// evaluation time of a run without `--as-of`, the checks of the runs it reads (whose analyses
// run on the command's executor), where it leaves its run to be freed with the process, and
// where a line that tells something of the result besides it goes (standard error), if
// anywhere.
struct WorkflowRunContext {
  const WorkflowOutput& out;
  const base::Clock& clock;
  const workflow::RunChecks& checks;
  HeldUntilExit* held = nullptr;
  const WorkflowOutput* notice = nullptr;
};

using WorkflowSubcommand =
    cli::SubcommandDeclaration<cli::WorkflowCommand, WorkflowResult(const cli::WorkflowCommand&,
                                                                    const WorkflowRunContext&)>;

// The `workflow` subcommands, one row each, in help order.
std::span<const WorkflowSubcommand> workflow_subcommands();

// `clock` gives the evaluation time of a subcommand run without `--as-of`; the analyses run on
// `executor`. With `held`, the subcommand leaves its run there to be freed with the process;
// with `notice`, it writes there what it tells besides its result.
WorkflowResult dispatch_workflow_command(const cli::WorkflowCommand& command,
                                         const WorkflowOutput& out, const base::Clock& clock,
                                         base::Executor& executor, HeldUntilExit* held = nullptr,
                                         const WorkflowOutput* notice = nullptr);

// Runs the subcommand; any failure it did not report itself is printed as the error object and
// becomes status 2, or 5 when the operating system failed somewhere beneath it.
WorkflowResult run_workflow_command(const cli::WorkflowCommand& command, const WorkflowOutput& out,
                                    const base::Clock& clock, base::Executor& executor,
                                    HeldUntilExit* held = nullptr,
                                    const WorkflowOutput* notice = nullptr);

// A failure of the operating system, anywhere in the error's chain.
bool is_file_error(const base::Error& error);

// The command's run: results go to standard output, and a refusal the command printed itself
// sets the status the process ends with instead of being reported as an error.
base::Status run_workflow_family(const cli::WorkflowCommand& command, CommandContext& context);

}  // namespace tallyport::main
