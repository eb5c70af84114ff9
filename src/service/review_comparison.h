#pragma once

// Comparing two reviews of the same evidence and carrying decisions from one to the other.
// Indicators are paired by id; two paired indicators hold the same evidence under the same
// profile exactly when their evidence fingerprints (which include the profile hash) are equal.

#include "base/result.h"
#include "model/results.h"
#include "model/review.h"
#include "service/store_context.h"

namespace tallyport::service {

// How `second` (the newer review) differs from `first` (the baseline). Every list is in
// ascending byte order of the indicator ids.
base::Result<model::ReviewDiff> compare_reviews(const model::Review& first,
                                                const model::Review& second,
                                                const StoreContext& context);

// Gives each pending indicator of `target` the keep or exclude decision of the matching
// `source` indicator when the profile hashes and the evidence fingerprints are equal. The
// decisions are worked out on a copy: `target` is replaced only when the whole reuse succeeds,
// and is left exactly as it was on any error.
base::Result<model::DecisionReuseResult> reuse_decisions(const model::Review& source,
                                                         model::Review& target,
                                                         const StoreContext& context);

}  // namespace tallyport::service
