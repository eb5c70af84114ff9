#pragma once

#include <string_view>

#include "base/error.h"
#include "model/review.h"

namespace tallyport::service::internal {

// Whether keeping `indicator` with `reason` is refused: the profile asks for reasons and the
// indicator has a warning or error finding (info needs none) while the reason is blank.
bool keep_needs_reason(const model::Profile& profile, const model::Indicator& indicator,
                       std::string_view reason);

// "{value} has review warnings. Add a reason before keeping it."
base::Error missing_reason_error(const model::Indicator& indicator);

}  // namespace tallyport::service::internal
