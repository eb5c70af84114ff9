/*
 * Compiles the JSON codecs of the feed, deployment and collection records, giving the extern
 * template declarations in feed_records.h the definitions they link to.
 */
#include "model/json_codec.h"
#include "workflow/records/feed_records.h"

namespace tallyport::model {

template struct JsonCodec<workflow::FeedRemoval>;
template struct JsonCodec<workflow::AppliedSnapshot>;
template struct JsonCodec<workflow::DeploymentPlan>;
template struct JsonCodec<workflow::DeploymentReceipt>;
template struct JsonCodec<workflow::CollectionSource>;
template struct JsonCodec<workflow::CollectionConfig>;
template struct JsonCodec<workflow::CollectionEntry>;
template struct JsonCodec<workflow::CollectionState>;

}  // namespace tallyport::model
