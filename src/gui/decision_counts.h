#pragma once

// How many indicators of a review stand at each decision, counted from the review itself.

#include <cstddef>

#include "model/review.h"

namespace tallyport::gui {

struct DecisionCounts {
  std::size_t total = 0;
  std::size_t kept = 0;
  std::size_t excluded = 0;
  std::size_t pending = 0;
  bool operator==(const DecisionCounts&) const = default;
};

DecisionCounts count_decisions(const model::Review& review);

}  // namespace tallyport::gui
