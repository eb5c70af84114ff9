/*
 * Loads a saved review, has its first indicators looked up and writes the reputation report. Each
 * step returns on failure, so the confirmation appears only once the report is written.
 */
#include "main/enrich_command.h"

#include <fmt/format.h>

#include "base/fs.h"
#include "enrichment/lookup_run.h"
#include "service/document_files.h"
#include "service/review_service.h"

namespace tallyport::main {

base::Status run_enrich(const cli::Command::Enrich& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Review review, service::load_review_file(command.review, context.engine));
  enrichment::LookupSettings settings{.clock = context.services.clock,
                                      .executor = &context.engine.executor()};
  // The lambda refers to `context`, so `settings` must not outlive this call.
  settings.variable = [&context](const char* name) { return context.environment.variable(name); };
  settings.client = context.environment.outbound_client();
  // Consent is passed on, not checked here, so a run without it also reaches this call.
  TP_TRY_ASSIGN(
      model::ReputationReport report,
      enrichment::enrich_first_indicators(review, command.consent_external, command.max, settings));
  TP_TRY_STATUS(service::write_reputation_report_document(command.output, report));
  write_confirmation(context.console,
                     fmt::format("Saved advisory reputation report to {} ({} lookups)\n",
                                 base::path_text(command.output), report.lookups));
  return base::Ok{};
}

}  // namespace tallyport::main
