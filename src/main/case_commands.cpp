/*
 * Implements the `case` subcommands and the table that declares them. Each row ties a name to a
 * function that adds its arguments, one that reads the matches into a typed command and one that
 * runs it. A parsed command finds its row by the index of its variant alternative, so rows and
 * alternatives must keep the same order. Runners that work on an existing case mostly open it
 * first, look up reviews as pointers into that opened case, call the service layer and print the
 * outcome. A failing step returns its error at once, so later steps, saving included, do not run.
 */
#include "main/case_commands.h"

#include <fmt/format.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "base/fs.h"
#include "base/json/value.h"
#include "export/html_report.h"
#include "export/review_export.h"
#include "main/cli/command_tree.h"
#include "main/cli/value_sets.h"
#include "main/printing.h"
#include "main/review_commands.h"
#include "service/case_publication.h"
#include "service/case_store.h"
#include "service/profile_store.h"
#include "service/review_comparison.h"
#include "service/review_service.h"

namespace tallyport::main {

namespace {

using base::json::Value;
using cli::CaseCommand;

// The candidate total is the length of the indicator list, while the three decision figures come
// from one decision_counts() call. The casts give the counts one fixed-width type before they
// become JSON values.
Value review_summary(const model::Review& review) {
  model::Review::DecisionCounts counts = review.decision_counts();
  Value summary;
  summary.set("id", review.id);
  summary.set("title", review.title);
  summary.set("created_at", review.created_at);
  summary.set("candidates", static_cast<std::uint64_t>(review.indicators.size()));
  summary.set("kept", static_cast<std::uint64_t>(counts.keep));
  summary.set("excluded", static_cast<std::uint64_t>(counts.exclude));
  summary.set("needs_review", static_cast<std::uint64_t>(counts.needs_review));
  return summary;
}

// Reduces a case to what `case show` prints: reviews shrink to their summaries and releases to
// four fields, listed under the key `publications`. Both arrays are set even when they are empty,
// so a new case still has the two keys.
Value case_overview(const model::Case& c) {
  Value::Array reviews, publications;
  reviews.reserve(c.reviews.size());
  for (const auto& review : c.reviews) reviews.push_back(review_summary(review));
  for (const auto& release : c.releases) {
    Value publication;
    publication.set("id", release.id);
    publication.set("created_at", release.created_at);
    publication.set("sha256", release.sha256);
    publication.set("bundle_name", release.bundle_name);
    publications.push_back(std::move(publication));
  }
  Value overview;
  overview.set("id", c.id);
  overview.set("name", c.name);
  overview.set("reviews", std::move(reviews));
  overview.set("publications", std::move(publications));
  return overview;
}

// The status of the write is passed on, so a command whose id could not be written fails, even
// though its work in the store is already done.
base::Status print_line(Console& console, std::string_view value) {
  return write_result(console, fmt::format("{}\n", value));
}

base::Status run_case_list(const CaseCommand::List&, CommandContext& context) {
  TP_TRY_ASSIGN(auto cases, service::list_cases(context.store));
  return print_json_pretty(context.console, cases);
}

// The profile is looked up before the case is created, so a failed lookup leaves no case behind.
// The printed id is what the other subcommands take as their `id` argument.
base::Status run_case_create(const CaseCommand::Create& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Profile profile,
                service::find_profile(context.store, command.profile, context.services));
  TP_TRY_ASSIGN(model::Case created,
                service::create_case(context.store, command.name, profile, context.services));
  return print_line(context.console, created.id);
}

// The scan works on the opened case in place, and the review to report is then read back from that
// same object rather than from a return value.
base::Status run_case_import(const CaseCommand::Import& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Case c, service::open_case(context.store, command.id, context.services));
  TP_TRY_STATUS(
      service::scan_into_case(context.store, c, command.inputs, command.title, context.services));
  // Calling back() on an empty vector is undefined, so this check must stay ahead of it.
  if (c.reviews.empty()) return base::Error("No review was created");
  // Relies on scan_into_case putting the new review at the end of the list. The reference stays
  // valid because nothing below changes the vector.
  const model::Review& review = c.reviews.back();
  print_review_counts(context.console, review);
  return print_line(context.console, review.id);
}

base::Status run_case_show(const CaseCommand::Show& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Case c, service::open_case(context.store, command.id, context.services));
  return print_json_pretty(context.console, case_overview(c));
}

// The case is opened before the review file is read, so a bad case id is reported first.
base::Status run_case_save_review(const CaseCommand::SaveReview& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Case c, service::open_case(context.store, command.id, context.services));
  TP_TRY_ASSIGN(model::Review review, service::load_review_file(command.review, context.engine));
  // The review is moved into the call and must not be read afterwards; the confirmation therefore
  // uses only the name of the case.
  TP_TRY_STATUS(
      service::save_review_to_case(context.store, c, std::move(review), context.services));
  write_confirmation(context.console, fmt::format("Saved review to {}\n", c.name));
  return base::Ok{};
}

// The found review is a pointer into `c.reviews`, so `c` has to stay alive and unchanged until the
// export is done. The review id is handed on as an optional, which leaves the choice of a default
// review to find_case_review.
base::Status run_case_export(const CaseCommand::Export& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Case c, service::open_case(context.store, command.id, context.services));
  TP_TRY_ASSIGN(const model::Review* review,
                service::find_case_review(c.reviews, command.review_id));
  // The flag is passed inverted: without --all the argument is true and the export keeps to kept
  // entries, with --all it is false.
  TP_TRY_STATUS(export_::export_review(*review, command.output, cli::as_text(command.format),
                                       !command.all, context.engine));
  write_confirmation(context.console,
                     fmt::format("Exported {}\n", base::path_text(command.output)));
  return base::Ok{};
}

// Both pointers refer to elements of the same opened case, which must outlive the comparison.
// `from` is passed first and `to` second, which sets the direction of the diff, and nothing is
// saved.
base::Status run_case_diff(const CaseCommand::Diff& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Case c, service::open_case(context.store, command.id, context.services));
  TP_TRY_ASSIGN(const model::Review* from, service::find_case_review(c.reviews, command.from));
  TP_TRY_ASSIGN(const model::Review* to, service::find_case_review(c.reviews, command.to));
  TP_TRY_ASSIGN(model::ReviewDiff diff, service::compare_reviews(*from, *to, context.services));
  return print_json_pretty(context.console, diff);
}

// Equal ids are refused before the store is touched, since a review cannot usefully take decisions
// from itself.
base::Status run_case_reuse(const CaseCommand::Reuse& command, CommandContext& context) {
  if (command.from == command.to) return base::Error("Choose two different reviews");
  TP_TRY_ASSIGN(model::Case c, service::open_case(context.store, command.id, context.services));
  TP_TRY_ASSIGN(const model::Review* from, service::find_case_review(c.reviews, command.from));
  TP_TRY_ASSIGN(const model::Review* to, service::find_case_review(c.reviews, command.to));
  // Copies separate the work from the opened case: its own reviews stay as loaded until the save,
  // and the save may change `c.reviews` without the pointers being needed again.
  model::Review source = *from;
  model::Review target = *to;
  TP_TRY_ASSIGN(model::DecisionReuseResult result,
                service::reuse_decisions(source, target, context.services));
  // Saving comes before printing, so the result is never shown for decisions that failed to reach
  // the store.
  TP_TRY_STATUS(
      service::save_review_to_case(context.store, c, std::move(target), context.services));
  return print_json_pretty(context.console, result);
}

// Unlike the other runners that take a case id, this one does not open the case itself but passes
// the id and the optional review id straight to publish_case.
base::Status run_case_publish(const CaseCommand::Publish& command, CommandContext& context) {
  // The bundle path goes into the printed result; it is checked before anything is written,
  // so a path that cannot be printed never leaves a published bundle reported as a failure.
  TP_TRY_ASSIGN(Value file, path_to_string(command.output));
  TP_TRY_ASSIGN(model::ReleaseRecord release,
                service::publish_case(context.store, command.id, command.review_id, command.output,
                                      context.services));
  Value result;
  result.set("release_id", release.id);
  result.set("sha256", release.sha256);
  result.set("file", std::move(file));
  return print_json_pretty(context.console, result);
}

constexpr const char* kCaseId = "Id of the case";

// `case diff` and `case reuse` name a case and two of its reviews.
cli::CommandNode two_reviews(cli::CommandNode node, std::string from, std::string to) {
  // The ids `id`, `from` and `to` are the keys under which read_two_reviews fetches the values, so
  // a rename has to be made in both functions.
  return std::move(node)
      .arg(cli::positional("id", cli::text()).required().help(kCaseId))
      .arg(cli::option("from", cli::text()).required().help(std::move(from)))
      .arg(cli::option("to", cli::text()).required().help(std::move(to)));
}
// Serves any command form with string members `id`, `from` and `to`. The form is named explicitly
// in the table, as T cannot be deduced from the argument, and it decides which alternative the
// returned CaseCommand holds.
template <typename T>
base::Result<CaseCommand, cli::UsageError> read_two_reviews(cli::Fields& f) {
  T c;
  TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
  TP_TRY_ASSIGN(c.from, f.required<std::string>("from"));
  TP_TRY_ASSIGN(c.to, f.required<std::string>("to"));
  return CaseCommand{std::move(c)};
}

}  // namespace

// The span refers to a static array that is built on the first call and lives until the program
// ends, so callers may keep it.
std::span<const CaseSubcommand> case_subcommands() {
  using Read = base::Result<CaseCommand, cli::UsageError>;
  using cli::CommandNode;
  using cli::Fields;
  using cli::option;
  using cli::path;
  using cli::positional;
  using cli::text;
  // The array is sized by the number of variant alternatives, so a surplus row does not compile. A
  // missing row does compile and leaves a last element with an empty name and null function
  // pointers, so a new alternative needs its row at the matching position.
  static const std::array<CaseSubcommand, std::variant_size_v<decltype(CaseCommand::value)>> rows{{
      {"list", [](CommandNode n) { return std::move(n).about("List the saved cases"); },
       [](Fields&) -> Read { return CaseCommand{CaseCommand::List{}}; },
       cli::run_as<CaseCommand::List, run_case_list>},
      {"create",
       [](CommandNode n) {
         return std::move(n)
             .about("Create an empty case and print its id")
             .arg(positional("name", text()).required().help("Name of the new case"))
             .arg(option("profile", text())
                      .default_value("default")
                      .help("Id of the saved profile the case's reviews are analysed with"));
       },
       [](Fields& f) -> Read {
         CaseCommand::Create c;
         TP_TRY_ASSIGN(c.name, f.required<std::string>("name"));
         // Can be read as required although the user may omit it, because the option declares a
         // default: `case create demo` yields the profile id `default`.
         TP_TRY_ASSIGN(c.profile, f.required<std::string>("profile"));
         return CaseCommand{std::move(c)};
       },
       cli::run_as<CaseCommand::Create, run_case_create>},
      {"import",
       [](CommandNode n) {
         return std::move(n)
             .about("Analyse evidence into a new review of a case and print the review's id")
             .arg(positional("id", text()).required().help(kCaseId))
             .arg(positional("inputs", path())
                      .required()
                      .one_or_more()
                      .help("Evidence files or folders to analyse into a new review of the case"))
             .arg(option("title", text()).default_value("New import").help("Title of the review"));
       },
       [](Fields& f) -> Read {
         CaseCommand::Import c;
         TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
         // Fetched as a list because the argument accepts one or more paths; the declaration
         // requires at least one.
         TP_TRY_ASSIGN(c.inputs, f.required_list<cli::Path>("inputs"));
         TP_TRY_ASSIGN(c.title, f.required<std::string>("title"));
         return CaseCommand{std::move(c)};
       },
       cli::run_as<CaseCommand::Import, run_case_import>},
      {"show",
       [](CommandNode n) {
         return std::move(n)
             .about("Print a case with its reviews and publications")
             .arg(positional("id", text()).required().help(kCaseId));
       },
       [](Fields& f) -> Read {
         CaseCommand::Show c;
         TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
         return CaseCommand{std::move(c)};
       },
       cli::run_as<CaseCommand::Show, run_case_show>},
      {"save-review",
       [](CommandNode n) {
         return std::move(n)
             .about("Save a standalone review into a case")
             .arg(positional("id", text()).required().help(kCaseId))
             .arg(positional("review", path())
                      .required()
                      .help("Review file to save; it replaces the case's review of the same id"));
       },
       [](Fields& f) -> Read {
         CaseCommand::SaveReview c;
         TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
         TP_TRY_ASSIGN(c.review, f.required<cli::Path>("review"));
         return CaseCommand{std::move(c)};
       },
       cli::run_as<CaseCommand::SaveReview, run_case_save_review>},
      {"export",
       [](CommandNode n) {
         return std::move(n)
             .about("Export a case review without changing the case")
             .arg(positional("id", text()).required().help(kCaseId))
             .arg(option("review_id", text())
                      .help("Review to export; the case's most recently added review if not "
                            "given"))
             .arg(cli::export_output())
             .arg(cli::export_format())
             .arg(cli::export_all());
       },
       [](Fields& f) -> Read {
         CaseCommand::Export c;
         TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
         // Has neither a default nor a required mark, so an omitted option is a normal outcome and
         // the member stays without a value.
         c.review_id = f.optional<std::string>("review_id");
         TP_TRY_ASSIGN(c.output, f.required<cli::Path>("output"));
         TP_TRY_ASSIGN(c.format, f.required<cli::ExportFormat>("format"));
         // A flag is only present or absent, so reading it yields a plain bool and has no error to
         // pass on.
         c.all = f.flag("all");
         return CaseCommand{std::move(c)};
       },
       cli::run_as<CaseCommand::Export, run_case_export>},
      {"diff",
       [](CommandNode n) {
         // The about text is set on the node first, then two_reviews adds the arguments and
         // returns the finished node.
         return two_reviews(std::move(n).about("Compare two review IDs inside one case"),
                            "Id of the review to compare from", "Id of the review to compare to");
       },
       read_two_reviews<CaseCommand::Diff>, cli::run_as<CaseCommand::Diff, run_case_diff>},
      {"reuse",
       [](CommandNode n) {
         // Direction matters here: decisions flow from the `from` review to the `to` review, and
         // only the latter is saved.
         return two_reviews(
             std::move(n).about(
                 "Reuse only decisions whose exact source evidence and profile still match"),
             "Id of the review whose decisions are reused",
             "Id of the review that takes them, saved back into the case");
       },
       read_two_reviews<CaseCommand::Reuse>, cli::run_as<CaseCommand::Reuse, run_case_reuse>},
      {"publish",
       [](CommandNode n) {
         // Declares its own output option instead of using export_output(), because the help text
         // differs; the short name and the required mark are the same.
         return std::move(n)
             .about(
                 "Write a ZIP containing kept indicators, review records, original source text, "
                 "and a hash manifest")
             .arg(positional("id", text()).required().help(kCaseId))
             .arg(option("review_id", text())
                      .help("Review to publish; the case's most recently added review if not "
                            "given"))
             .arg(option("output", path())
                      .short_name('o')
                      .required()
                      .help("New ZIP file to write the publication to"));
       },
       [](Fields& f) -> Read {
         CaseCommand::Publish c;
         TP_TRY_ASSIGN(c.id, f.required<std::string>("id"));
         c.review_id = f.optional<std::string>("review_id");
         TP_TRY_ASSIGN(c.output, f.required<cli::Path>("output"));
         return CaseCommand{std::move(c)};
       },
       cli::run_as<CaseCommand::Publish, run_case_publish>},
  }};
  return rows;
}

// The index picks the row and its run_as wrapper then takes out the matching alternative. For
// example, a parsed `case export` has index 5 and reaches the sixth row. With the rows out of
// order, std::get would find a different alternative and throw std::bad_variant_access.
base::Status run_case_command(const cli::CaseCommand& command, CommandContext& context) {
  return case_subcommands()[command.value.index()].run(command, context);
}

}  // namespace tallyport::main
