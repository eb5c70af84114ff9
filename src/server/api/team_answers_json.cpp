#include <algorithm>
#include <limits>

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

namespace tallyport::server::api {
namespace {

using base::json::Value;

const Value* member_of(const Value& record, std::string_view key) {
  return record.is_object() ? record.find(key) : nullptr;
}

std::string text_of(const Value& record, std::string_view key, std::string fallback = {}) {
  const Value* found = member_of(record, key);
  return found != nullptr && found->is_string() ? found->as_string() : std::move(fallback);
}

bool true_of(const Value& record, std::string_view key) {
  const Value* found = member_of(record, key);
  return found != nullptr && found->is_bool() && found->as_bool();
}

}  // namespace

TeamAgent read_team_agent(const Value& record) {
  TeamAgent agent;
  agent.id = text_of(record, "id");
  agent.name = text_of(record, "name");
  agent.kind = text_of(record, "kind");
  agent.description = text_of(record, "description");
  agent.endpoint = text_of(record, "endpoint");
  agent.model = text_of(record, "model");
  agent.instructions = text_of(record, "instructions");
  agent.token_limit_field = text_of(record, "token_limit_field", "auto");
  if (const Value* tokens = member_of(record, "max_output_tokens");
      tokens != nullptr && tokens->is_u64()) {
    agent.max_output_tokens = static_cast<std::uint32_t>(tokens->as_u64());
  }
  agent.enabled = true_of(record, "enabled");
  agent.api_key_configured = true_of(record, "api_key_configured");
  const Value* revoked_at = member_of(record, "revoked_at");
  agent.revoked = revoked_at != nullptr && !revoked_at->is_null();
  return agent;
}

WorkflowDetailHead read_workflow_detail_head(const Value& detail) {
  WorkflowDetailHead head;
  if (const Value* revision = member_of(detail, "revision"); revision != nullptr) {
    if (revision->is_i64()) {
      head.revision = revision->as_i64();
    } else if (revision->is_u64() &&
               revision->as_u64() <=
                   static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      head.revision = static_cast<std::int64_t>(revision->as_u64());
    }
  }
  if (const Value* config = member_of(detail, "config"); config != nullptr) {
    head.workflow_id = text_of(*config, "id");
    head.name = text_of(*config, "name");
  }
  return head;
}

std::vector<TeamAgent> read_agent_list(const Value& answer, std::size_t limit) {
  std::vector<TeamAgent> out;
  const Value* records = member_of(answer, "agents");
  if (records == nullptr || !records->is_array()) return out;
  const Value::Array& all = records->as_array();
  const std::size_t count = std::min(all.size(), limit);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(read_team_agent(all[i]));
  return out;
}

}  // namespace tallyport::server::api
