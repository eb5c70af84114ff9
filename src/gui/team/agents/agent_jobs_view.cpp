#include "gui/team/agents/agent_jobs_view.h"

#include <fmt/format.h>
#include <imgui.h>

#include "gui/team/chat/chat_message_list.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_requests.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

using base::json::Value;

constexpr std::uint64_t kAttemptLimit = 3;

std::uint64_t job_attempt(const Value& job) {
  const Value* attempt = json_member(job, "attempt");
  if (attempt != nullptr && attempt->is_u64()) return attempt->as_u64();
  return 1;
}

std::pair<std::size_t, std::size_t> job_counts(const Value::Array& jobs) {
  std::size_t active = 0;
  std::size_t failed = 0;
  for (const Value& job : jobs) {
    const auto status = agent_job_status(job);
    if (server::api::agent_job_active(status)) ++active;
    if (status == server::api::AgentJobStatus::failed) ++failed;
  }
  return {active, failed};
}

void agent_job_row(const Value& job, const Fonts& fonts, bool idle, bool can_act,
                   std::optional<AgentJobAction>& action) {
  const auto status = agent_job_status(job);
  const std::uint64_t attempt = job_attempt(job);
  static const Value kNone;
  const Value* asker = json_member(job, "requested_by");
  WrapRow row;
  const std::string title = chat_display_text(
      fmt::format("{} · {}", json_str_field(job, "agent_name"), agent_request_status(job)));
  const std::string asked = chat_display_text(
      fmt::format("Asked by {} · attempt {}/3",
                  json_str_field(asker != nullptr ? *asker : kNone, "name"), attempt));
  ImGui::PushFont(fonts.strong);
  row.next(ImGui::CalcTextSize(title.c_str()).x);
  ImGui::AlignTextToFramePadding();
  plain_label(title);
  ImGui::PopFont();
  row.next(ImGui::CalcTextSize(asked.c_str()).x);
  plain_label(asked);
  const std::int64_t id = record_integer_id(job).value_or(0);
  auto button = [&](const char* label, bool enabled, const char* hover, const char* word) {
    row.next(ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f);
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(label)) action = AgentJobAction{word, id, attempt};
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
  };
  if (server::api::agent_job_active(status)) {
    button("Cancel", idle && can_act,
           "Prevent this answer from being posted. An already-started provider request may still "
           "finish or incur charges.",
           "cancel");
  } else if (status == server::api::AgentJobStatus::failed ||
             status == server::api::AgentJobStatus::cancelled) {
    button("Retry", idle && can_act && attempt < kAttemptLimit,
           "Explicitly retry this question with the agent's current settings; at most three "
           "attempts.",
           "retry");
  }
  const Value* error = json_member(job, "error");
  if (const Value* message = error != nullptr ? json_member(*error, "message") : nullptr;
      message != nullptr && message->is_string()) {
    ImGui::PushTextWrapPos(0.0f);
    coloured_label(chat_display_text(message->as_string()), colour::kWarning);
    ImGui::PopTextWrapPos();
  }
  if (json_true(job, "context_truncated")) {
    coloured_label("The supplied context was shortened to fit the request limit.",
                   colour::kSecondary);
  }
}

}  // namespace

std::string agent_requests_title(const Value::Array& jobs) {
  const auto [active, failed] = job_counts(jobs);
  return fmt::format("Agent requests · {} active · {} failed", active, failed);
}

void send_agent_job_action(TeamState& team, const AgentJobAction& action) {
  server::api::AttemptRequest attempt;
  attempt.expected_attempt = static_cast<std::int64_t>(action.attempt);
  team_request(team, ActOnAgentJob{action.job_id, action.action, attempt});
}

void agent_requests_window(TeamState& team, const Fonts& fonts, bool idle) {
  const Value::Array& jobs = team.collaboration.feed.agent_jobs;
  if (jobs.empty()) {
    plain_label("No agent requests in this room.");
    return;
  }
  const auto [active, failed] = job_counts(jobs);
  const server::api::TeamMember& user = identity_user(team);
  const std::string& own_id = user.id;
  const bool admin = user.has_role(server::api::TeamRole::admin);
  static const Value kNone;
  std::optional<AgentJobAction> action;
  ImGui::SetNextItemOpen(active + failed > 0, ImGuiCond_Appearing);
  const std::string title = agent_requests_title(jobs) + "###agent_requests_section";
  if (ImGui::CollapsingHeader(title.c_str())) {
    const float rows = static_cast<float>(jobs.size()) * ImGui::GetFrameHeightWithSpacing() * 2.0f;
    ImGui::BeginChild("team_agent_job_list", ImVec2(0.0f, std::min(190.0f, rows)));
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
      ImGui::PushID(std::to_string(record_integer_id(*job).value_or(0)).c_str());
      const Value* asker = json_member(*job, "requested_by");
      const bool can_act = admin || json_text(asker != nullptr ? *asker : kNone, "id") == own_id;
      agent_job_row(*job, fonts, idle, can_act, action);
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  if (action) send_agent_job_action(team, *action);
}

void apply_agent_job_response(TeamState& team, const Value& answer) {
  static const Value kNone;
  const Value* job = json_member(answer, "job");
  upsert_agent_job(team.collaboration.feed.agent_jobs, job != nullptr ? *job : kNone);
  team.collaboration.last_sync_started.reset();
}

}  // namespace tallyport::gui
