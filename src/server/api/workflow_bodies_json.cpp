/*
 * Holds the single explicit instantiation of the codec for each workflow request body and for the
 * nested source record, matching one for one the extern declarations in the included header.
 */
#include "model/json_codec.h"
#include "server/api/workflow_bodies.h"

namespace tallyport::model {

template struct JsonCodec<server::api::CreateWorkflow>;
template struct JsonCodec<server::api::UpdateWorkflow>;
template struct JsonCodec<server::api::SourcePayload>;
template struct JsonCodec<server::api::PrepareRequest>;
template struct JsonCodec<server::api::DecisionRequest>;
template struct JsonCodec<server::api::RenewRequest>;
template struct JsonCodec<server::api::VerifyRequest>;
template struct JsonCodec<server::api::PublishRequest>;
template struct JsonCodec<server::api::RejectRequest>;

}  // namespace tallyport::model
