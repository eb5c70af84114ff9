/*
 * Decides whether a keep lacks a reason it needs, and words the refusal; neither function changes
 * the indicator it is given.
 */
#include "service/internal/review_rules.h"

#include <fmt/format.h>

#include "base/text.h"

namespace tallyport::service::internal {

bool keep_needs_reason(const model::Profile& profile, const model::Indicator& indicator,
                       std::string_view reason) {
  // The reason is trimmed first, so one of spaces alone counts as blank.
  if (!profile.require_reason_for_warnings || !base::trim(reason).empty()) return false;
  for (const auto& finding : indicator.findings) {
    if (finding.severity != model::Severity::info) return true;
  }
  return false;
}

base::Error missing_reason_error(const model::Indicator& indicator) {
  return base::Error(
      fmt::format("{} has review warnings. Add a reason before keeping it.", indicator.value));
}

}  // namespace tallyport::service::internal
