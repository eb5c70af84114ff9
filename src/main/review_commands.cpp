#include "main/review_commands.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "base/fs.h"
#include "engine/source_file.h"
#include "evidence/evidence_import.h"
#include "export/review_export.h"
#include "main/cli/value_sets.h"
#include "main/printing.h"
#include "service/document_update.h"
#include "service/profile_store.h"
#include "service/review_service.h"

namespace tallyport::main {

namespace {

// Standard output as the sink of a JSON writer; a failed write carries standard output's
// message, as a printed result's does.
class StandardOutputSink final : public base::json::Sink {
 public:
  explicit StandardOutputSink(Console& console) : console_(console) {}
  base::Status write(std::string_view bytes) override { return write_result(console_, bytes); }

 private:
  Console& console_;
};

base::Result<std::filesystem::path> batch_one(const std::filesystem::path& input,
                                              const model::Profile& profile,
                                              const std::filesystem::path& output_dir,
                                              CommandContext& context) {
  TP_TRY_STATUS(evidence::refuse_linked_input(input));
  auto read = engine::read_source_file(input);
  if (!read) {
    // Unlike `scan`, a batch opens no folders; say so where a folder was named.
    base::Error error = std::move(read).error();
    std::error_code ec;
    if (std::filesystem::is_directory(input, ec)) {
      error.caused_by(
          "a batch takes files, one review each; name the folder's files, or scan the folder "
          "into one review");
    }
    return error;
  }
  model::SourceInput source = std::move(*read);
  std::string title = source.name;
  std::vector<model::SourceInput> sources;
  sources.push_back(std::move(source));
  TP_TRY_ASSIGN(model::Review review,
                service::analyse_review(std::move(sources), profile, title, context.engine));
  std::filesystem::path file = output_dir / fmt::format("{}.review.json", review.id);
  TP_TRY_STATUS(service::store_analysed_review_file(review, file, context.engine));
  write_confirmation(context.console,
                     fmt::format("{} → {}\n", review.title, base::path_text(file)));
  return file;
}

}  // namespace

void print_review_counts(Console& console, const model::Review& review) {
  model::Review::DecisionCounts counts = review.decision_counts();
  write_confirmation(console,
                     fmt::format("{} candidates · {} kept · {} excluded · {} need review · "
                                 "{} import diagnostics\n",
                                 review.indicators.size(), counts.keep, counts.exclude,
                                 counts.needs_review, review.issues.size()));
}

base::Status run_scan(const cli::Command::Scan& command, CommandContext& context) {
  const service::ScanRequest request{command.inputs, command.warning_list, command.title,
                                     !command.refang};
  TP_TRY_ASSIGN(model::Review review, service::scan_inputs(request, context.engine));
  print_review_counts(context.console, review);
  if (!command.output) {
    // Streamed as it is written, with the long arrays written on several threads, so the
    // review's text is never held whole.
    StandardOutputSink sink(context.console);
    model::JsonWriter writer(sink, model::JsonWriter::Style::pretty);
    writer.write_long_arrays_in_parallel(context.engine.executor());
    model::review_write_pretty(review, writer);
    TP_TRY_STATUS(writer.flush());
    TP_TRY_STATUS(write_result(context.console, "\n"));
  } else {
    TP_TRY_STATUS(service::store_analysed_review_file(review, *command.output, context.engine));
    write_confirmation(context.console,
                       fmt::format("Saved {}\n", base::path_text(*command.output)));
  }
  hold_until_exit(context, review);
  return base::Ok{};
}

base::Status run_decide(const cli::Command::Decide& command, CommandContext& context) {
  const cli::DecisionArguments& chosen = command.arguments;
  if (!chosen.all && chosen.id.empty() && chosen.value.empty()) {
    return base::Error("Choose --all, --id, or --value");
  }
  const std::filesystem::path target =
      chosen.output ? *chosen.output : service::in_place_target(command.review);
  // Deciding changes nothing that validation reads, so the decisions are made and the new
  // document written beside the target while the deep check's analysis runs; the target is
  // replaced only once the review has passed.
  std::optional<base::Result<service::StagedDocument>> staged;
  auto decide = [&](model::Review& review) {
    base::Status decided = [&]() -> base::Status {
      TP_TRY_ASSIGN(std::vector<std::string> selection,
                    service::select_indicators(
                        service::IndicatorSelection{chosen.all, chosen.id, chosen.value}, review));
      return service::decide_validated_selection(review, selection,
                                                 cli::decision_state(chosen.decision),
                                                 chosen.reason, context.services.clock);
    }();
    if (!decided) {
      staged = std::move(decided).error();
    } else {
      staged = service::stage_validated_review_file(review, target, context.engine.executor());
    }
  };
  model::Review review;
  model::Review fresh;  // the deep check's own analysis, left to the end of the process
  base::Status updated = service::update_document_file(
      command.review, target,
      [&]() -> base::Status {
        TP_TRY_ASSIGN(review,
                      service::load_review_file(command.review, context.engine, decide, &fresh));
        return base::Ok{};
      },
      [&]() -> base::Result<service::StagedDocument> {
        // A review that loaded has passed the checks of its own content, and so was decided.
        if (!staged) return base::Error("The review was not decided", base::ErrorKind::internal);
        return std::move(*staged);
      });
  TP_TRY_STATUS(std::move(updated));
  print_review_counts(context.console, review);
  hold_until_exit(context, review);
  hold_until_exit(context, fresh);
  return base::Ok{};
}

base::Status run_export(const cli::Command::Export& command, CommandContext& context) {
  const bool kept_only = !command.all;
  const bool csv = command.format == cli::ExportFormat::csv;
  // Tables and plain text are small next to the review: they are rendered while the review's
  // deep check runs, and written once it has passed. The other formats wait for it.
  const bool early = csv || (!command.custom && command.format == cli::ExportFormat::txt);
  std::optional<base::Result<std::string>> rendered;
  auto render = [&](model::Review& review) {
    if (!early) return;
    rendered = command.custom
                   ? export_::render_csv_export(review, review.profile.export_settings, kept_only)
                   : export_::render_review_export(review, cli::as_text(command.format), kept_only);
  };
  // Loading validates the review, so the export writers need not again. With nothing left to
  // render, the deep check's own analysis is left to the end of the process.
  model::Review fresh;
  TP_TRY_ASSIGN(model::Review review, service::load_review_file(command.review, context.engine,
                                                                render, early ? &fresh : nullptr));
  if (command.custom && !csv) return base::Error("--custom requires --format csv");
  if (rendered) {
    TP_TRY_ASSIGN(const std::string bytes, std::move(*rendered));
    TP_TRY_STATUS(base::write_file_replacing(command.output, bytes));
  } else {
    TP_TRY_STATUS(
        export_::export_review_as(review, command.output, cli::as_text(command.format), kept_only));
  }
  write_confirmation(context.console,
                     fmt::format("Exported {}\n", base::path_text(command.output)));
  hold_until_exit(context, review);
  hold_until_exit(context, fresh);
  return base::Ok{};
}

base::Status run_batch(const cli::Command::Batch& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Profile profile,
                service::find_profile(context.store, command.profile, context.services));
  if (command.inputs.size() > kMaxBatchFiles) {
    return base::Error("A batch supports up to 200 files");
  }
  bool written = false;
  for (const auto& input : command.inputs) {
    auto done = batch_one(input, profile, command.output_dir, context);
    if (!done) {
      // Where the first input stopped the batch, no review was written and the output folder
      // may never have been made: the message says so instead of pointing to it.
      if (!written) {
        return std::move(done).error().context(
            fmt::format("Batch stopped at {}. No review was written", base::path_text(input)));
      }
      return std::move(done).error().context(
          fmt::format("Batch stopped at {}. Earlier completed reviews remain in {}",
                      base::path_text(input), base::path_text(command.output_dir)));
    }
    written = true;
  }
  return base::Ok{};
}

}  // namespace tallyport::main
