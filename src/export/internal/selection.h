#pragma once

#include <string>
#include <vector>

#include "model/review.h"

namespace tallyport::export_::internal {

// The indicators an export shows, in review order: only keep decisions with `kept_only`,
// otherwise all of them.
std::vector<const model::Indicator*> select_indicators(const model::Review& review, bool kept_only);

// The value as exports show it: defanged when `defang`, else canonical as stored.
std::string display_value(const model::Indicator& indicator, bool defang);

}  // namespace tallyport::export_::internal
