/*
 * Declares the `history` subcommands as a table and runs the parsed one on a freshly opened
 * history database. The readers turn command-line fields into a HistoryCommand, and
 * run_history_command uses that variant's index to find the row whose runner gets the connection
 * and the context. Recording works in two stages, staged first and committed after the review has
 * passed its check; the other runners make one query call and print its answer as JSON.
 */
#include "main/history_commands.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>

#include "base/json/value.h"
#include "base/range_text.h"
#include "history/history_database.h"
#include "history/history_index.h"
#include "history/history_queries.h"
#include "main/cli/command_tree.h"
#include "main/printing.h"
#include "model/enums.h"
#include "service/data_directory.h"
#include "service/review_service.h"

namespace tallyport::main {

namespace {

using cli::HistoryCommand;

// `history find` and `history list` answer at most this many reviews.
cli::Argument history_limit() {
  // Shared by both subcommands so that their limits stay alike. The default is what lets their
  // readers fetch the limit as a required field when the user leaves it out.
  return cli::option("limit", cli::count())
      .default_value("100")
      .help("Most reviews to list, " + base::range_text(1, history::kMaxHistoryLimit));
}

base::Status run_history_record(const HistoryCommand::Record& command, base::SqliteConnection& db,
                                CommandContext& context) {
  std::optional<std::string_view> investigation;
  // This view borrows the text held by the command, which outlives the call.
  if (command.investigation) investigation = *command.investigation;
  // The recording is made while the review's deep check runs, and committed once it has
  // passed; a failed check rolls it back and is the error.
  std::optional<base::Result<history::StagedHistoryRecord>> staged;
  model::Review fresh;  // the deep check's own analysis, left to the end of the process
  // The callback stages from the review as it was read, while the load is still under way. If the
  // load fails, this returns at once and the staged record is destroyed without a commit.
  TP_TRY_ASSIGN(model::Review review, service::load_review_file(
                                          command.review, context.engine,
                                          [&](model::Review& read) {
                                            staged.emplace(history::stage_validated_review_history(
                                                db, read, command.review, investigation,
                                                context.services.clock, context.engine.executor()));
                                          },
                                          &fresh));
  // A staging error is looked at only now, so when both the review and the staging fail, the user
  // sees the review's error. The dereference relies on the callback having run whenever the load
  // succeeds.
  TP_TRY_ASSIGN(history::StagedHistoryRecord record, std::move(*staged));
  // Committing consumes the record. It comes before printing, so an entry shown to the user is one
  // already committed.
  TP_TRY_ASSIGN(history::HistoryReviewEntry entry, std::move(record).commit());
  hold_until_exit(context, review);
  hold_until_exit(context, fresh);
  return print_json_pretty(context.console, entry);
}

base::Status run_history_find(const HistoryCommand::Find& command, base::SqliteConnection& db,
                              CommandContext& context) {
  // An unknown kind is refused before the database is queried, with a message built from the
  // enum's own texts so that it keeps up when kinds are added.
  std::optional<model::IndicatorKind> kind = model::from_text<model::IndicatorKind>(command.kind);
  if (!kind) {
    // "Use ipv4, ipv6, …, sha256 or sha512"
    const auto& texts = model::EnumTexts<model::IndicatorKind>::texts;
    std::string message = "Use ";
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // The last text is joined with "or" and the earlier ones with commas: for three texts a, b
      // and c, i = 1 adds ", " and i = 2 adds " or ", giving "Use a, b or c".
      if (i > 0) message += i + 1 == texts.size() ? " or " : ", ";
      message += texts[i];
    }
    return base::Error(std::move(message));
  }
  TP_TRY_ASSIGN(history::IndicatorHistory found,
                history::find_indicator_history(db, *kind, command.value, command.limit));
  return print_json_pretty(context.console, found);
}

base::Status run_history_list(const HistoryCommand::List& command, base::SqliteConnection& db,
                              CommandContext& context) {
  TP_TRY_ASSIGN(auto entries, history::list_history_reviews(db, command.limit));
  return print_json_pretty(context.console, entries);
}

base::Status run_history_forget(const HistoryCommand::Forget& command, base::SqliteConnection& db,
                                CommandContext& context) {
  // The flag is part of the printed answer, so a false one still ends the command as a success. An
  // error is returned only when the call itself or the printing fails.
  TP_TRY_ASSIGN(bool removed, history::forget_history_review(db, command.review_id));
  base::json::Value result;
  result.set("removed", removed);
  return print_json_pretty(context.console, result);
}

}  // namespace

std::span<const HistorySubcommand> history_subcommands() {
  using cli::CommandNode;
  using cli::count;
  using cli::Fields;
  using cli::option;
  using cli::path;
  using cli::positional;
  using cli::text;
  using Read = base::Result<HistoryCommand, cli::UsageError>;
  // The row order is a contract with HistoryCommand::value: row i must serve alternative i, or a
  // command would reach another one's runner. The array takes its size from the variant, so a row
  // too many does not compile. A new subcommand needs its row at the same position as its
  // alternative.
  static const std::array<HistorySubcommand, std::variant_size_v<decltype(HistoryCommand::value)>>
      rows{{
          {"record",
           [](CommandNode n) {
             return std::move(n)
                 .about("Record or replace the index of a saved review; does not copy its evidence")
                 .arg(positional("review", path()).required().help("Saved review file to index"))
                 .arg(option("investigation", text())
                          .help("Label of the investigation the review belongs to"));
           },
           [](Fields& f) -> Read {
             HistoryCommand::Record c;
             TP_TRY_ASSIGN(c.review, f.required<cli::Path>("review"));
             c.investigation = f.optional<std::string>("investigation");
             return HistoryCommand{std::move(c)};
           },
           cli::run_as<HistoryCommand::Record, run_history_record>},
          {"find",
           [](CommandNode n) {
             return std::move(n)
                 .about("Find earlier reviews of a typed indicator (canonical or defanged)")
                 .arg(positional("kind", text())
                          .required()
                          .help("Indicator kind: ipv4, ipv6, domain, url, email, md5, sha1, "
                                "sha256 or sha512"))
                 .arg(positional("value", text())
                          .required()
                          .help("Indicator value, canonical or defanged"))
                 .arg(history_limit());
           },
           [](Fields& f) -> Read {
             // Kind and value stay plain text at this point; run_history_find turns the kind into
             // its enum, so a wrong kind is reported when the command runs and not as a usage
             // error.
             HistoryCommand::Find c;
             TP_TRY_ASSIGN(c.kind, f.required<std::string>("kind"));
             TP_TRY_ASSIGN(c.value, f.required<std::string>("value"));
             TP_TRY_ASSIGN(c.limit, f.required<std::uint64_t>("limit"));
             return HistoryCommand{std::move(c)};
           },
           cli::run_as<HistoryCommand::Find, run_history_find>},
          {"list",
           [](CommandNode n) {
             return std::move(n)
                 .about("List recently indexed reviews by review creation time (bounded)")
                 .arg(history_limit());
           },
           [](Fields& f) -> Read {
             HistoryCommand::List c;
             TP_TRY_ASSIGN(c.limit, f.required<std::uint64_t>("limit"));
             return HistoryCommand{c};
           },
           cli::run_as<HistoryCommand::List, run_history_list>},
          {"forget",
           [](CommandNode n) {
             return std::move(n)
                 .about("Remove only the index entry and its sightings, not the review file")
                 .arg(positional("review_id", text())
                          .required()
                          .help("Id of the review whose index entry is removed"));
           },
           [](Fields& f) -> Read {
             HistoryCommand::Forget c;
             TP_TRY_ASSIGN(c.review_id, f.required<std::string>("review_id"));
             return HistoryCommand{std::move(c)};
           },
           cli::run_as<HistoryCommand::Forget, run_history_forget>},
      }};
  return rows;
}

base::Status run_history_command(const cli::HistoryCommand& command, CommandContext& context) {
  // The connection belongs to this call and is lent to the runner by reference, so a runner must
  // not keep it.
  auto opened = history::open_history(context.store.path());
  if (!opened) {
    // The index is made at its first use: a full disk is named as the data directory's is.
    return service::with_full_disk_advice(std::move(opened).error(), context.store.path(),
                                          "run the command again");
  }
  // With the rows as they stand, index 0 is record, 1 is find, 2 is list and 3 is forget.
  return history_subcommands()[command.value.index()].run(command, *opened, context);
}

}  // namespace tallyport::main
