/*
 * Builds lookup settings that read the process environment, and carries out one lookup run that
 * answers with either a report or a failure's text.
 */
#include "gui/intel/reputation_worker.h"

#include <cstdlib>

namespace tallyport::gui {

enrichment::LookupSettings environment_lookups(const base::Clock& clock) {
  enrichment::LookupSettings settings{.clock = clock};
  settings.variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // An unset variable yields no value; one set to nothing yields an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return settings;
}

void reputation_worker(model::Review review, std::uint64_t max_lookups,
                       enrichment::LookupSettings settings, ReputationChannel::Sender sender) {
  if (base::Status allowed = enrichment::check_max_lookups(max_lookups); !allowed) {
    sender.send(allowed.error().message());
    return;
  }
  // These pointers refer into the by-value review, which outlives the lookups below. With a limit
  // of 25, 40 indicators give the first 25.
  std::vector<const model::Indicator*> selection;
  for (const model::Indicator& indicator : review.indicators) {
    if (selection.size() == max_lookups) break;
    selection.push_back(&indicator);
  }
  base::Result<model::ReputationReport> report =
      enrichment::run_reputation_lookups(review, true, selection, settings);
  if (report) {
    sender.send(std::move(*report));
  } else {
    sender.send(report.error().message());
  }
}

}  // namespace tallyport::gui
