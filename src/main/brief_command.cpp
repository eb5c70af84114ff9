/*
 * Loads a saved review and, if one is named, a reputation report, then writes the brief from them.
 * A failing step returns its error at once, so the confirmation is printed only after the save has
 * succeeded.
 */
#include "main/brief_command.h"

#include <fmt/format.h>

#include <optional>

#include "export/analyst_brief.h"
#include "model/document_kind.h"
#include "model/reputation_report.h"
#include "service/document_files.h"
#include "service/review_service.h"

namespace tallyport::main {

namespace {

base::Result<model::ReputationReport> read_reputation_report_input(
    const std::filesystem::path& path) {
  return service::read_json_document(
      path, model::DocumentKind::reputation_report,
      [](std::string_view text) { return model::parse_reputation_report(text); });
}

}  // namespace

base::Status run_brief(const cli::Command::Brief& command, CommandContext& context) {
  model::Review fresh;  // the deep check's own analysis, left to the end of the process
  TP_TRY_ASSIGN(model::Review review,
                service::load_review_file(command.review, context.engine, {}, &fresh));
  std::optional<model::ReputationReport> report;
  if (command.reputation) {
    TP_TRY_ASSIGN(report, read_reputation_report_input(*command.reputation));
  }
  // A null report stands for no reputation file; otherwise the pointer refers to the local
  // `report`, which outlives the call.
  TP_TRY_STATUS(export_::save_agent_brief(command.output, review, report ? &*report : nullptr,
                                          command.agent_prompt, &context.engine.executor()));
  write_confirmation(context.console, fmt::format("Saved evidence-linked brief to {}\n",
                                                  base::path_text(command.output)));
  // Reached only on success: after an earlier error both reviews are destroyed on return instead.
  hold_until_exit(context, review);
  hold_until_exit(context, fresh);
  return base::Ok{};
}

}  // namespace tallyport::main
