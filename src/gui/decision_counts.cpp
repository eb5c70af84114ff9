/*
 * Tallies a review's indicators by decision state in one pass, giving the dialogs the numbers they
 * show and test.
 */
#include "gui/decision_counts.h"

namespace tallyport::gui {

DecisionCounts count_decisions(const model::Review& review) {
  DecisionCounts counts;
  // The total is the length of the list, so an empty review gives four zeros.
  counts.total = review.indicators.size();
  for (const model::Indicator& indicator : review.indicators) {
    switch (indicator.decision.state) {
      case model::DecisionState::keep:
        ++counts.kept;
        break;
      case model::DecisionState::exclude:
        ++counts.excluded;
        break;
      case model::DecisionState::needs_review:
        ++counts.pending;
        break;
    }
  }
  return counts;
}

}  // namespace tallyport::gui
