/*
 * Instantiates the codecs that reputation_report.h declares extern, giving including units one
 * definition.
 */
#include "model/json_codec.h"
#include "model/reputation_report.h"

namespace tallyport::model {

template struct JsonCodec<EvidenceSignal>;
template struct JsonCodec<IndicatorReputation>;
template struct JsonCodec<ReputationReport>;

}  // namespace tallyport::model
