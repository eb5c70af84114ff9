#include "main/cli/command_tree.h"

#include <string>

#include "main/cli/value_sets.h"
#include "main/cli/workflow_command.h"

namespace tallyport::main::cli {
namespace {

// Short spellings so the declarations below read as a table.
Argument option(std::string id, ValueParser parser) {
  return Argument::option(std::move(id), std::move(parser));
}
Argument positional(std::string id, ValueParser parser) {
  return Argument::positional(std::move(id), std::move(parser));
}
Argument flag(std::string id) { return Argument::flag(std::move(id)); }
ValueParser path() { return ValueParser::path(); }
ValueParser text() { return ValueParser::text(); }
ValueParser count() { return ValueParser::count(); }
ValueParser socket_address() { return ValueParser::socket_address(); }

CommandNode family(CommandNode command, std::string about) {
  return std::move(command).subcommand_required(true).help_when_no_args(true).about(
      std::move(about));
}

CommandNode gui() {
  return CommandNode("gui")
      .about("Open the native desktop application")
      .arg(option("review", path()))
      .arg(option("screenshot", path()).hidden());
}

CommandNode scan() {
  return CommandNode("scan")
      .about("Extract and inspect a single review. All candidates initially need review")
      .arg(positional("inputs", path()).required().one_or_more())
      .arg(option("output", path()).short_name('o'))
      .arg(option("title", text()).default_value("IOC review"))
      .arg(option("warning_list", path()).repeatable())
      .arg(flag("refang").help("Show refanged values in exports; originals are always retained"));
}

CommandNode decide() {
  return CommandNode("decide")
      .about("Mark selected entries Keep, Exclude, or Needs review in a saved review")
      .arg(positional("review", path()).required())
      .arg(option("id", text()).repeatable())
      .arg(option("value", text()).repeatable())
      .arg(flag("all"))
      .arg(option("decision", decision_value_parser()).required())
      .arg(option("reason", text()).default_value(""))
      .arg(option("output", path()).short_name('o'));
}

CommandNode export_review() {
  return CommandNode("export")
      .about("Export a saved review")
      .arg(positional("review", path()).required())
      .arg(option("output", path()).short_name('o').required())
      .arg(option("format", export_format_value_parser()).default_value("csv"))
      .arg(flag("all").help("Include excluded and unreviewed entries as well as kept entries"))
      .arg(flag("custom").help("Apply the profile's custom CSV column mapping"));
}

CommandNode profile() {
  CommandNode command =
      CommandNode("profile")
          .subcommand(CommandNode("list"))
          .subcommand(CommandNode("export")
                          .arg(positional("id", text()).required())
                          .arg(option("output", path()).short_name('o').required()))
          .subcommand(CommandNode("save").arg(positional("input", path()).required()));
  return family(std::move(command), "Read or save reusable profiles");
}

CommandNode batch() {
  return CommandNode("batch")
      .about("Process files into separate reviews using a saved profile")
      .arg(positional("inputs", path()).required().one_or_more())
      .arg(option("profile", text()).default_value("default"))
      .arg(option("output_dir", path()).short_name('o').required());
}

CommandNode serve() {
  return CommandNode("serve")
      .about("Run a shared workbench on your own server")
      .arg(option("bind", socket_address()).default_value("127.0.0.1:4783"))
      .arg(option("public_origin", text())
               .help("Exact external HTTPS origin when serving behind a reverse proxy"))
      .arg(option("bootstrap_token_file", path())
               .help("New private file for the first administrator's one-time access token"));
}

CommandNode server_backup() {
  return CommandNode("server-backup")
      .about("Create a consistent SQLite team backup, including while the server is running")
      .arg(option("output", path()).short_name('o').required());
}

CommandNode feed() {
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
  return family(CommandNode("feed").subcommand(std::move(pull)),
                "Consume an approved team feed and prepare expiry-aware downstream reconciliation");
}

CommandNode enrich() {
  return CommandNode("enrich")
      .about("Opt-in advisory reputation lookups with user-supplied provider API keys")
      .arg(positional("review", path()).required())
      .arg(option("output", path()).short_name('o').required())
      .arg(flag("consent_external"))
      .arg(option("max", count()).default_value("25"));
}

CommandNode brief() {
  return CommandNode("brief")
      .about("Evidence-cited review summary and optional restricted agent prompt")
      .arg(positional("review", path()).required())
      .arg(option("reputation", path()))
      .arg(flag("agent_prompt"))
      .arg(option("output", path()).short_name('o').required());
}

CommandNode deploy() {
  CommandNode command =
      CommandNode("deploy")
          .subcommand(
              CommandNode("plan")
                  .about("Dry-run: render exact target bytes and a hash-bound confirmation token")
                  .arg(option("snapshot", path()).required())
                  .arg(option("target", deployment_target_value_parser()).required())
                  .arg(option("destination", path()).required())
                  .arg(option("output", path()).short_name('o').required()))
          .subcommand(
              CommandNode("apply")
                  .about(
                      "Explicitly apply a previously previewed plan, persisting rollback material")
                  .arg(option("plan", path()).required())
                  .arg(option("confirm", text()).required())
                  .arg(option("receipt", path()).required()))
          .subcommand(
              CommandNode("rollback")
                  .about("Restore the prior target bytes only if the deployment remains unchanged")
                  .arg(option("receipt", path()).required())
                  .arg(option("confirm", text()).required()));
  return family(std::move(command),
                "Render, preview, apply or roll back approved feed data for SIEM lookups");
}

CommandNode collect() {
  return CommandNode("collect")
      .about("One-shot scheduled HTTP, TAXII 2.1, or MISP collection")
      .arg(option("config", path()).required())
      .arg(option("output_dir", path()).required())
      .arg(option("state", path()).required());
}

CommandNode priority() {
  return CommandNode("priority")
      .about("Explain offline review priority without changing decisions")
      .arg(positional("review", path()).required())
      .arg(option("rules", path()).help("Optional local JSON weights and thresholds"))
      .arg(option("limit", count()).default_value("100"))
      .arg(option("output", path()).short_name('o'));
}

CommandNode history() {
  CommandNode command =
      CommandNode("history")
          .subcommand(
              CommandNode("record")
                  .about(
                      "Record or replace the index of a saved review; does not copy its evidence")
                  .arg(positional("review", path()).required())
                  .arg(option("investigation", text())))
          .subcommand(
              CommandNode("find")
                  .about("Find earlier reviews of a typed indicator (canonical or defanged)")
                  .arg(positional("kind", text()).required())
                  .arg(positional("value", text()).required())
                  .arg(option("limit", count()).default_value("100")))
          .subcommand(CommandNode("list")
                          .about("List recently indexed reviews by review creation time (bounded)")
                          .arg(option("limit", count()).default_value("100")))
          .subcommand(
              CommandNode("forget")
                  .about("Remove only the index entry and its sightings, not the review file")
                  .arg(positional("review_id", text()).required()));
  return family(std::move(command), "Explicitly index and query local saved investigations");
}

}  // namespace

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

CommandNode add_subcommands(CommandNode command) {
  return std::move(command)
      .subcommand(gui())
      .subcommand(scan())
      .subcommand(decide())
      .subcommand(export_review())
      .subcommand(family(add_case_subcommands(CommandNode("case")), "Work with persistent cases"))
      .subcommand(profile())
      .subcommand(batch())
      .subcommand(serve())
      .subcommand(server_backup())
      .subcommand(family(build_workflow_command(CommandNode("workflow")),
                         "Prepare, review, validate, and publish reproducible workflows"))
      .subcommand(feed())
      .subcommand(enrich())
      .subcommand(brief())
      .subcommand(deploy())
      .subcommand(collect())
      .subcommand(priority())
      .subcommand(history())
      .subcommand(CommandNode("data-dir").about("Show the active data directory"));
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
