/*
 * Turns a saved review into a ranked priority report. The review is loaded first, then the rules
 * file if one was named, and the report goes to the console or to a new file. Each step returns
 * its error at once, so no output file is made when loading or ranking fails.
 */
#include "main/priority_command.h"

#include "engine/priority.h"
#include "main/printing.h"
#include "model/document_kind.h"
#include "model/priority.h"
#include "service/document_files.h"
#include "service/review_service.h"

namespace tallyport::main {

namespace {

base::Result<model::PriorityRules> read_priority_rules_input(const std::filesystem::path& path) {
  return service::read_json_document(
      path, model::DocumentKind::priority_rules,
      [](std::string_view text) -> base::Result<model::PriorityRules> {
        auto rules = model::from_json_bytes<model::PriorityRules>(text);
        if (!rules) return rules.error().to_error();
        return std::move(rules).value();
      });
}

}  // namespace

base::Status run_priority(const cli::Command::Priority& command, CommandContext& context) {
  TP_TRY_ASSIGN(model::Review review, service::load_review_file(command.review, context.engine));
  // Without a rules file the default-constructed rules apply.
  model::PriorityRules rules;
  if (command.rules) {
    TP_TRY_ASSIGN(rules, read_priority_rules_input(*command.rules));
  }
  TP_TRY_ASSIGN(model::PriorityReport report,
                engine::priority_report(review, rules, command.limit));
  if (!command.output) return print_json_pretty(context.console, report);
  TP_TRY_ASSIGN(std::string text, json_pretty_text(report));
  // Equality is refused too, because the newline is added after this check: a text one byte under
  // the limit ends exactly at it.
  if (text.size() >= service::MAX_DOCUMENT_BYTES) {
    return base::Error("Priority report exceeds the document limit", base::ErrorKind::too_large);
  }
  text.push_back('\n');
  return base::write_new_file(*command.output, text, base::NewFile{"the priority report"},
                              context.services.files);
}

}  // namespace tallyport::main
