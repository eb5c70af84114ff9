/*
 * Builds the lookup for a review in one pass over its indicators, then keeps the decision counts
 * current without another pass. The rows run parallel to the indicators, so a position found by id
 * serves for both.
 */
#include "gui/review_index.h"

#include "engine/priority.h"

namespace tallyport::gui {

namespace {

std::size_t& count_of(ReviewIndex& index, model::DecisionState state) {
  switch (state) {
    case model::DecisionState::keep:
      return index.kept;
    case model::DecisionState::exclude:
      return index.excluded;
    case model::DecisionState::needs_review:
      break;
  }
  return index.pending;
}

}  // namespace

void ReviewIndex::recount(model::DecisionState from, model::DecisionState to) {
  std::size_t& previous = count_of(*this, from);
  // The guard keeps the unsigned count from wrapping below zero. Moving from keep to exclude turns
  // 3 kept and 1 excluded into 2 and 2.
  if (previous > 0) --previous;
  ++count_of(*this, to);
}

model::PriorityRules desktop_priority_rules() {
  model::PriorityRules rules;
  rules.repeated_observation_weight = 1;
  rules.distinct_source_weight = 3;
  rules.repeat_cap = 4;
  rules.source_cap = 4;
  rules.medium_threshold = 3;
  rules.high_threshold = 8;
  return rules;
}

ReviewIndex index_review(const std::vector<model::Indicator>& indicators) {
  ReviewIndex index;
  const model::PriorityRules rules = desktop_priority_rules();
  index.rows.reserve(indicators.size());
  index.positions.reserve(indicators.size());
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    const model::Indicator& indicator = indicators[i];
    // If an id occurs twice the later position wins, while both still get a row and a count.
    index.positions[indicator.id] = i;
    index.rows.push_back(engine::tally_indicator_evidence(indicator, rules));
    ++count_of(index, indicator.decision.state);
  }
  return index;
}

}  // namespace tallyport::gui
