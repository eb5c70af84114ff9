#include "main/history_commands.h"

#include "base/json/value.h"
#include "history/history_database.h"
#include "history/history_index.h"
#include "history/history_queries.h"
#include "main/printing.h"
#include "model/enums.h"
#include "service/review_service.h"

namespace tallyport::main {

namespace {

using cli::HistoryCommand;

base::Status run(const HistoryCommand::Record& command, base::SqliteConnection& db,
                 CommandContext& context) {
  std::optional<std::string_view> investigation;
  if (command.investigation) investigation = *command.investigation;
  // The recording is made while the review's deep check runs, and committed once it has
  // passed; a failed check rolls it back and is the error.
  std::optional<base::Result<history::StagedHistoryRecord>> staged;
  model::Review fresh;  // the deep check's own analysis, left to the end of the process
  TP_TRY_ASSIGN(model::Review review, service::load_review_file(
                                          command.review, context.engine,
                                          [&](model::Review& read) {
                                            staged.emplace(history::stage_validated_review_history(
                                                db, read, command.review, investigation,
                                                context.services.clock, context.engine.executor()));
                                          },
                                          &fresh));
  TP_TRY_ASSIGN(history::StagedHistoryRecord record, std::move(*staged));
  TP_TRY_ASSIGN(history::HistoryReviewEntry entry, std::move(record).commit());
  hold_until_exit(context, review);
  hold_until_exit(context, fresh);
  return print_json_pretty(context.console, entry);
}

base::Status run(const HistoryCommand::Find& command, base::SqliteConnection& db,
                 CommandContext& context) {
  std::optional<model::IndicatorKind> kind = model::from_text<model::IndicatorKind>(command.kind);
  if (!kind) return base::Error("Use ipv4, ipv6, domain, url, email, md5, sha1, sha256 or sha512");
  TP_TRY_ASSIGN(history::IndicatorHistory found,
                history::find_indicator_history(db, *kind, command.value, command.limit));
  return print_json_pretty(context.console, found);
}

base::Status run(const HistoryCommand::List& command, base::SqliteConnection& db,
                 CommandContext& context) {
  TP_TRY_ASSIGN(auto entries, history::list_history_reviews(db, command.limit));
  return print_json_pretty(context.console, entries);
}

base::Status run(const HistoryCommand::Forget& command, base::SqliteConnection& db,
                 CommandContext& context) {
  TP_TRY_ASSIGN(bool removed, history::forget_history_review(db, command.review_id));
  base::json::Value result;
  result.set("removed", removed);
  return print_json_pretty(context.console, result);
}

}  // namespace

base::Status run_history_command(const cli::HistoryCommand& command, CommandContext& context) {
  TP_TRY_ASSIGN(base::SqliteConnection db, history::open_history(context.store.path()));
  return std::visit([&](const auto& chosen) { return run(chosen, db, context); }, command.value);
}

}  // namespace tallyport::main
