#include <algorithm>

#include "model/json_record.h"
#include "server/api/audit_action.h"
#include "server/api/internal/answer_members.h"
#include "server/api/live_answers.h"

namespace tallyport::server::api {

using base::json::Value;
using namespace answer_members;

namespace {

const Value::Array* array_of(const Value& answer, std::string_view key) {
  const Value* found = member_of(answer, key);
  return found != nullptr && found->is_array() ? &found->as_array() : nullptr;
}

}  // namespace

std::vector<PresenceEntry> read_presence(const Value& answer, std::size_t limit) {
  std::vector<PresenceEntry> out;
  const Value::Array* entries = array_of(answer, "presence");
  if (entries == nullptr) return out;
  const std::size_t count = std::min(entries->size(), limit);
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Value& entry = (*entries)[i];
    PresenceEntry& read = out.emplace_back();
    read.user_id = text_of(entry, "user_id");
    read.session_id = text_of(entry, "session_id");
    read.name = text_of(entry, "name");
    read.role = text_of(entry, "role");
    read.view = text_of(entry, "view");
    read.workflow_id = text_of(entry, "workflow_id");
    read.selected_ioc = text_of(entry, "selected_ioc");
    read.last_seen_at = text_of(entry, "last_seen_at");
    read.typing = true_of(entry, "typing");
  }
  return out;
}

bool ActivityEvent::publication() const {
  return action.starts_with("publication.") ||
         action == model::as_text(AuditAction::workflow_publish) ||
         action == model::as_text(AuditAction::release_publish);
}

SyncActivity read_sync_activity(const Value& answer) {
  SyncActivity out;
  out.next_activity = integer_of(answer, "next_activity");
  const Value::Array* events = array_of(answer, "activity");
  if (events == nullptr) return out;
  out.events.reserve(events->size());
  for (const Value& entry : *events) {
    const auto id = integer_of(entry, "id");
    if (!id) continue;
    ActivityEvent& read = out.events.emplace_back();
    read.id = *id;
    read.action = text_of(entry, "action");
    read.actor_name = text_of(entry, "actor_name");
    read.created_at = text_of(entry, "created_at");
    read.workflow_id = text_of(entry, "workflow_id");
    if (const Value* details = member_of(entry, "details")) {
      read.detail_texts = {text_of(*details, "reason"), text_of(*details, "note"),
                           text_of(*details, "state")};
      read.details = *details;
    }
  }
  return out;
}

AgentJob read_agent_job(const Value& record) {
  AgentJob job;
  job.id = integer_of(record, "id");
  job.attempt = integer_of(record, "attempt");
  job.agent_name = text_of(record, "agent_name");
  job.status = text_of(record, "status");
  job.updated_at = text_of(record, "updated_at");
  if (const Value* asker = member_of(record, "requested_by")) {
    job.requester_id = text_of(*asker, "id");
    job.requester_name = text_of(*asker, "name");
  }
  if (const Value* error = member_of(record, "error")) {
    if (const Value* message = member_of(*error, "message");
        message != nullptr && message->is_string()) {
      job.error_message = message->as_string();
    }
  }
  job.context_truncated = true_of(record, "context_truncated");
  return job;
}

AgentJob read_agent_job_answer(const Value& answer) {
  const Value* job = member_of(answer, "job");
  return job != nullptr ? read_agent_job(*job) : AgentJob{};
}

std::optional<AgentJob> read_sent_agent_job(const Value& answer) {
  const Value* job = member_of(answer, "agent_job");
  if (job == nullptr) return std::nullopt;
  return read_agent_job(*job);
}

SyncAgents read_sync_agents(const Value& answer, std::size_t job_limit) {
  SyncAgents out;
  if (const Value::Array* jobs = array_of(answer, "agent_jobs")) {
    const std::size_t count = std::min(jobs->size(), job_limit);
    out.jobs.emplace().reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.jobs->push_back(read_agent_job((*jobs)[i]));
  }
  out.server_time = text_of(answer, "server_time");
  out.catalog_revision = integer_of(answer, "agent_catalog_revision");
  return out;
}

SyncUser read_sync_user(const Value& answer) {
  SyncUser out;
  const Value* user = member_of(answer, "user");
  if (user == nullptr || !user->is_object()) return out;
  out.given = true;
  auto read = model::read_json_value<TeamMember>(Value(*user));
  if (read) out.member = std::move(*read);
  return out;
}

SyncWorkflow read_sync_workflow(const Value& answer) {
  SyncWorkflow out;
  if (const Value* workflow = member_of(answer, "workflow_id");
      workflow != nullptr && workflow->is_string()) {
    out.workflow_id = workflow->as_string();
  }
  out.revision = integer_of(answer, "workflow_revision");
  return out;
}

}  // namespace tallyport::server::api
