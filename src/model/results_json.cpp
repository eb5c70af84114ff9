/*
 * Instantiates the codecs that results.h declares extern, so its users link to these.
 */
#include "model/json_codec.h"
#include "model/results.h"

namespace tallyport::model {

template struct JsonCodec<CaseSummary>;
template struct JsonCodec<ReviewDiff>;
template struct JsonCodec<DecisionReuseResult>;
template struct JsonCodec<SourceChange>;

}  // namespace tallyport::model
