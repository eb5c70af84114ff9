/*
 * Declares the workflow subcommands and turns their matches into a WorkflowCommand. The two halves
 * meet only through strings: the builder names subcommands and argument ids, and the reader asks
 * for the same names and ids after the general parser has filled an ArgMatches. A change to a
 * name, a value kind or whether an argument is required therefore has to be made in both halves.
 */
#include "main/cli/workflow_command.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "main/cli/command_tree.h"
#include "main/cli/parsed_command.h"
#include "main/cli/value_sets.h"

namespace tallyport::main::cli {
namespace {

// The saved run is a bare word, not an option, and is read back under the id "run".
Argument run_file() { return positional("run", path()).required(); }
// Optional as built here. Subcommands that cannot do without a destination add required()
// themselves: init, prepare, export and publish do, while decide and renew leave it open.
Argument output() { return option("output", path()).short_name('o'); }

}  // namespace

CommandNode build_workflow_command(CommandNode workflow) {
  // The builder methods are rvalue-qualified and return the node by value, so the chain has to
  // start from a moved node. Ids keep their underscores, while the user types hyphens: "as_of" is
  // written --as-of.
  return std::move(workflow)
      .subcommand(
          CommandNode("init")
              .about("Write a complete-snapshot CSV workflow template. Edit its policy before use")
              .arg(option("id", text()).required())
              .arg(option("name", text()).required())
              .arg(option("client", text()).required())
              .arg(output().required())
              .arg(flag("local_publication")
                       .help("Local publication without authenticated team approval. Recorded "
                             "in the policy")))
      .subcommand(
          CommandNode("prepare")
              .about("Analyze every configured snapshot and carry only unchanged record decisions")
              .arg(option("workflow", path()).required())
              .arg(option("input", text())
                       .required()
                       .repeatable()
                       .help("SOURCE_ID=PATH. Supply every configured source exactly once"))
              .arg(option("previous", path()))
              .arg(
                  option("baseline", path())
                      .help("A previous release.json or publication ZIP; never an unpublished run"))
              .arg(option("as_of", text())
                       .help("RFC3339 evaluation time. Defaults to the current UTC time"))
              .arg(output().required()))
      .subcommand(CommandNode("decide")
                      .about("Record explicit decisions in a workflow run")
                      .arg(run_file())
                      .arg(option("id", text()).repeatable())
                      .arg(option("value", text()).repeatable())
                      .arg(flag("all"))
                      .arg(option("decision", decision_value_parser()).required())
                      .arg(option("reason", text()).default_value(""))
                      .arg(output()))
      .subcommand(
          CommandNode("renew")
              .about(
                  "Extend selected indicators deliberately, recording a reason and the old expiry")
              .arg(run_file())
              .arg(option("id", text()).required().repeatable())
              .arg(option("reason", text()).required())
              .arg(option("as_of", text()))
              .arg(output()))
      .subcommand(CommandNode("validate")
                      .about("Evaluate publication gates and print the candidate digest.")
                      .arg(run_file()))
      .subcommand(CommandNode("inspect")
                      .about("Read the complete saved workflow, including source evidence.")
                      .arg(run_file()))
      .subcommand(CommandNode("export")
                      .about("Export a saved run using standard layouts.")
                      .arg(run_file())
                      .arg(output().required())
                      .arg(option("format", export_format_value_parser()).default_value("csv"))
                      .arg(flag("all")))
      .subcommand(
          CommandNode("publish")
              .about("Create a new immutable publication ZIP after approval of its exact digest")
              .arg(run_file())
              .arg(option("expected_digest", text()).required())
              .arg(output().required()));
}

// Takes the matches by value because reading moves the values out; an id that has been read once
// is gone. The first missing required value ends the reading with its error.
base::Result<WorkflowCommand, UsageError> parse_workflow_command(ArgMatches matches) {
  auto sub = matches.remove_subcommand();
  // The builder does not itself demand a subcommand, so its absence is handled here too.
  if (!sub) return UsageError{"a subcommand is required but one was not provided", {}};
  // Refers into `sub`, which must stay in place until the last message below has been formatted.
  const std::string& name = sub->first;
  Fields f(sub->second);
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
    // Each entry stays a whole "SOURCE_ID=PATH" text in command-line order. It is not split here,
    // nor compared with the configured sources.
    TP_TRY_ASSIGN(c.input, f.required_list<std::string>("input"));
    c.previous = f.optional<Path>("previous");
    c.baseline = f.optional<Path>("baseline");
    // Left empty when not given; the current time is not filled in at this point, and the text is
    // not checked as a time.
    c.as_of = f.optional<std::string>("as_of");
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    return WorkflowCommand{std::move(c)};
  }
  if (name == "decide") {
    WorkflowCommand::Decide c;
    TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
    // Both lists may be empty, and how they combine with `all` is not checked here.
    c.id = f.list<std::string>("id");
    c.value = f.list<std::string>("value");
    c.all = f.flag("all");
    // Two steps lead to the model's state: "needs-review" is index 2, which becomes
    // DecisionChoice::needs_review, and decision_state then translates that.
    TP_TRY_ASSIGN(const DecisionChoice decision, f.required<DecisionChoice>("decision"));
    c.decision = decision_state(decision);
    // Reading it as required works although the user may omit it, because the tree declares a
    // default. Without that default, a plain decide would fail here.
    TP_TRY_ASSIGN(c.reason, f.required<std::string>("reason"));
    c.output = f.optional<Path>("output");
    return WorkflowCommand{std::move(c)};
  }
  if (name == "renew") {
    WorkflowCommand::Renew c;
    TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
    // Unlike decide, renew needs at least one id, so a run is not extended without naming what to
    // extend.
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
    // The tree's default "csv" stands in when the option is absent, so this read succeeds then as
    // well.
    TP_TRY_ASSIGN(const ExportFormat format, f.required<ExportFormat>("format"));
    // The command holds the format as its word, not as the enumeration: "json" is parsed to
    // ExportFormat::json and turned back into "json".
    c.format = std::string(as_text(format));
    c.all = f.flag("all");
    return WorkflowCommand{std::move(c)};
  }
  if (name == "publish") {
    WorkflowCommand::Publish c;
    TP_TRY_ASSIGN(c.run, f.required<Path>("run"));
    // Passed on as plain text; neither its form nor its match with the run is examined here.
    TP_TRY_ASSIGN(c.expected_digest, f.required<std::string>("expected_digest"));
    TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
    return WorkflowCommand{std::move(c)};
  }
  // Reached when a name has no branch above, for instance a subcommand added to the builder alone.
  return UsageError{fmt::format("the subcommand '{}' wasn't recognized", name), {}};
}

}  // namespace tallyport::main::cli
