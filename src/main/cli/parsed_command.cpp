/*
 * Turns the parser's matches, keyed by argument id, into typed structs. parse_cli runs the parser,
 * takes the top-level option for itself and hands the rest to parse_command, which picks a reader
 * by subcommand name. A usage error from either half leaves as a finished Exit.
 */
#include "main/cli/parsed_command.h"

#include <fmt/format.h>

#include "main/cli/command_tree.h"
#include "main/cli/declared_commands.h"

namespace tallyport::main::cli {

UsageError Fields::missing(std::string_view id) {
  // The empty second member means no usage line, so usage_exit prints just the message and the
  // closing hint.
  return UsageError{fmt::format("the following required argument was not provided: {}", id), {}};
}

UsageError Fields::missing_subcommand() {
  return UsageError{"a subcommand is required but one was not provided", {}};
}

UsageError Fields::unknown_subcommand(std::string_view name) {
  return UsageError{fmt::format("the subcommand '{}' wasn't recognized", name), {}};
}

base::Result<DecisionArguments, UsageError> read_decision_arguments(Fields& fields) {
  DecisionArguments arguments;
  arguments.id = fields.list<std::string>("id");
  arguments.value = fields.list<std::string>("value");
  arguments.all = fields.flag("all");
  // Read before the reason, so when both are absent the error names the decision.
  TP_TRY_ASSIGN(arguments.decision, fields.required<DecisionChoice>("decision"));
  TP_TRY_ASSIGN(arguments.reason, fields.required<std::string>("reason"));
  arguments.output = fields.optional<Path>("output");
  return arguments;
}

base::Result<Command, UsageError> parse_command(ArgMatches matches) {
  return Fields(matches).subcommand(declared_commands());
}

std::variant<Cli, Exit> parse_cli(const std::vector<std::string>& argv) {
  ParseOutcome outcome = parse_args(build_cli(), argv);
  if (auto* exit = std::get_if<Exit>(&outcome)) return std::move(*exit);
  ArgMatches matches = std::move(std::get<ArgMatches>(outcome));
  Cli cli;
  // Must be taken before the matches are moved into parse_command below, which leaves nothing here
  // to read.
  cli.data_dir = matches.remove_one<Path>("data_dir");
  if (matches.has_subcommand()) {
    auto command = parse_command(std::move(matches));
    if (!command) return usage_exit(command.error());
    cli.command = std::move(*command);
  }
  return cli;
}

}  // namespace tallyport::main::cli
