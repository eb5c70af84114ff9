/*
 * Instantiates the JSON codecs of the release, publication gate and published feed records
 * explicitly, so that this translation unit carries their compiled code.
 */
#include "model/json_codec.h"
#include "workflow/records/release.h"

namespace tallyport::model {

template struct JsonCodec<workflow::ReleasedIndicator>;
template struct JsonCodec<workflow::Removal>;
template struct JsonCodec<workflow::ReleaseDelta>;
template struct JsonCodec<workflow::Release>;
template struct JsonCodec<workflow::GateBlocker>;
template struct JsonCodec<workflow::PublicationGate>;
template struct JsonCodec<workflow::PublishedFeed>;

}  // namespace tallyport::model
