#pragma once

// What stands in the way of publishing the current review, as the publish dialog says it.

#include <optional>
#include <string>

#include "gui/decision_counts.h"

namespace tallyport::gui {

// The notice of the first rule that stops a publication, none when the review may be published:
// no kept indicator, or pending ones under a profile that requires every indicator reviewed.
std::optional<std::string> publish_blocker(const DecisionCounts& counts, bool require_all_reviewed);

}  // namespace tallyport::gui
