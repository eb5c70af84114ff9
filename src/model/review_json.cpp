/*
 * Explicitly instantiates JsonCodec for the review's record types, so the code of its members is
 * generated in this translation unit.
 */
#include "model/json_codec.h"
#include "model/review.h"

namespace tallyport::model {

template struct JsonCodec<SourceInput>;
template struct JsonCodec<Observation>;
template struct JsonCodec<Finding>;
template struct JsonCodec<ReviewDecision>;
template struct JsonCodec<Indicator>;
template struct JsonCodec<ImportIssue>;
template struct JsonCodec<Review>;

}  // namespace tallyport::model
