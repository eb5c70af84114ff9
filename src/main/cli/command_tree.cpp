#include "main/cli/command_tree.h"

#include <string>

#include "main/cli/declared_commands.h"
#include "main/cli/value_sets.h"

namespace tallyport::main::cli {
namespace {

// The run file and the output of the workflow subcommands.
Argument run_file() { return positional("run", path()).required(); }
Argument output() { return option("output", path()).short_name('o'); }

}  // namespace

CommandNode family(CommandNode command, std::string about) {
  return std::move(command).subcommand_required(true).help_when_no_args(true).about(
      std::move(about));
}

CommandNode add_case_subcommands(CommandNode command) {
  return std::move(command)
      .subcommand(CommandNode("list"))
      .subcommand(CommandNode("create")
                      .arg(positional("name", text()).required())
                      .arg(option("profile", text()).default_value("default")))
      .subcommand(CommandNode("import")
                      .arg(positional("id", text()).required())
                      .arg(positional("inputs", path()).required().one_or_more())
                      .arg(option("title", text()).default_value("New import")))
      .subcommand(CommandNode("show").arg(positional("id", text()).required()))
      .subcommand(CommandNode("save-review")
                      .about("Save a standalone review into a case")
                      .arg(positional("id", text()).required())
                      .arg(positional("review", path()).required()))
      .subcommand(CommandNode("export")
                      .about("Export a case review without changing the case")
                      .arg(positional("id", text()).required())
                      .arg(option("review_id", text()))
                      .arg(option("output", path()).short_name('o').required())
                      .arg(option("format", export_format_value_parser()).default_value("csv"))
                      .arg(flag("all")))
      .subcommand(CommandNode("diff")
                      .about("Compare two review IDs inside one case")
                      .arg(positional("id", text()).required())
                      .arg(option("from", text()).required())
                      .arg(option("to", text()).required()))
      .subcommand(
          CommandNode("reuse")
              .about("Reuse only decisions whose exact source evidence and profile still match")
              .arg(positional("id", text()).required())
              .arg(option("from", text()).required())
              .arg(option("to", text()).required()))
      .subcommand(
          CommandNode("publish")
              .about("Write a ZIP containing kept indicators, review records, original source "
                     "text, and a hash manifest")
              .arg(positional("id", text()).required())
              .arg(option("review_id", text()))
              .arg(option("output", path()).short_name('o').required()));
}

CommandNode add_profile_subcommands(CommandNode command) {
  return std::move(command)
      .subcommand(CommandNode("list"))
      .subcommand(CommandNode("export")
                      .arg(positional("id", text()).required())
                      .arg(option("output", path()).short_name('o').required()))
      .subcommand(CommandNode("save").arg(positional("input", path()).required()));
}

CommandNode add_workflow_subcommands(CommandNode command) {
  return std::move(command)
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

CommandNode add_feed_subcommands(CommandNode command) {
  CommandNode pull =
      CommandNode("pull")
          .about(
              "Fetch the latest published feed; keep the applied baseline unchanged until delivery "
              "succeeds")
          .arg(option("server", text()).required())
          .arg(option("workflow", text()).required())
          .arg(option("token_file", path())
                   .required()
                   .help("Private raw token file, or the JSON credentials returned when creating a "
                         "member"))
          .arg(option("previous", path())
                   .help("Last successfully applied snapshot. Never overwritten by this command"))
          .arg(option("output", path()).short_name('o').required())
          .arg(option("as_of", text())
                   .help("RFC3339 evaluation time; defaults to the current UTC time"))
          .arg(option("ca_certificate", path())
                   .help("Optional PEM root certificate for an internal enterprise certificate "
                         "authority"));
  return std::move(command).subcommand(std::move(pull));
}

CommandNode add_deploy_subcommands(CommandNode command) {
  return std::move(command)
      .subcommand(
          CommandNode("plan")
              .about("Dry-run: render exact target bytes and a hash-bound confirmation token")
              .arg(option("snapshot", path()).required())
              .arg(option("target", deployment_target_value_parser()).required())
              .arg(option("destination", path()).required())
              .arg(option("output", path()).short_name('o').required()))
      .subcommand(
          CommandNode("apply")
              .about("Explicitly apply a previously previewed plan, persisting rollback material")
              .arg(option("plan", path()).required())
              .arg(option("confirm", text()).required())
              .arg(option("receipt", path()).required()))
      .subcommand(
          CommandNode("rollback")
              .about("Restore the prior target bytes only if the deployment remains unchanged")
              .arg(option("receipt", path()).required())
              .arg(option("confirm", text()).required()));
}

CommandNode add_history_subcommands(CommandNode command) {
  return std::move(command)
      .subcommand(
          CommandNode("record")
              .about("Record or replace the index of a saved review; does not copy its evidence")
              .arg(positional("review", path()).required())
              .arg(option("investigation", text())))
      .subcommand(CommandNode("find")
                      .about("Find earlier reviews of a typed indicator (canonical or defanged)")
                      .arg(positional("kind", text()).required())
                      .arg(positional("value", text()).required())
                      .arg(option("limit", count()).default_value("100")))
      .subcommand(CommandNode("list")
                      .about("List recently indexed reviews by review creation time (bounded)")
                      .arg(option("limit", count()).default_value("100")))
      .subcommand(CommandNode("forget")
                      .about("Remove only the index entry and its sightings, not the review file")
                      .arg(positional("review_id", text()).required()));
}

CommandNode add_subcommands(CommandNode command) {
  for (const CommandDeclaration& declared : declared_commands()) {
    command = std::move(command).subcommand(declared.tree(CommandNode(std::string(declared.name))));
  }
  return command;
}

CommandNode build_cli() {
  CommandNode cli = CommandNode(std::string(kProgramName))
                        .arg(Argument::option("data_dir", ValueParser::path())
                                 .global()
                                 .help("Override the per-user data directory. Only one process may "
                                       "open it at once"));
  return add_subcommands(std::move(cli))
      .version(std::string(kProgramVersion))
      .about("Local IOC review and publication. Launch without a command for the desktop app.");
}

}  // namespace tallyport::main::cli
