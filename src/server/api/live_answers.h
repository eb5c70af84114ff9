#pragma once

// The lists of the live collaboration sync (POST /api/collaboration/sync) as the desktop's team
// client holds them, each read by its own reader. They are read member by member and leniently,
// as the live feed has always read them: a member that is missing or of another type reads as
// its default (an empty text, false, none), and an entry that is not an object as all defaults.
// Wire words stay the server's text, asked through their enumeration's one reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.h"
#include "model/enums.h"
#include "server/api/account.h"
#include "server/api/team_answers.h"

namespace tallyport::server::api {

// ---- Presence -------------------------------------------------------------------------------

// What a member's session looks at, as the sync request names it.
enum class PresenceView : std::uint8_t { chat, graph, review, overview };

}  // namespace tallyport::server::api

namespace tallyport::model {

template <>
struct EnumTexts<server::api::PresenceView> {
  static constexpr std::array<std::string_view, 4> texts = {"chat", "graph", "review", "overview"};
};
static_assert(
    texts_cover_members<server::api::PresenceView>(),
    "every PresenceView member needs its text in EnumTexts<PresenceView>, in declaration order");

}  // namespace tallyport::model

namespace tallyport::server::api {

// One session of a member in the sync's room.
struct PresenceEntry {
  std::string user_id;
  std::string session_id;
  std::string name;
  std::string role;  // the server's word, shown through the role's label
  std::string view;
  std::string workflow_id;   // empty in the team room
  std::string selected_ioc;  // empty when the session focuses none
  std::string last_seen_at;
  bool typing = false;

  std::optional<TeamRole> team_role() const { return model::from_text<TeamRole>(role); }
  std::optional<PresenceView> presence_view() const { return model::from_text<PresenceView>(view); }
};

// The first `limit` entries of the answer's `presence`; none when it holds no array.
std::vector<PresenceEntry> read_presence(const base::json::Value& answer, std::size_t limit);

// ---- Activity -------------------------------------------------------------------------------

// One audit event of the sync's room.
struct ActivityEvent {
  std::int64_t id = 0;
  std::string action;
  std::string actor_name;
  std::string created_at;
  std::string workflow_id;
  // The texts of the details' `reason`, `note` and `state`, in that order, empty when absent.
  std::array<std::string, 3> detail_texts;
  // Kept as sent: the view shows it as JSON, whatever the action put in it.
  base::json::Value details;

  // An action of a publication request or a published release.
  bool publication() const;
};

// The activity of a sync answer: the events of its `activity` whose `id` is an integer, in
// answer order (the others are dropped; none when it holds no array), and its `next_activity`.
struct SyncActivity {
  std::vector<ActivityEvent> events;
  std::optional<std::int64_t> next_activity;
};

SyncActivity read_sync_activity(const base::json::Value& answer);

// ---- Agent jobs -----------------------------------------------------------------------------

// A request for an agent's answer in the sync's room, or the job of a chat send or of a cancel
// or retry.
struct AgentJob {
  // None when the server's id is not an integer.
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> attempt;
  std::string agent_name;
  std::string status;  // the server's word
  std::string updated_at;
  std::string requester_id;                  // `requested_by.id`
  std::string requester_name;                // `requested_by.name`
  std::optional<std::string> error_message;  // `error.message`
  bool context_truncated = false;

  std::optional<AgentJobStatus> job_status() const {
    return model::from_text<AgentJobStatus>(status);
  }
  // The attempt shown: the server's when it is not negative, else the first.
  std::uint64_t shown_attempt() const {
    return attempt && *attempt >= 0 ? static_cast<std::uint64_t>(*attempt) : 1;
  }
  bool operator==(const AgentJob&) const = default;
};

AgentJob read_agent_job(const base::json::Value& record);
// The `job` of a cancel's or a retry's answer (POST /api/agent-jobs/{id}/{action}).
AgentJob read_agent_job_answer(const base::json::Value& answer);
// The `agent_job` of a chat send's answer; none when the answer has none.
std::optional<AgentJob> read_sent_agent_job(const base::json::Value& answer);

// The agents' part of a sync answer.
struct SyncAgents {
  // The first jobs of its `agent_jobs`, up to the reader's limit; none when it holds no array.
  std::optional<std::vector<AgentJob>> jobs;
  std::string server_time;
  std::optional<std::int64_t> catalog_revision;  // `agent_catalog_revision`
};

SyncAgents read_sync_agents(const base::json::Value& answer, std::size_t job_limit);

// ---- The signed-in member and the room's workflow ------------------------------------------

// The sync answer's `user`: whether it is an object, and that object when it reads (strictly)
// as a member.
struct SyncUser {
  bool given = false;
  std::optional<TeamMember> member;
};

SyncUser read_sync_user(const base::json::Value& answer);

// The sync answer's `workflow_id` (none unless a text) and `workflow_revision` (none unless an
// integer).
struct SyncWorkflow {
  std::optional<std::string> workflow_id;
  std::optional<std::int64_t> revision;
};

SyncWorkflow read_sync_workflow(const base::json::Value& answer);

}  // namespace tallyport::server::api
