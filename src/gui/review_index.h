#pragma once

// The per-review lookup every view of the current review uses: indicator id to position, the
// priority tally of each indicator under the desktop's fixed rules, and the decision counts.

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/priority.h"
#include "model/review.h"

namespace tallyport::gui {

struct ReviewIndex {
  std::vector<model::EvidenceTally> rows;
  std::unordered_map<std::string, std::size_t> positions;
  std::size_t kept = 0;
  std::size_t excluded = 0;
  std::size_t pending = 0;

  // Moves one indicator's count from its old decision state to the new one.
  void recount(model::DecisionState from, model::DecisionState to);
};

// The desktop's priority rules; not configurable there.
model::PriorityRules desktop_priority_rules();

ReviewIndex index_review(const std::vector<model::Indicator>& indicators);

}  // namespace tallyport::gui
