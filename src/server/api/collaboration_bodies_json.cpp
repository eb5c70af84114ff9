#include "model/json_codec.h"
#include "server/api/collaboration_bodies.h"

namespace tallyport::model {

template struct JsonCodec<server::api::SyncRequest>;
template struct JsonCodec<server::api::LeaveRequest>;
template struct JsonCodec<server::api::ReadRequest>;
template struct JsonCodec<server::api::MessageRequest>;
template struct JsonCodec<server::api::EditMessageRequest>;
template struct JsonCodec<server::api::Save>;
template struct JsonCodec<server::api::StartEnrichment>;
template struct JsonCodec<server::api::AgentConfig>;
template struct JsonCodec<server::api::AttemptRequest>;
template struct JsonCodec<server::api::ClaimRequest>;
template struct JsonCodec<server::api::CompleteRequest>;
template struct JsonCodec<server::api::FailRequest>;

}  // namespace tallyport::model
