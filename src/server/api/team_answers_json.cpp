/*
 * Turns JSON answers of the team API into plain records in two ways: explicit instantiations
 * compile the codecs of a group of answer records, and hand-written readers pick members out of a
 * Value one by one. Those readers report no error, so a partial answer still yields a record. The
 * workflow detail reader builds its head from the source, gate and publication request readers,
 * while the list and saved-agent readers share one agent reader.
 */
#include <algorithm>
#include <map>

#include "model/json_codec.h"
#include "server/api/internal/answer_members.h"
#include "server/api/team_answers.h"

namespace tallyport::model {

// Each line makes this translation unit emit the members of one codec. An explicit instantiation
// definition may appear only once in the program, so repeating a line in another source file
// breaks that rule.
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

using base::json::Value;
using namespace answer_members;

namespace {

// True only for a member that is present and is the boolean false. A null record, a missing key or
// a value such as 0 or null gives false, so an absent setting is not taken for one switched off.
bool false_of(const Value* record, std::string_view key) {
  const Value* found = record != nullptr ? member_of(*record, key) : nullptr;
  return found != nullptr && found->is_bool() && !found->as_bool();
}

// An unsigned integer member; anything else counts 0.
std::uint64_t unsigned_of(const Value& record, std::string_view key) {
  const Value* found = member_of(record, key);
  return found != nullptr && found->is_u64() ? found->as_u64() : 0;
}

DetailSource read_detail_source(const Value& record) {
  DetailSource source;
  source.id = text_of(record, "id");
  if (const Value* format = member_of(record, "format")) source.format = *format;
  if (const Value* mapping = member_of(record, "mapping");
      mapping != nullptr && mapping->is_object()) {
    source.mapping = DetailSourceMapping{text_of(*mapping, "value_field"),
                                         optional_text_of(*mapping, "type_field"),
                                         optional_text_of(*mapping, "fixed_kind")};
  }
  return source;
}

DetailGate read_detail_gate(const Value& gate) {
  DetailGate out;
  out.passed = true_of(gate, "passed");
  if (const Value* blockers = member_of(gate, "blockers")) {
    out.blocker_groups = group_gate_blockers(*blockers);
  }
  out.pending = unsigned_of(gate, "pending");
  out.kept = unsigned_of(gate, "kept");
  out.expired = unsigned_of(gate, "expired");
  out.removals = unsigned_of(gate, "removals");
  return out;
}

DetailPublicationRequest read_detail_publication_request(const Value& record) {
  DetailPublicationRequest request;
  request.id = text_of(record, "id");
  // Only a text status is looked up; a value of another type leaves the record's initial status in
  // place.
  if (const Value* status = member_of(record, "status"); status != nullptr && status->is_string()) {
    request.status = model::from_text<PublicationStatus>(status->as_string());
  }
  request.candidate_digest = text_of(record, "candidate_digest");
  request.requester_name = text_of(record, "requester_name");
  request.requested_at = text_of(record, "requested_at");
  request.note = text_of(record, "note");
  request.resolver_name = text_of(record, "resolver_name");
  request.resolved_at = text_of(record, "resolved_at");
  request.resolution_note = text_of(record, "resolution_note");
  return request;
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
  // Any value other than null counts as revoked, whatever its type: the time itself is neither
  // parsed nor kept.
  const Value* revoked_at = member_of(record, "revoked_at");
  agent.revoked = revoked_at != nullptr && !revoked_at->is_null();
  return agent;
}

WorkflowDetailHead read_workflow_detail_head(const Value& detail) {
  WorkflowDetailHead head;
  head.revision = integer_of(detail, "revision");
  head.present = !detail.is_null();
  if (const Value* config = member_of(detail, "config"); config != nullptr) {
    head.workflow_id = text_of(*config, "id");
    if (const Value* name = member_of(*config, "name"); name != nullptr && name->is_string()) {
      head.name = name->as_string();
      head.has_name = true;
    }
    if (const Value* sources = member_of(*config, "sources");
        sources != nullptr && sources->is_array()) {
      head.sources.reserve(sources->as_array().size());
      // Every element gives one entry, even one with no usable members, so positions in
      // head.sources match those in the sent array.
      for (const Value& source : sources->as_array()) {
        head.sources.push_back(read_detail_source(source));
      }
    }
    // The inner lookup may give null, which false_of accepts: without a policy the waiver stays
    // false, and the reason is still asked for.
    head.kept_reason_waived = false_of(member_of(*config, "policy"), "require_reason_for_kept");
    head.warning_reason_waived =
        false_of(member_of(*config, "profile"), "require_reason_for_warnings");
  }
  const Value* run = member_of(detail, "run");
  // The two flags differ for a run that is neither null nor an object: a run sent as 7 gives
  // has_run false and run_given true, while a null or missing run gives false for both.
  head.has_run = run != nullptr && run->is_object();
  head.run_given = run != nullptr && !run->is_null();
  head.config_stale = true_of(detail, "config_stale");
  head.reanalysis_required = true_of(detail, "reanalysis_required");
  if (const Value* gate = member_of(detail, "gate")) head.gate = read_detail_gate(*gate);
  head.candidate_digest = text_of(detail, "candidate_digest");
  if (const Value* release = member_of(detail, "latest_release");
      release != nullptr && release->is_object()) {
    head.latest_release =
        DetailRelease{text_of(*release, "candidate_digest"), text_of(*release, "created_at")};
  }
  if (const Value* request = member_of(detail, "publication_request");
      request != nullptr && request->is_object()) {
    head.publication_request = read_detail_publication_request(*request);
  }
  return head;
}

// Counts blockers by code, one group per distinct code, in the map's key order. The message comes
// from the first blocker of each code; later ones only raise the count. For codes "b", "a", "b"
// the result is group "a" raised once, then group "b" raised twice. A value that is no array gives
// an empty list.
std::vector<GateBlockerGroup> group_gate_blockers(const Value& blockers) {
  std::map<std::string, GateBlockerGroup, std::less<>> groups;
  if (blockers.is_array()) {
    for (const Value& blocker : blockers.as_array()) {
      const Value* code = member_of(blocker, "code");
      // A blocker without a text code joins the group of the empty code, so it is still counted.
      // The view points into the blocker's own string, which outlives this loop pass.
      const std::string_view code_text =
          code != nullptr && code->is_string() ? std::string_view(code->as_string()) : "";
      auto at = groups.find(code_text);
      if (at == groups.end()) {
        at = groups
                 .emplace(std::string(code_text),
                          GateBlockerGroup{std::string(code_text), text_of(blocker, "message")})
                 .first;
      }
      at->second.count += 1;
    }
  }
  std::vector<GateBlockerGroup> out;
  out.reserve(groups.size());
  for (auto& [code, group] : groups) out.push_back(std::move(group));
  return out;
}

std::vector<TeamAgent> read_agent_list(const Value& answer, std::size_t limit) {
  std::vector<TeamAgent> out;
  const Value* records = member_of(answer, "agents");
  if (records == nullptr || !records->is_array()) return out;
  const Value::Array& all = records->as_array();
  // Only the first records up to the limit are read: 50 sent with a limit of 20 give 20, and a
  // limit of 0 gives an empty list.
  const std::size_t count = std::min(all.size(), limit);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(read_team_agent(all[i]));
  return out;
}

AgentSaved read_agent_saved(const Value& answer) {
  AgentSaved saved;
  if (const Value* agent = member_of(answer, "agent")) saved.agent = read_team_agent(*agent);
  saved.token = optional_text_of(answer, "token");
  return saved;
}

WorkerTokenReset read_worker_token_reset(const Value& answer) {
  WorkerTokenReset reset;
  // The agent's id and name arrive under "user", while the token sits beside that member at the
  // top level.
  if (const Value* user = member_of(answer, "user")) {
    reset.agent_id = text_of(*user, "id");
    reset.agent_name = text_of(*user, "name");
  }
  reset.token = optional_text_of(answer, "token");
  return reset;
}

}  // namespace tallyport::server::api
