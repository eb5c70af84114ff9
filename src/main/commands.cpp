// The subcommands of `tallyport`: each entry declares a command's node, reads its matches
// into its typed form and says how it runs. To add a command, give it a typed form in
// main/cli/parsed_command.h (an alternative of `Command`, in help order) and one entry here
// at the same place, for example:
//
//   {"rotate",
//    [](CommandNode n) { return n.about("Rotate the keys").arg(option("output", path())); },
//    [](Fields& f) -> Read {
//      Command::Rotate c;
//      TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
//      return Command{std::move(c)};
//    },
//    run_as<Command::Rotate, run_rotate>},
//
// A family's entry names its rows (`case_subcommands()` and the like, each in the family's own
// file, where a subcommand is added).

#include <fmt/format.h>

#include <array>
#include <utility>
#include <variant>

#include "base/fs.h"
#include "base/range_text.h"
#include "engine/priority.h"
#include "enrichment/lookup_run.h"
#include "main/brief_command.h"
#include "main/case_commands.h"
#include "main/cli/command_tree.h"
#include "main/cli/declared_commands.h"
#include "main/cli/value_sets.h"
#include "main/collect_command.h"
#include "main/command_context.h"
#include "main/deploy_command.h"
#include "main/enrich_command.h"
#include "main/feed_command.h"
#include "main/gui_command.h"
#include "main/history_commands.h"
#include "main/priority_command.h"
#include "main/profile_commands.h"
#include "main/review_commands.h"
#include "main/serve_command.h"
#include "main/workflow_command.h"
#include "server/store/backup.h"

namespace tallyport::main::cli {
namespace {

using Read = base::Result<Command, UsageError>;

// A family's reader wraps its typed form into the command's own.
template <typename Wrapper, typename Family>
Read wrap(base::Result<Family, UsageError> family) {
  // A usage error from the subcommand's reader is passed on as it is, and `*family` is read only
  // after this check, because a failed result holds no value.
  if (!family) return std::move(family).error();
  // Builds two layers: for `case`, the family's typed form goes into `Command::Case`, and that
  // into `Command`. The `run_...` adapters below undo the inner layer again with
  // `command.command`.
  return Command{Wrapper{std::move(*family)}};
}

// Works from the path of the data directory instead of an opened store, because a running server
// keeps the store's lock until it stops and the backup has to work during that time. That is why
// its row fills the last slot of the table. The clock belongs to that slot's signature and is not
// needed here, so it has no name.
base::Status run_server_backup(const Command& command, const std::filesystem::path& data_dir,
                               Console& console, const base::Clock&) {
  // This runner gets the whole `Command`, so it picks its alternative itself. `std::get` throws
  // when another one is held; the reader in the same row makes nothing but
  // `Command::ServerBackup`, which keeps the two in step.
  const auto& backup = std::get<Command::ServerBackup>(command.value);
  // A failure returns here, so the confirmation below is printed only for a backup that was
  // written.
  TP_TRY_STATUS(server::backup_team_database(data_dir, backup.output));
  // The message goes to standard error and standard output stays empty. A lost message does not
  // turn a finished backup into a failure.
  write_confirmation(console,
                     fmt::format("Team backup saved to {}\n", base::path_text(backup.output)));
  return base::Ok{};
}

// Adapters like this one give `run_as` a function that takes exactly one alternative of `Command`,
// and hand the family's own form inside it to the family's dispatcher. For workflows, success is
// not the whole outcome: a subcommand that printed its own refusal leaves 2, 3 or 5 in
// `context.exit_status`.
base::Status run_workflow(const Command::Workflow& command, CommandContext& context) {
  return run_workflow_family(command.command, context);
}
// `run_deploy_command` finds the subcommand by the index of the alternative held, so no names are
// compared at this stage.
base::Status run_deploy(const Command::Deploy& command, CommandContext& context) {
  return run_deploy_command(command.command, context);
}

// Only the inner form travels on; the `Command::Case` wrapper has served its purpose once the
// table has chosen this row.
base::Status run_case(const Command::Case& command, CommandContext& context) {
  return run_case_command(command.command, context);
}
base::Status run_profile(const Command::Profile& command, CommandContext& context) {
  return run_profile_command(command.command, context);
}
base::Status run_history(const Command::History& command, CommandContext& context) {
  return run_history_command(command.command, context);
}
// `context.store` is a reference, so the move takes the store from whoever built the context.
// Nothing may use that store after this call, neither here nor in the caller.
base::Status run_serve_command(const Command::Serve& command, CommandContext& context) {
  // The server keeps the data directory, and so its lock, until it stops.
  return run_serve(command, std::move(context.store), context.console, context.environment,
                   context.services.clock, context.engine.executor());
}
// Goes through `write_result`, so the path is printed with its bytes unchanged, not escaped as a
// confirmation would be, and a script can use it directly. A closed pipe or full disk makes the
// command fail.
base::Status run_data_dir(const Command::DataDir&, CommandContext& context) {
  return write_result(context.console, context.store.path().native() + "\n");
}

// Each row holds the name, the function that declares the arguments, the reader, and two places
// for a runner, of which exactly one is filled. The first is for commands that take the opened
// store through a `CommandContext`, the second for `server-backup` and `feed`, which run without
// it. The size follows the number of alternatives in `Command`, so a row too many does not
// compile.
const std::array<CommandDeclaration, std::variant_size_v<decltype(Command::value)>> kCommands{{
    {"gui",
     [](CommandNode n) {
       // Both options may be left out, so plain `gui` is a complete command line.
       return std::move(n)
           .about("Open the native desktop application")
           .arg(option("review", path()).help("Review file to open at start"))
           .arg(option("screenshot", path()).hidden());
     },
     [](Fields& f) -> Read {
       // The strings given to `Fields` have to equal the ids declared in the node above; the
       // compiler does not compare them. Optional values, lists and flags are assigned directly,
       // since their absence is no error, while required ones go through `TP_TRY_ASSIGN`, which
       // leaves the reader with the usage error.
       Command::Gui c;
       c.review = f.optional<Path>("review");
       c.screenshot = f.optional<Path>("screenshot");
       return Command{std::move(c)};
     },
     run_as<Command::Gui, run_gui_command>, nullptr},
    {"scan",
     [](CommandNode n) {
       // `inputs` takes one or more paths, while `warning_list` is an option that is repeated for
       // each further file, so the two are read by different calls below.
       return std::move(n)
           .about("Extract and inspect a single review. All candidates initially need review")
           .arg(positional("inputs", path())
                    .required()
                    .one_or_more()
                    .help("Evidence files or folders: text, CSV, JSON, ZIP, PCAP, PCAPNG, PDF or "
                          "images"))
           .arg(option("output", path())
                    .short_name('o')
                    .help("Save the review to this file instead of printing it"))
           .arg(option("title", text()).default_value("IOC review").help("Title of the review"))
           .arg(option("warning_list", path())
                    .repeatable()
                    .help("Warning list JSON file to apply; may be given more than once"))
           .arg(flag("refang").help(
               "Show refanged values in exports; originals are always retained"));
     },
     [](Fields& f) -> Read {
       // With `scan a.txt` alone, `inputs` holds one path, `output` is empty, `warning_list` has
       // no entries and `refang` is false.
       Command::Scan c;
       TP_TRY_ASSIGN(c.inputs, f.required_list<Path>("inputs"));
       c.output = f.optional<Path>("output");
       // Read as required although the user may leave it out: the default declared above then
       // supplies "IOC review". The other options with a default, such as `profile`, `bind`, `max`
       // and `limit`, are read the same way.
       TP_TRY_ASSIGN(c.title, f.required<std::string>("title"));
       c.warning_list = f.list<Path>("warning_list");
       c.refang = f.flag("refang");
       return Command{std::move(c)};
     },
     run_as<Command::Scan, run_scan>, nullptr},
    {"decide",
     [](CommandNode n) {
       // Only the review path is declared here. The arguments that choose the indicators and the
       // decision come from `add_decision_arguments`, which gets the node with its description,
       // note and positional already in place.
       return add_decision_arguments(
           std::move(n)
               .about("Mark selected entries Keep, Exclude, or Needs review in a saved review")
               .note("--all decides every indicator of the review and replaces the decisions "
                     "already made.\nTo decide only the pending ones, give each with --id: the "
                     "`id` of every indicator whose\ndecision state is needs_review in the "
                     "review JSON. --value takes the canonical value the\nreview holds (as "
                     "`scan --refang` exports print it), not the defanged form.")
               .arg(positional("review", path()).required().help("Review file to change")));
     },
     [](Fields& f) -> Read {
       Command::Decide c;
       TP_TRY_ASSIGN(c.review, f.required<Path>("review"));
       // Counterpart of `add_decision_arguments`: an argument added to one of the two has to be
       // added to the other. An error in them is reported as a usage error, before any review file
       // is opened by the runner.
       TP_TRY_ASSIGN(c.arguments, read_decision_arguments(f));
       return Command{std::move(c)};
     },
     run_as<Command::Decide, run_decide>, nullptr},
    {"export",
     [](CommandNode n) {
       // `export_output`, `export_format` and `export_all` declare the arguments that the reader
       // fetches as `output`, `format` and `all`, so their ids must not change without it.
       return std::move(n)
           .about("Export a saved review")
           .arg(positional("review", path()).required().help("Review file to export"))
           .arg(export_output())
           .arg(export_format())
           .arg(export_all())
           .arg(flag("custom").help("Apply the profile's custom CSV column mapping"));
     },
     [](Fields& f) -> Read {
       // Unlike in `scan`, the output path is required here, so the runner always receives a file
       // to write to. The format arrives as an `ExportFormat`, not as text the runner would have
       // to interpret.
       Command::Export c;
       TP_TRY_ASSIGN(c.review, f.required<Path>("review"));
       TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
       TP_TRY_ASSIGN(c.format, f.required<ExportFormat>("format"));
       c.all = f.flag("all");
       c.custom = f.flag("custom");
       return Command{std::move(c)};
     },
     run_as<Command::Export, run_export>, nullptr},
    {"case",
     [](CommandNode n) {
       // The same rows serve twice, here to declare the subcommands and in the reader to read the
       // one that matched. Both calls must name the same family, or a matched subcommand would be
       // looked up among the wrong rows.
       return family(std::move(n), case_subcommands(), "Work with persistent cases");
     },
     [](Fields& f) -> Read { return wrap<Command::Case>(f.subcommand(case_subcommands())); },
     run_as<Command::Case, run_case>, nullptr},
    {"profile",
     [](CommandNode n) {
       return family(std::move(n), profile_subcommands(), "Read or save reusable profiles");
     },
     [](Fields& f) -> Read { return wrap<Command::Profile>(f.subcommand(profile_subcommands())); },
     run_as<Command::Profile, run_profile>, nullptr},
    {"batch",
     [](CommandNode n) {
       // The limits of 200 files and 20 MiB are written into these texts by hand, unlike the
       // ranges in `enrich` and `priority`, which are built from constants. A changed limit has to
       // be changed here too.
       return std::move(n)
           .about("Process files into separate reviews using a saved profile")
           .note(
               "Each input is one text file of at most 20 MiB and becomes a review of its own; "
               "folders,\narchives, captures and documents are not opened here. Name a "
               "folder's files (DIR/*),\nor let `scan DIR` read the folder into one review.")
           .arg(positional("inputs", path())
                    .required()
                    .one_or_more()
                    .help("Text files to analyse, at most 200 of at most 20 MiB each"))
           .arg(option("profile", text())
                    .default_value("default")
                    .help("Id of the saved profile to analyse with"))
           .arg(option("output_dir", path())
                    .short_name('o')
                    .required()
                    .help("Folder to write one ID.review.json per input to"));
     },
     [](Fields& f) -> Read {
       // Without `--profile`, the id is "default", so the runner never has to deal with a missing
       // profile id.
       Command::Batch c;
       TP_TRY_ASSIGN(c.inputs, f.required_list<Path>("inputs"));
       TP_TRY_ASSIGN(c.profile, f.required<std::string>("profile"));
       TP_TRY_ASSIGN(c.output_dir, f.required<Path>("output_dir"));
       return Command{std::move(c)};
     },
     run_as<Command::Batch, run_batch>, nullptr},
    {"serve",
     [](CommandNode n) {
       // The default address is the loopback interface, so the server can be reached only from the
       // same machine until another address is given with `--bind`.
       return std::move(n)
           .about("Run a shared workbench on your own server")
           .arg(option("bind", socket_address())
                    .default_value("127.0.0.1:4783")
                    .help("IP address and port to listen on"))
           .arg(option("public_origin", text())
                    .help("Exact external HTTPS origin when serving behind a reverse proxy"))
           .arg(option("bootstrap_token_file", path())
                    .help("New private file, written at the first start, for the first "
                          "administrator's access token, which stays valid until it is reset"));
     },
     [](Fields& f) -> Read {
       // `bind` arrives already parsed into a `SocketAddress`, so a malformed address ends as a
       // usage error before the server starts. `public_origin` is taken as plain text, and its
       // form is not checked in this row.
       Command::Serve c;
       TP_TRY_ASSIGN(c.bind, f.required<SocketAddress>("bind"));
       c.public_origin = f.optional<std::string>("public_origin");
       c.bootstrap_token_file = f.optional<Path>("bootstrap_token_file");
       return Command{std::move(c)};
     },
     run_as<Command::Serve, run_serve_command>, nullptr},
    {"server-backup",
     [](CommandNode n) {
       return std::move(n)
           .about("Create a consistent SQLite team backup, including while the server is running")
           .arg(option("output", path())
                    .short_name('o')
                    .required()
                    .help("New file to write the backup to"));
     },
     [](Fields& f) -> Read {
       Command::ServerBackup c;
       TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
       return Command{std::move(c)};
     },
     nullptr, run_server_backup},
    {"workflow",
     [](CommandNode n) {
       return family(std::move(n), workflow_subcommands(),
                     "Prepare, review, validate, and publish reproducible workflows");
     },
     [](Fields& f) -> Read {
       // `workflow_subcommands()` supplies the rows for both steps, as in the other families, and
       // `wrap` returns a usage error of the subcommand unchanged.
       return wrap<Command::Workflow>(f.subcommand(workflow_subcommands()));
     },
     run_as<Command::Workflow, run_workflow>, nullptr},
    {"feed",
     [](CommandNode n) {
       // This family fills the last runner slot, as `server-backup` does, so `run_feed` is given
       // the whole `Command` and unwraps `Command::Feed` itself. There is no adapter for it above.
       return family(
           std::move(n), feed_subcommands(),
           "Consume an approved team feed and prepare expiry-aware downstream reconciliation");
     },
     [](Fields& f) -> Read { return wrap<Command::Feed>(f.subcommand(feed_subcommands())); },
     nullptr, run_feed},
    {"enrich",
     [](CommandNode n) {
       // `consent_external` is deliberately not a required argument: a command line without it
       // still parses and carries false. The range in the help of `max` is built from
       // `kMaxLookupIndicators`, so it follows the constant, but that bound is not passed to
       // `count()`.
       return std::move(n)
           .about("Opt-in advisory reputation lookups with user-supplied provider API keys")
           .arg(positional("review", path())
                    .required()
                    .help("Review file whose first shareable indicators are looked up"))
           .arg(option("output", path())
                    .short_name('o')
                    .required()
                    .help("File to write the reputation report to"))
           .arg(flag("consent_external")
                    .help("Consent to sending the indicators to the reputation providers; "
                          "nothing is sent without it"))
           .arg(option("max", count())
                    .default_value("25")
                    .help("Most indicators to look up, " +
                          base::range_text(1, enrichment::kMaxLookupIndicators)));
     },
     [](Fields& f) -> Read {
       // Without `--max`, the default text "25" is parsed like a typed one and `max` becomes 25.
       // `run_enrich` passes it and the consent on to the lookup.
       Command::Enrich c;
       TP_TRY_ASSIGN(c.review, f.required<Path>("review"));
       TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
       c.consent_external = f.flag("consent_external");
       TP_TRY_ASSIGN(c.max, f.required<std::uint64_t>("max"));
       return Command{std::move(c)};
     },
     run_as<Command::Enrich, run_enrich>, nullptr},
    {"brief",
     [](CommandNode n) {
       return std::move(n)
           .about("Evidence-cited review summary and optional restricted agent prompt")
           .arg(positional("review", path()).required().help("Review file to summarise"))
           .arg(option("reputation", path())
                    .help("Reputation report of the same review, from enrich, to cite"))
           .arg(flag("agent_prompt").help("Add the restricted prompt for an agent to the brief"))
           .arg(option("output", path())
                    .short_name('o')
                    .required()
                    .help("Markdown file to write the brief to, replaced when it exists"));
     },
     [](Fields& f) -> Read {
       // `reputation` stays empty when no report is named, which is a valid brief without
       // reputation to cite. The output is required, so the brief is never printed instead.
       Command::Brief c;
       TP_TRY_ASSIGN(c.review, f.required<Path>("review"));
       c.reputation = f.optional<Path>("reputation");
       c.agent_prompt = f.flag("agent_prompt");
       TP_TRY_ASSIGN(c.output, f.required<Path>("output"));
       return Command{std::move(c)};
     },
     run_as<Command::Brief, run_brief>, nullptr},
    {"deploy",
     [](CommandNode n) {
       // The rows come from deploy_command.cpp, where their order also decides which function
       // runs.
       return family(std::move(n), deploy_subcommands(),
                     "Render, preview, apply or roll back approved feed data for SIEM lookups");
     },
     [](Fields& f) -> Read { return wrap<Command::Deploy>(f.subcommand(deploy_subcommands())); },
     run_as<Command::Deploy, run_deploy>, nullptr},
    {"collect",
     [](CommandNode n) {
       // None of the three options has a default. A scheduled call that lacks one ends with a
       // usage error in the reader, before `run_collect` is entered.
       return std::move(n)
           .about("One-shot scheduled HTTP, TAXII 2.1, or MISP collection")
           .arg(option("config", path())
                    .required()
                    .help("Collection configuration JSON listing the sources"))
           .arg(option("output_dir", path())
                    .required()
                    .help("Folder to write each source to, as ID.json or ID.csv"))
           .arg(option("state", path())
                    .required()
                    .help("State document of each source's digest, file and fetch time"));
     },
     [](Fields& f) -> Read {
       Command::Collect c;
       TP_TRY_ASSIGN(c.config, f.required<Path>("config"));
       TP_TRY_ASSIGN(c.output_dir, f.required<Path>("output_dir"));
       TP_TRY_ASSIGN(c.state, f.required<Path>("state"));
       return Command{std::move(c)};
     },
     run_as<Command::Collect, run_collect>, nullptr},
    {"priority",
     [](CommandNode n) {
       // The upper end of the range shown for `limit` comes from `kMaxPriorityReportLimit`, so the
       // help follows the constant.
       return std::move(n)
           .about("Explain offline review priority without changing decisions")
           .arg(positional("review", path()).required().help("Review file to rank"))
           .arg(option("rules", path()).help("Optional local JSON weights and thresholds"))
           .arg(option("limit", count())
                    .default_value("100")
                    .help("Most indicators to list, " +
                          base::range_text(1, engine::kMaxPriorityReportLimit)))
           .arg(option("output", path())
                    .short_name('o')
                    .help("New file to write the report to instead of printing it"));
     },
     [](Fields& f) -> Read {
       // For `priority r.json`, `rules` and `output` stay empty and `limit` is 100, from the
       // declared default. An empty `output` means the report is printed.
       Command::Priority c;
       TP_TRY_ASSIGN(c.review, f.required<Path>("review"));
       c.rules = f.optional<Path>("rules");
       TP_TRY_ASSIGN(c.limit, f.required<std::uint64_t>("limit"));
       c.output = f.optional<Path>("output");
       return Command{std::move(c)};
     },
     run_as<Command::Priority, run_priority>, nullptr},
    {"history",
     [](CommandNode n) {
       return family(std::move(n), history_subcommands(),
                     "Explicitly index and query local saved investigations");
     },
     [](Fields& f) -> Read { return wrap<Command::History>(f.subcommand(history_subcommands())); },
     run_as<Command::History, run_history>, nullptr},
    {"data-dir", [](CommandNode n) { return std::move(n).about("Show the active data directory"); },
     [](Fields&) -> Read { return Command{Command::DataDir{}}; },
     run_as<Command::DataDir, run_data_dir>, nullptr},
}};

}  // namespace

// The span refers to the table itself, which lives as long as the process, so callers can keep it
// without copying rows.
std::span<const CommandDeclaration> declared_commands() { return kCommands; }

}  // namespace tallyport::main::cli
