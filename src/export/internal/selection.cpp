/*
 * Picks the indicators an export shows and forms the text of their values, so that the writers
 * agree on both.
 */
#include "export/internal/selection.h"

#include "engine/defang.h"

namespace tallyport::export_::internal {

std::vector<const model::Indicator*> select_indicators(const model::Review& review,
                                                       bool kept_only) {
  std::vector<const model::Indicator*> out;
  out.reserve(review.indicators.size());
  for (const auto& indicator : review.indicators) {
    if (!kept_only || indicator.decision.state == model::DecisionState::keep) {
      // Points into the review, which must outlive the list and keep its indicator vector
      // unchanged meanwhile.
      out.push_back(&indicator);
    }
  }
  return out;
}

std::string display_value(const model::Indicator& indicator, bool defang) {
  if (defang) return engine::defang_value(indicator.value, indicator.kind);
  return indicator.value;
}

}  // namespace tallyport::export_::internal
