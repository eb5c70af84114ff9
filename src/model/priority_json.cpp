/*
 * Emits the priority records' codec code, which other includers of priority.h only link against.
 */
#include "model/json_codec.h"
#include "model/priority.h"

namespace tallyport::model {

template struct JsonCodec<PriorityRules>;
template struct JsonCodec<EvidenceTally>;
template struct JsonCodec<PriorityEntry>;
template struct JsonCodec<PriorityReport>;

}  // namespace tallyport::model
