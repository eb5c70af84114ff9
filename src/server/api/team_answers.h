#pragma once

// The team server's answers as the desktop's team client reads them, each once, into a record.
// The client shows what it is given: a member the answer leaves out reads as its default (an
// empty text, zero, none), and members it does not declare are skipped. A member of another
// type makes the answer unreadable. Wire words (roles, account kinds, statuses) are kept as the
// server wrote them, so that one this client does not know is still shown; what they mean is
// asked through the enumeration's one reader (`model::from_text`).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "model/enums.h"
#include "model/json_record.h"
#include "server/api/account.h"
#include "server/api/publication_request.h"

namespace tallyport::server::api {

// The states of an agent job and of an enrichment job, as the server writes them.
enum class AgentJobStatus : std::uint8_t { queued, running, succeeded, failed, cancelled };
enum class EnrichmentJobStatus : std::uint8_t { running, succeeded, failed };

}  // namespace tallyport::server::api

namespace tallyport::model {

template <>
struct EnumTexts<server::api::AgentJobStatus> {
  static constexpr std::array<std::string_view, 5> texts = {"queued", "running", "succeeded",
                                                            "failed", "cancelled"};
};
static_assert(texts_cover_members<server::api::AgentJobStatus>(),
              "every AgentJobStatus member needs its text in EnumTexts<AgentJobStatus>, in "
              "declaration order");
template <>
struct EnumTexts<server::api::EnrichmentJobStatus> {
  static constexpr std::array<std::string_view, 3> texts = {"running", "succeeded", "failed"};
};
static_assert(texts_cover_members<server::api::EnrichmentJobStatus>(),
              "every EnrichmentJobStatus member needs its text in EnumTexts<EnrichmentJobStatus>, "
              "in declaration order");

}  // namespace tallyport::model

namespace tallyport::server::api {

// A queued or running agent job: one the member may still cancel.
constexpr bool agent_job_active(std::optional<AgentJobStatus> status) {
  return status == AgentJobStatus::queued || status == AgentJobStatus::running;
}

// An account in an answer: the identity's `user`, a row of the member list, the `user` of a
// member change.
struct TeamMember {
  static constexpr std::string_view kRecordName = "TeamMember";
  std::string id;
  std::string name;
  std::string role;
  std::string kind;
  std::optional<std::string> revoked_at;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("id"), s.id);
    v(model::defaulted("name"), s.name);
    v(model::defaulted("role"), s.role);
    v(model::defaulted("kind"), s.kind);
    v(model::optional("revoked_at"), s.revoked_at);
  }

  std::optional<TeamRole> team_role() const { return model::from_text<TeamRole>(role); }
  std::optional<AccountKind> account_kind() const { return model::from_text<AccountKind>(kind); }
  bool has_role(TeamRole wanted) const { return team_role() == wanted; }
  // The role is `floor` or one that every rule admitting `floor` admits too.
  bool role_at_least(TeamRole floor) const {
    const auto known = team_role();
    return known.has_value() && *known >= floor;
  }
  // A managed or external agent; an account without a known kind is not one.
  bool is_agent() const {
    const auto known = account_kind();
    return known.has_value() && *known != AccountKind::human;
  }
  bool active() const { return !revoked_at.has_value(); }
  bool operator==(const TeamMember&) const = default;
};

// GET /api/me.
struct TeamIdentity {
  static constexpr std::string_view kRecordName = "TeamIdentity";
  TeamMember user;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("user"), s.user);
  }
};

// GET /api/users.
struct MemberList {
  static constexpr std::string_view kRecordName = "MemberList";
  std::vector<TeamMember> users;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("users"), s.users);
  }
};

// The answer of a member's creation, token reset, role change or revocation; the token only
// in the first two.
struct MemberChange {
  static constexpr std::string_view kRecordName = "MemberChange";
  TeamMember user;
  std::string token;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("user"), s.user);
    v(model::defaulted("token"), s.token);
  }
};

// The publication request a workflow awaits, as the workflow list names it.
struct PendingRequestSummary {
  static constexpr std::string_view kRecordName = "PendingRequestSummary";
  std::string id;
  std::string requester_id;
  std::string requester_name;
  std::string requested_at;
  std::string candidate_digest;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("id"), s.id);
    v(model::defaulted("requester_id"), s.requester_id);
    v(model::defaulted("requester_name"), s.requester_name);
    v(model::defaulted("requested_at"), s.requested_at);
    v(model::defaulted("candidate_digest"), s.candidate_digest);
  }
};

// A workflow in the list of the team's workflows.
struct WorkflowSummary {
  static constexpr std::string_view kRecordName = "WorkflowSummary";
  std::string id;
  std::string name;
  std::int64_t revision = 0;
  std::string updated_at;
  bool has_run = false;
  std::optional<std::string> latest_release_id;
  std::optional<PendingRequestSummary> pending_publication_request;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("id"), s.id);
    v(model::defaulted("name"), s.name);
    v(model::defaulted("revision"), s.revision);
    v(model::defaulted("updated_at"), s.updated_at);
    v(model::defaulted("has_run"), s.has_run);
    v(model::optional("latest_release_id"), s.latest_release_id);
    v(model::optional("pending_publication_request"), s.pending_publication_request);
  }
};

// GET /api/workflows, in name order.
struct WorkflowList {
  static constexpr std::string_view kRecordName = "WorkflowList";
  std::vector<WorkflowSummary> workflows;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("workflows"), s.workflows);
  }

  // The workflow listed with `id`, or null.
  const WorkflowSummary* find(std::string_view id) const {
    for (const WorkflowSummary& workflow : workflows) {
      if (workflow.id == id) return &workflow;
    }
    return nullptr;
  }
};

// A release in the list of a workflow's releases.
struct ReleaseSummary {
  static constexpr std::string_view kRecordName = "ReleaseSummary";
  std::string id;
  std::string created_at;
  std::string note;
  std::string actor_id;
  std::string digest;
  std::string candidate_digest;
  std::int64_t indicator_count = 0;
  std::int64_t revision = 0;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("id"), s.id);
    v(model::defaulted("created_at"), s.created_at);
    v(model::defaulted("note"), s.note);
    v(model::defaulted("actor_id"), s.actor_id);
    v(model::defaulted("digest"), s.digest);
    v(model::defaulted("candidate_digest"), s.candidate_digest);
    v(model::defaulted("indicator_count"), s.indicator_count);
    v(model::defaulted("revision"), s.revision);
  }
};

// GET /api/workflows/{id}/releases, newest first.
struct ReleaseList {
  static constexpr std::string_view kRecordName = "ReleaseList";
  std::vector<ReleaseSummary> releases;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("releases"), s.releases);
  }
};

// One audit event.
struct AuditEvent {
  static constexpr std::string_view kRecordName = "AuditEvent";
  std::int64_t id = 0;
  std::string action;
  std::string actor_id;
  std::string actor_name;
  std::string created_at;
  std::string content_hash;
  std::optional<std::string> workflow_id;
  std::optional<std::int64_t> revision;
  // Kept as sent: the view shows it as JSON, whatever the action put in it.
  base::json::Value details;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("id"), s.id);
    v(model::defaulted("action"), s.action);
    v(model::defaulted("actor_id"), s.actor_id);
    v(model::defaulted("actor_name"), s.actor_name);
    v(model::defaulted("created_at"), s.created_at);
    v(model::defaulted("content_hash"), s.content_hash);
    v(model::optional("workflow_id"), s.workflow_id);
    v(model::optional("revision"), s.revision);
    v(model::defaulted("details"), s.details);
  }
};

// A shared investigation in GET /api/investigations, an array of them, latest first.
struct InvestigationEntry {
  static constexpr std::string_view kRecordName = "InvestigationEntry";
  std::string id;
  std::string title;
  std::optional<std::int64_t> revision;
  bool submitted = false;
  std::string updated_at;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("id"), s.id);
    v(model::defaulted("title"), s.title);
    v(model::optional("revision"), s.revision);
    v(model::defaulted("submitted"), s.submitted);
    v(model::defaulted("updated_at"), s.updated_at);
  }
};

// Where an indicator was seen in shared investigations (GET /api/investigation-history/{id}, an
// array of them).
struct InvestigationSighting {
  static constexpr std::string_view kRecordName = "InvestigationSighting";
  std::string id;
  std::string title;
  std::int64_t revision = 0;
  std::string decision;
  std::int64_t observations = 0;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("id"), s.id);
    v(model::defaulted("title"), s.title);
    v(model::defaulted("revision"), s.revision);
    v(model::defaulted("decision"), s.decision);
    v(model::defaulted("observations"), s.observations);
  }
};

// The answer of saving a shared investigation.
struct InvestigationSaved {
  static constexpr std::string_view kRecordName = "InvestigationSaved";
  std::string id;
  std::optional<std::int64_t> revision;
  bool submitted = false;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("id"), s.id);
    v(model::optional("revision"), s.revision);
    v(model::defaulted("submitted"), s.submitted);
  }
};

// An answer that is an array of records, each read as `Record`.
template <typename Record>
base::json::JsonResult<std::vector<Record>> read_record_array(base::json::Value&& answer) {
  std::vector<Record> out;
  if (answer.is_array()) out.reserve(answer.as_array().size());
  auto read = base::json::value_read_list(std::move(answer), [&](base::json::Value&& element) {
    return model::JsonCodec<Record>::read_value(std::move(element), out.emplace_back());
  });
  if (!read) return std::move(read).error();
  return out;
}

// One provider's answer about one indicator of an intel report.
struct IntelSignal {
  static constexpr std::string_view kRecordName = "IntelSignal";
  std::string provider;
  std::string status;
  std::string description;
  std::string source_url;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("provider"), s.provider);
    v(model::defaulted("status"), s.status);
    v(model::defaulted("description"), s.description);
    v(model::defaulted("source_url"), s.source_url);
  }
};

// What the providers said about one indicator of an intel report.
struct IntelIndicator {
  static constexpr std::string_view kRecordName = "IntelIndicator";
  std::string indicator_id;
  std::string kind;
  std::string value;
  std::string caution;
  std::vector<IntelSignal> signals;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("indicator_id"), s.indicator_id);
    v(model::defaulted("kind"), s.kind);
    v(model::defaulted("value"), s.value);
    v(model::defaulted("caution"), s.caution);
    v(model::defaulted("signals"), s.signals);
  }
};

// The findings of a finished intel lookup.
struct IntelFindings {
  static constexpr std::string_view kRecordName = "IntelFindings";
  std::string checked_at;
  std::int64_t lookups = 0;
  std::vector<IntelIndicator> indicators;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("checked_at"), s.checked_at);
    v(model::defaulted("lookups"), s.lookups);
    v(model::defaulted("indicators"), s.indicators);
  }
};

// The workflow's latest enrichment job.
struct EnrichmentJob {
  static constexpr std::string_view kRecordName = "EnrichmentJob";
  std::string id;
  std::string status;
  std::string actor_name;
  std::string requested_at;
  std::optional<std::string> error;
  bool stale = false;
  std::optional<IntelFindings> report;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("id"), s.id);
    v(model::defaulted("status"), s.status);
    v(model::defaulted("actor_name"), s.actor_name);
    v(model::defaulted("requested_at"), s.requested_at);
    v(model::optional("error"), s.error);
    v(model::defaulted("stale"), s.stale);
    v(model::optional("report"), s.report);
  }

  std::optional<EnrichmentJobStatus> job_status() const {
    return model::from_text<EnrichmentJobStatus>(status);
  }
};

// GET /api/workflows/{id}/enrichment: the providers the server has keys for and the latest job;
// starting a lookup answers with the new job alone.
struct IntelReport {
  static constexpr std::string_view kRecordName = "IntelReport";
  std::vector<std::string> providers;
  std::optional<EnrichmentJob> job;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("providers"), s.providers);
    v(model::optional("job"), s.job);
  }

  bool job_running() const {
    return job.has_value() && job->job_status() == EnrichmentJobStatus::running;
  }
};

// A page of the audit history: its events, whether more follow, and the cursor of the next.
struct AuditPage {
  static constexpr std::string_view kRecordName = "AuditPage";
  std::vector<AuditEvent> events;
  // None from a server that does not say; a full page then counts as one with more.
  std::optional<bool> has_more;
  std::optional<std::int64_t> next_after;

  template <typename Self, typename V>
  static void fields(Self& s, V&& v) {
    v(model::defaulted("events"), s.events);
    v(model::optional("has_more"), s.has_more);
    v(model::optional("next_after"), s.next_after);
  }
};

// An agent of the agent list (GET /api/agents), or the `agent` of a save's answer. Read member
// by member and leniently, as the settings form has always read it: a member of another type
// reads as its default, so `"enabled":"true"` is not enabled and a negative token limit is the
// default one; a record that is not an object reads as all defaults.
struct TeamAgent {
  std::string id;
  std::string name;
  std::string kind;
  std::string description;
  std::string endpoint;
  std::string model;
  std::string instructions;
  std::string token_limit_field = "auto";
  std::uint32_t max_output_tokens = 1024;
  bool enabled = false;
  bool api_key_configured = false;
  // `revoked_at` is present and not null.
  bool revoked = false;

  // Enabled and not revoked: one a member may ask.
  bool available() const { return enabled && !revoked; }
};

TeamAgent read_team_agent(const base::json::Value& record);

// One line of a detail's publication blockers: the first message of a code, and how many
// blockers had it.
struct GateBlockerGroup {
  std::string code;
  std::string message;
  std::size_t count = 0;
  bool operator==(const GateBlockerGroup&) const = default;
};

// The detail's `gate`: whether the publication checks passed (only a `passed` that is the
// boolean true counts), its blockers grouped by code in ascending byte order of the codes, and
// its counts (each an unsigned integer, else 0).
struct DetailGate {
  bool passed = false;
  std::vector<GateBlockerGroup> blocker_groups;
  std::uint64_t pending = 0;
  std::uint64_t kept = 0;
  std::uint64_t expired = 0;
  std::uint64_t removals = 0;
  bool operator==(const DetailGate&) const = default;
};

// The workflow's latest publication request, as the detail names it.
struct DetailPublicationRequest {
  std::string id;
  // None for a word this client does not know.
  std::optional<PublicationStatus> status;
  std::string candidate_digest;
  std::string requester_name;
  std::string requested_at;
  std::string note;
  std::string resolver_name;
  std::string resolved_at;
  std::string resolution_note;
  bool operator==(const DetailPublicationRequest&) const = default;
};

// The workflow's latest release, as the detail names it.
struct DetailRelease {
  std::string candidate_digest;
  std::string created_at;
  bool operator==(const DetailRelease&) const = default;
};

// The columns a source's CSV rows map to.
struct DetailSourceMapping {
  std::string value_field;
  std::optional<std::string> type_field;
  std::optional<std::string> fixed_kind;
  bool operator==(const DetailSourceMapping&) const = default;
};

// A configured source (`config.sources`), each snapshot's slot.
struct DetailSource {
  std::string id;
  // As sent, whatever its type: the prepare request copies it unchanged (null when absent).
  base::json::Value format;
  // Present when `mapping` is an object.
  std::optional<DetailSourceMapping> mapping;

  // The format as text; empty when it is not text.
  const std::string& format_text() const {
    static const std::string kNone;
    return format.is_string() ? format.as_string() : kNone;
  }
  // The format's word as the enumeration reads it; none for a word this client does not know.
  std::optional<model::InputFormat> input_format() const {
    return model::from_text<model::InputFormat>(format_text());
  }
  bool operator==(const DetailSource&) const = default;
};

// What a workflow detail (GET /api/workflows/{id}, or a change's answer) says of itself beside
// its run's review: its revision, its workflow's id, name, sources and decision rules, whether
// it has a run and whether that run is stale, the publication gate, the candidate, the latest
// release and publication request. Read leniently, as the detail's readers always have: a
// member of another type reads as absent, empty or false (`"config_stale":"yes"` is not stale,
// `"candidate_digest":5` is no candidate, a `run` that is not an object is none).
struct WorkflowDetailHead {
  // The detail is not null: a workflow is open.
  bool present = false;
  std::optional<std::int64_t> revision;
  std::string workflow_id;            // `config.id`
  std::string name;                   // `config.name`
  bool has_name = false;              // `config.name` is text
  std::vector<DetailSource> sources;  // `config.sources`
  // `config.policy.require_reason_for_kept` and `config.profile.require_reason_for_warnings`
  // are the boolean false.
  bool kept_reason_waived = false;
  bool warning_reason_waived = false;
  bool has_run = false;  // `run` is an object
  // `run` is given and not null, whatever its type: what the intel checks ask.
  bool run_given = false;
  bool config_stale = false;
  bool reanalysis_required = false;
  DetailGate gate;
  std::string candidate_digest;
  std::optional<DetailRelease> latest_release;
  std::optional<DetailPublicationRequest> publication_request;

  // The revision, 0 when the detail gives none.
  std::int64_t revision_or_zero() const { return revision.value_or(0); }
  // The configuration or the analysis changed since the run was prepared.
  bool stale() const { return config_stale || reanalysis_required; }
  // Keep needs a reason unless the policy waives it and, where warnings ask for one, none of
  // the selection is warned.
  bool keep_needs_reason(bool warned) const {
    if (!kept_reason_waived) return true;
    return !warning_reason_waived && warned;
  }
  // The candidate digest of the latest release; empty when there is none.
  const std::string& released_candidate() const {
    static const std::string kNone;
    return latest_release ? latest_release->candidate_digest : kNone;
  }
  bool request_pending() const {
    return publication_request && publication_request->status == PublicationStatus::pending;
  }
};

WorkflowDetailHead read_workflow_detail_head(const base::json::Value& detail);
// The blockers of a gate's `blockers` grouped by code; none when it is not an array.
std::vector<GateBlockerGroup> group_gate_blockers(const base::json::Value& blockers);
// The first `limit` records of the answer's `agents`; none when it holds no array.
std::vector<TeamAgent> read_agent_list(const base::json::Value& answer,
                                       std::size_t limit = static_cast<std::size_t>(-1));

// The answer of an agent's creation or change: the agent, and an external worker's first token
// (none unless a text). Read as leniently as the agent list.
struct AgentSaved {
  TeamAgent agent;
  std::optional<std::string> token;
};

AgentSaved read_agent_saved(const base::json::Value& answer);

// The answer of an external worker's token reset: the worker's `user` id and name, and the new
// token (none unless a text). Read leniently.
struct WorkerTokenReset {
  std::string agent_id;
  std::string agent_name;
  std::optional<std::string> token;
};

WorkerTokenReset read_worker_token_reset(const base::json::Value& answer);

}  // namespace tallyport::server::api

// Compiled once, in team_answers_json.cpp.
namespace tallyport::model {
extern template struct JsonCodec<server::api::TeamMember>;
extern template struct JsonCodec<server::api::TeamIdentity>;
extern template struct JsonCodec<server::api::MemberList>;
extern template struct JsonCodec<server::api::MemberChange>;
extern template struct JsonCodec<server::api::PendingRequestSummary>;
extern template struct JsonCodec<server::api::WorkflowSummary>;
extern template struct JsonCodec<server::api::WorkflowList>;
extern template struct JsonCodec<server::api::ReleaseSummary>;
extern template struct JsonCodec<server::api::ReleaseList>;
extern template struct JsonCodec<server::api::InvestigationEntry>;
extern template struct JsonCodec<server::api::InvestigationSighting>;
extern template struct JsonCodec<server::api::InvestigationSaved>;
extern template struct JsonCodec<server::api::IntelSignal>;
extern template struct JsonCodec<server::api::IntelIndicator>;
extern template struct JsonCodec<server::api::IntelFindings>;
extern template struct JsonCodec<server::api::EnrichmentJob>;
extern template struct JsonCodec<server::api::IntelReport>;
extern template struct JsonCodec<server::api::AuditEvent>;
extern template struct JsonCodec<server::api::AuditPage>;
}  // namespace tallyport::model
