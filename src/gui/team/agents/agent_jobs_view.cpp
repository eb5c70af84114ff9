/*
 * Draws the open room's agent jobs and turns a click into a cancel or retry request.
 * agent_requests_window walks the feed's list and passes each job to agent_job_row, which records
 * a click in one shared optional; the request is sent once drawing is done. The answer goes
 * through apply_agent_job_response into the same list, so the next frame shows the result.
 */
#include "gui/team/agents/agent_jobs_view.h"

#include <fmt/format.h>
#include <imgui.h>

#include "gui/focus/keyboard_focus.h"
#include "gui/team/agents/agent_job_list.h"
#include "gui/team/chat/chat_message_list.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using server::api::AgentJob;

// Retry is enabled at attempts 1 and 2 and greyed out at 3. The row text and the tooltip spell the
// number out themselves, so they must change along with it.
constexpr std::uint64_t kAttemptLimit = 3;

void agent_job_row(const AgentJob& job, const Fonts& fonts, bool idle, bool can_act,
                   std::optional<AgentJobAction>& action) {
  const auto status = job.job_status();
  const std::uint64_t attempt = job.shown_attempt();
  WrapRow row;
  const std::string title =
      chat_display_text(fmt::format("{} · {}", job.agent_name, agent_request_status(job)));
  const std::string asked =
      chat_display_text(fmt::format("Asked by {} · attempt {}/3", job.requester_name, attempt));
  // Pushed before the title is measured, since CalcTextSize uses the current font and the wrapping
  // needs the width in the strong one.
  ImGui::PushFont(fonts.strong);
  row.next(ImGui::CalcTextSize(title.c_str()).x);
  ImGui::AlignTextToFramePadding();
  plain_label(title);
  ImGui::PopFont();
  row.next(ImGui::CalcTextSize(asked.c_str()).x);
  plain_label(asked);
  const std::int64_t id = job.id.value_or(0);
  auto button = [&](const char* label, bool enabled, const char* hover, const char* word) {
    row.next(ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f);
    ImGui::BeginDisabled(!enabled);
    // `word` ends up as the last part of the request path, and the attempt is the one shown in
    // this row.
    if (ImGui::Button(label)) action = AgentJobAction{word, id, attempt};
    ImGui::EndDisabled();
    // AllowWhenDisabled keeps the tooltip available on a greyed-out button.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
  };
  // A job that is neither active, failed nor cancelled gets no button.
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
  if (job.error_message) {
    ImGui::PushTextWrapPos(0.0f);
    coloured_label(chat_display_text(*job.error_message), colour::kWarning);
    ImGui::PopTextWrapPos();
  }
  if (job.context_truncated) {
    coloured_label("The supplied context was shortened to fit the request limit.",
                   colour::kSecondary);
  }
}

}  // namespace

std::string agent_requests_title(const std::vector<AgentJob>& jobs) {
  const auto [active, failed] = agent_job_counts(jobs);
  return fmt::format("Agent requests · {} active · {} failed", active, failed);
}

void send_agent_job_action(TeamState& team, const AgentJobAction& action) {
  server::api::AttemptRequest attempt;
  attempt.expected_attempt = static_cast<std::int64_t>(action.attempt);
  team_request(team, ActOnAgentJob{action.job_id, action.action, attempt});
}

void agent_requests_window(TeamState& team, const Fonts& fonts, bool idle) {
  const std::vector<AgentJob>& jobs = team.collaboration.feed.agent_jobs;
  if (jobs.empty()) {
    plain_label("No agent requests in this room.");
    return;
  }
  const auto [active, failed] = agent_job_counts(jobs);
  const server::api::TeamMember& user = identity_user(team);
  const std::string& own_id = user.id;
  const bool admin = user.has_role(server::api::TeamRole::admin);
  std::optional<AgentJobAction> action;
  // Applies only when the section appears, so it opens by itself if something is active or failed,
  // and the user's own folding holds after that.
  ImGui::SetNextItemOpen(active + failed > 0, ImGuiCond_Appearing);
  // ImGui takes the id only from what follows "###", so the header keeps its open state while the
  // counts in its title change.
  const std::string title = agent_requests_title(jobs) + "###agent_requests_section";
  if (ImGui::CollapsingHeader(title.c_str())) {
    // Allows two frame heights for each job, up to 190: at 27 pixels each, two jobs take 108,
    // while four would need 216 and scroll.
    const float rows = static_cast<float>(jobs.size()) * ImGui::GetFrameHeightWithSpacing() * 2.0f;
    ImGui::BeginChild("team_agent_job_list", ImVec2(0.0f, std::min(190.0f, rows)));
    // One stop of Tab, a list the keys move through, newest first.
    TabGroup rows_stop("##agent_job_rows", jobs.size());
    // The list is in ascending id order, so walking it backwards puts the newest first.
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) {
      rows_stop.row(static_cast<std::size_t>(job - jobs.rbegin()));
      // The rows share the button labels "Cancel" and "Retry"; the job id on the stack keeps their
      // widget ids apart.
      ImGui::PushID(std::to_string(job->id.value_or(0)).c_str());
      const bool can_act = admin || job->requester_id == own_id;
      agent_job_row(*job, fonts, idle, can_act, action);
      ImGui::PopID();
    }
    ImGui::EndChild();
  }
  // Sent after the loop because `jobs` refers to the list inside `team`, which should not change
  // while rows are being drawn from it.
  if (action) send_agent_job_action(team, *action);
}

void apply_agent_job_response(TeamState& team, const Value& answer) {
  // Goes through the usual version rule, so an answer older than what a sync has already brought
  // does not replace it.
  upsert_agent_job(team.collaboration.feed.agent_jobs, server::api::read_agent_job_answer(answer));
  team.collaboration.last_sync_started.reset();
}

}  // namespace tallyport::gui
