#include "model/json_codec.h"
#include "server/api/team_answers.h"

namespace tallyport::model {

template struct JsonCodec<server::api::TeamMember>;
template struct JsonCodec<server::api::TeamIdentity>;
template struct JsonCodec<server::api::MemberList>;
template struct JsonCodec<server::api::MemberChange>;
template struct JsonCodec<server::api::PendingRequestSummary>;
template struct JsonCodec<server::api::WorkflowSummary>;
template struct JsonCodec<server::api::WorkflowList>;
template struct JsonCodec<server::api::ReleaseSummary>;
template struct JsonCodec<server::api::ReleaseList>;
template struct JsonCodec<server::api::InvestigationEntry>;
template struct JsonCodec<server::api::InvestigationSighting>;
template struct JsonCodec<server::api::InvestigationSaved>;
template struct JsonCodec<server::api::IntelSignal>;
template struct JsonCodec<server::api::IntelIndicator>;
template struct JsonCodec<server::api::IntelFindings>;
template struct JsonCodec<server::api::EnrichmentJob>;
template struct JsonCodec<server::api::IntelReport>;
template struct JsonCodec<server::api::AuditEvent>;
template struct JsonCodec<server::api::AuditPage>;

}  // namespace tallyport::model
