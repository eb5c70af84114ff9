#include "main/cli/parsed_command.h"

#include <fmt/format.h>

#include "main/cli/command_tree.h"
#include "main/cli/declared_commands.h"

namespace tallyport::main::cli {
namespace {

template <typename T>
using Parsed = base::Result<T, UsageError>;

UsageError missing_subcommand() {
  return UsageError{"a subcommand is required but one was not provided", {}};
}

UsageError unknown_subcommand(const std::string& name) {
  return UsageError{fmt::format("the subcommand '{}' wasn't recognized", name), {}};
}

}  // namespace

UsageError Fields::missing(std::string_view id) {
  return UsageError{fmt::format("the following required argument was not provided: {}", id), {}};
}

Parsed<CaseCommand> parse_case_command(ArgMatches matches) {
  auto sub = matches.remove_subcommand();
  if (!sub) return missing_subcommand();
  auto& [name, m] = *sub;
  Fields f(m);
  if (name == "list") return CaseCommand{CaseCommand::List{}};
  if (name == "create") {
    CaseCommand::Create c;
    TP_TRY_ASSIGN(c.name, f.required<std::string>("name"));
    TP_TRY_ASSIGN(c.profile, f.required<std::string>("profile"));
    return CaseCommand{std::move(c)};
  }
  if (name == "import") {
    CaseCommand::Import c;
    TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
    TP_TRY_ASSIGN(c.inputs, f.required_list<Path>("inputs"));
    TP_TRY_ASSIGN(c.title, f.required<std::string>("title"));
    return CaseCommand{std::move(c)};
  }
  if (name == "show") {
    CaseCommand::Show c;
    TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
    return CaseCommand{std::move(c)};
  }
  if (name == "save-review") {
    CaseCommand::SaveReview c;
    TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
    TP_TRY_ASSIGN(c.review, f.required<Path>("review"));
    return CaseCommand{std::move(c)};
  }
  if (name == "export") {
    CaseCommand::Export c;
    TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
    c.review_id = f.optional<std::string>("review_id");
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    TP_TRY_ASSIGN(c.format, f.required<ExportFormat>("format"));
    c.all = f.flag("all");
    return CaseCommand{std::move(c)};
  }
  if (name == "diff" || name == "reuse") {
    std::string id;
    std::string from;
    std::string to;
    TP_TRY_ASSIGN(id, f.required<std::string>("id"));
    TP_TRY_ASSIGN(from, f.required<std::string>("from"));
    TP_TRY_ASSIGN(to, f.required<std::string>("to"));
    if (name == "diff")
      return CaseCommand{CaseCommand::Diff{std::move(id), std::move(from), std::move(to)}};
    return CaseCommand{CaseCommand::Reuse{std::move(id), std::move(from), std::move(to)}};
  }
  if (name == "publish") {
    CaseCommand::Publish c;
    TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
    c.review_id = f.optional<std::string>("review_id");
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    return CaseCommand{std::move(c)};
  }
  return unknown_subcommand(name);
}

Parsed<ProfileCommand> parse_profile_command(ArgMatches matches) {
  auto sub = matches.remove_subcommand();
  if (!sub) return missing_subcommand();
  auto& [name, m] = *sub;
  Fields f(m);
  if (name == "list") return ProfileCommand{ProfileCommand::List{}};
  if (name == "export") {
    ProfileCommand::Export c;
    TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    return ProfileCommand{std::move(c)};
  }
  if (name == "save") {
    ProfileCommand::Save c;
    TP_TRY_ASSIGN(c.input, f.required<Path>("input"));
    return ProfileCommand{std::move(c)};
  }
  return unknown_subcommand(name);
}

Parsed<FeedCommand> parse_feed_command(ArgMatches matches) {
  auto sub = matches.remove_subcommand();
  if (!sub) return missing_subcommand();
  auto& [name, m] = *sub;
  Fields f(m);
  if (name == "pull") {
    FeedCommand::Pull c;
    TP_TRY_ASSIGN(c.server, f.required<std::string>("server"));
    TP_TRY_ASSIGN(c.workflow, f.required<std::string>("workflow"));
    TP_TRY_ASSIGN(c.token_file, f.required<Path>("token_file"));
    c.previous = f.optional<Path>("previous");
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    c.as_of = f.optional<std::string>("as_of");
    c.ca_certificate = f.optional<Path>("ca_certificate");
    return FeedCommand{std::move(c)};
  }
  return unknown_subcommand(name);
}

Parsed<HistoryCommand> parse_history_command(ArgMatches matches) {
  auto sub = matches.remove_subcommand();
  if (!sub) return missing_subcommand();
  auto& [name, m] = *sub;
  Fields f(m);
  if (name == "record") {
    HistoryCommand::Record c;
    TP_TRY_ASSIGN(c.review, f.required<Path>("review"));
    c.investigation = f.optional<std::string>("investigation");
    return HistoryCommand{std::move(c)};
  }
  if (name == "find") {
    HistoryCommand::Find c;
    TP_TRY_ASSIGN(c.kind, f.required<std::string>("kind"));
    TP_TRY_ASSIGN(c.value, f.required<std::string>("value"));
    TP_TRY_ASSIGN(c.limit, f.required<std::uint64_t>("limit"));
    return HistoryCommand{std::move(c)};
  }
  if (name == "list") {
    HistoryCommand::List c;
    TP_TRY_ASSIGN(c.limit, f.required<std::uint64_t>("limit"));
    return HistoryCommand{c};
  }
  if (name == "forget") {
    HistoryCommand::Forget c;
    TP_TRY_ASSIGN(c.review_id, f.required<std::string>("review_id"));
    return HistoryCommand{std::move(c)};
  }
  return unknown_subcommand(name);
}

Parsed<WorkflowCommand> parse_workflow_command(ArgMatches matches) {
  auto sub = matches.remove_subcommand();
  if (!sub) return missing_subcommand();
  auto& [name, m] = *sub;
  Fields f(m);
  if (name == "init") {
    WorkflowCommand::Init c;
    TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
    TP_TRY_ASSIGN(c.name, f.required<std::string>("name"));
    TP_TRY_ASSIGN(c.client, f.required<std::string>("client"));
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    c.local_publication = f.flag("local_publication");
    return WorkflowCommand{std::move(c)};
  }
  if (name == "prepare") {
    WorkflowCommand::Prepare c;
    TP_TRY_ASSIGN(c.workflow, f.required<Path>("workflow"));
    TP_TRY_ASSIGN(c.input, f.required_list<std::string>("input"));
    c.previous = f.optional<Path>("previous");
    c.baseline = f.optional<Path>("baseline");
    c.as_of = f.optional<std::string>("as_of");
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    return WorkflowCommand{std::move(c)};
  }
  if (name == "decide") {
    WorkflowCommand::Decide c;
    TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
    c.id = f.list<std::string>("id");
    c.value = f.list<std::string>("value");
    c.all = f.flag("all");
    TP_TRY_ASSIGN(c.decision, f.required<DecisionChoice>("decision"));
    TP_TRY_ASSIGN(c.reason, f.required<std::string>("reason"));
    c.output = f.optional<Path>("output");
    return WorkflowCommand{std::move(c)};
  }
  if (name == "renew") {
    WorkflowCommand::Renew c;
    TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
    TP_TRY_ASSIGN(c.id, f.required_list<std::string>("id"));
    TP_TRY_ASSIGN(c.reason, f.required<std::string>("reason"));
    c.as_of = f.optional<std::string>("as_of");
    c.output = f.optional<Path>("output");
    return WorkflowCommand{std::move(c)};
  }
  if (name == "validate") {
    WorkflowCommand::Validate c;
    TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
    return WorkflowCommand{std::move(c)};
  }
  if (name == "inspect") {
    WorkflowCommand::Inspect c;
    TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
    return WorkflowCommand{std::move(c)};
  }
  if (name == "export") {
    WorkflowCommand::Export c;
    TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    TP_TRY_ASSIGN(c.format, f.required<ExportFormat>("format"));
    c.all = f.flag("all");
    return WorkflowCommand{std::move(c)};
  }
  if (name == "publish") {
    WorkflowCommand::Publish c;
    TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
    TP_TRY_ASSIGN(c.expected_digest, f.required<std::string>("expected_digest"));
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    return WorkflowCommand{std::move(c)};
  }
  return unknown_subcommand(name);
}

Parsed<DeployCommand> parse_deploy_command(ArgMatches matches) {
  auto sub = matches.remove_subcommand();
  if (!sub) return missing_subcommand();
  auto& [name, m] = *sub;
  Fields f(m);
  if (name == "plan") {
    DeployCommand::Plan c;
    TP_TRY_ASSIGN(c.snapshot, f.required<Path>("snapshot"));
    TP_TRY_ASSIGN(c.target, f.required<DeploymentTarget>("target"));
    TP_TRY_ASSIGN(c.destination, f.required<Path>("destination"));
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    return DeployCommand{std::move(c)};
  }
  if (name == "apply") {
    DeployCommand::Apply c;
    TP_TRY_ASSIGN(c.plan, f.required<Path>("plan"));
    TP_TRY_ASSIGN(c.confirm, f.required<std::string>("confirm"));
    TP_TRY_ASSIGN(c.receipt, f.required<Path>("receipt"));
    return DeployCommand{std::move(c)};
  }
  if (name == "rollback") {
    DeployCommand::Rollback c;
    TP_TRY_ASSIGN(c.receipt, f.required<Path>("receipt"));
    TP_TRY_ASSIGN(c.confirm, f.required<std::string>("confirm"));
    return DeployCommand{std::move(c)};
  }
  return unknown_subcommand(name);
}

Parsed<Command> parse_command(ArgMatches matches) {
  auto sub = matches.remove_subcommand();
  if (!sub) return missing_subcommand();
  auto& [name, m] = *sub;
  for (const CommandDeclaration& declared : declared_commands()) {
    if (declared.name != name) continue;
    Fields f(m);
    return declared.read(f, m);
  }
  return unknown_subcommand(name);
}

std::variant<Cli, Exit> parse_cli(const std::vector<std::string>& argv) {
  ParseOutcome outcome = parse_args(build_cli(), argv);
  if (auto* exit = std::get_if<Exit>(&outcome)) return std::move(*exit);
  ArgMatches matches = std::move(std::get<ArgMatches>(outcome));
  Cli cli;
  cli.data_dir = matches.remove_one<Path>("data_dir");
  if (matches.has_subcommand()) {
    auto command = parse_command(std::move(matches));
    if (!command) return usage_exit(command.error());
    cli.command = std::move(*command);
  }
  return cli;
}

}  // namespace tallyport::main::cli
