/*
 * Draws the AI agents section and takes in the agent list it shows. apply_agents_response fills
 * `team.agents`, and agents_view draws the toolbar, the token notice, the rows, the reset prompt
 * and the settings form from that shared state. A row does not act on a click: it notes it in
 * `RowRequests`, and agents_view carries it out after the loop over the list has ended. Wishes for
 * the clipboard or the file chooser leave in `AgentsViewInput`, which apply_agents_view turns into
 * effects after drawing.
 */
#include "gui/team/agents/agents_view.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/focus/keyboard_focus.h"
#include "gui/team/agents/agent_form.h"
#include "gui/team/agents/worker_credentials.h"
#include "gui/team/chat/chat_message_list.h"
#include "gui/team/collaboration/chat_draft.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using server::api::TeamAgent;

constexpr std::size_t kAgentListLimit = 5000;
constexpr ImU32 kBadge = colour::rgb(126, 166, 216);

// What the rows asked for in one frame; a later click replaces an earlier one of its kind.
struct RowRequests {
  std::optional<std::string> edit;
  // A whole form and not a flag, because the switch is saved through save_agent, which takes a
  // form.
  std::optional<AgentForm> toggle;
  std::optional<std::string> reset;
  ImGuiID reset_from = 0;  // the "Reset worker token" pressed
};

// Text width plus the frame padding on both sides: a label 80 wide with a padding of 4 gives 88.
// Rows pass this to WrapRow::next before the button is drawn.
float button_width(const char* label) {
  return ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f;
}

void agent_row_header(const TeamAgent& agent, const Fonts& fonts, bool row_actions_enabled,
                      RowRequests& requests) {
  const bool available = agent.available();
  WrapRow row;
  const std::string name = chat_display_text(agent.name);
  ImGui::PushFont(fonts.strong);
  // Measured while the strong font is pushed, since the name is drawn in it and another font would
  // give another width.
  row.next(ImGui::CalcTextSize(name.c_str()).x);
  ImGui::AlignTextToFramePadding();
  plain_label(name);
  ImGui::PopFont();
  auto label = [&](const char* text, ImU32 colour) {
    row.next(ImGui::CalcTextSize(text).x);
    coloured_label(text, colour);
  };
  label("AI agent", kBadge);
  label(available ? "Enabled" : "Disabled", colour::kText);
  label(agent_form_kind(agent.kind) == AgentFormKind::external ? "External worker"
                                                               : "Managed provider",
        colour::kText);
  // A revoked agent keeps its row, but its Edit and toggle buttons stay greyed out whatever the
  // user's rights are.
  ImGui::BeginDisabled(!(row_actions_enabled && !agent.revoked));
  row.next(button_width("Edit"));
  if (ImGui::Button("Edit")) requests.edit = agent.id;
  const char* toggle = available ? "Disable" : "Enable";
  row.next(button_width(toggle));
  if (ImGui::Button(toggle)) {
    // The form starts from the agent's record and only `enabled` is overwritten, with the opposite
    // of what the row shows: an available agent gives false, any other gives true.
    AgentForm form = AgentRecord::from_record(agent);
    form.enabled = !available;
    requests.toggle = std::move(form);
  }
  ImGui::EndDisabled();
}

void agent_rows(const TeamAgent& agent, const Fonts& fonts, bool is_admin, bool row_actions_enabled,
                RowRequests& requests) {
  agent_row_header(agent, fonts, row_actions_enabled, requests);
  if (!agent.description.empty()) plain_label(chat_display_text(agent.description));
  if (agent_form_kind(agent.kind) == AgentFormKind::managed) {
    coloured_label(chat_display_text(fmt::format("{} · {}", agent.endpoint, agent.model)),
                   colour::kSecondary);
  } else if (is_admin) {
    // The same condition as for Edit and the toggle, so an open form or an undismissed token
    // notice blocks a reset as well.
    ImGui::BeginDisabled(!(row_actions_enabled && !agent.revoked));
    if (ImGui::Button("Reset worker token")) {
      requests.reset = agent.id;
      // Read inside the click's branch, while the button is still the last item drawn. The id ends
      // up in `worker_reset_opener`, so that cancelling the prompt can put the focus back here.
      requests.reset_from = ImGui::GetItemID();
    }
    ImGui::EndDisabled();
    // Without this flag ImGui reports no hover on a disabled item, and the explanation would
    // vanish just when the button is greyed out.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
      ImGui::SetTooltip(
          "Replace the worker credential while preserving this agent's identity "
          "and history.");
    }
  }
}

// Builds both addresses from the signed-in session's server URL. The two buttons only fill
// `input.copy_text`; the clipboard is written later, by apply_agents_view.
void api_access_help(const TeamState& team, const Fonts& fonts, AgentsViewInput& input) {
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Use a personal access token for the team API, or an external agent's dedicated token for "
      "its assigned jobs.");
  ImGui::PushFont(fonts.mono);
  plain_label("API: " + team.session.server_url + "/api");
  plain_label("Authorization: Bearer <your access token>");
  ImGui::PopFont();
  plain_label(
      "Authenticated GET /api describes available routes. GET /api/openapi.json "
      "returns the API specification. The source package includes docs/API.md with examples.");
  ImGui::PopTextWrapPos();
  WrapRow row;
  row.next(button_width("Copy API endpoint"));
  if (ImGui::Button("Copy API endpoint")) input.copy_text = team.session.server_url + "/api";
  row.next(button_width("Copy specification endpoint"));
  if (ImGui::Button("Copy specification endpoint")) {
    input.copy_text = team.session.server_url + "/api/openapi.json";
  }
}

}  // namespace

// The list is replaced even while a form is open; the form is a separate object and keeps what was
// typed.
void apply_agents_response(TeamState& team, const Value& answer) {
  AgentsState& agents = team.agents;
  agents.agent_list = server::api::read_agent_list(answer, kAgentListLimit);
  sort_records_by_name(agents.agent_list);
  // Leaves before the pending edit is taken, so an edit that waits behind an open form is still
  // there for a later list.
  if (agents.agent_form) return;
  // Taken out before the search, so the wish lasts for one list only. If the agent is no longer in
  // it, no form opens, and a later list does not bring the edit back by surprise.
  const std::optional<std::string> pending = std::exchange(agents.pending_agent_edit, std::nullopt);
  if (!pending) return;
  for (const TeamAgent& record : agents.agent_list) {
    if (record.id == *pending) {
      agents.agent_form = AgentRecord::from_record(record);
      return;
    }
  }
}

void worker_credential_box(TeamState& team, const Fonts& fonts, float scale,
                           AgentsViewInput& input) {
  AgentsState& agents = team.agents;
  if (!agents.worker_credential_notice) return;
  WorkerNoticeOutputs notice;
  {
    // The inner scope ends the frame before the outcome is handled, so the notice is dropped only
    // after its box is complete.
    GroupBox box("worker_credential_notice", scale);
    notice = worker_token_notice(*agents.worker_credential_notice, fonts);
  }
  input.save_credential = notice.save;
  input.copy_token = notice.copy;
  if (notice.dismissed) {
    // The token goes with the notice, in this frame.
    agents.worker_credential_notice.reset();
    // Save and copy both work on the notice, which is gone by now, so neither may be passed on.
    input.save_credential = input.copy_token = false;
  }
}

// The order of drawing matters: each part reads what the parts above it have just changed.
// Dismissing the notice enables the rows in the same frame, and a reset asked for in a row shows
// its prompt below at once. "Add an agent" stands above the notice, so it follows one frame later.
AgentsViewInput agents_view(TeamState& team, const Fonts& fonts, float scale, bool is_admin,
                            bool can_manage_agents, bool idle) {
  AgentsViewInput input;
  AgentsState& agents = team.agents;
  ImGui::PushFont(fonts.heading);
  plain_label("AI agents");
  ImGui::PopFont();
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Give an agent a name and ask it questions in Chat. Its answers are attributed suggestions; "
      "people still review, verify, and publish.");
  ImGui::PopTextWrapPos();

  // Toolbar.
  {
    WrapRow row;
    ImGui::BeginDisabled(!idle);
    row.next(button_width("Refresh agents"));
    if (ImGui::Button("Refresh agents")) {
      // `idle` is the caller's value for this frame, while this asks again at the click. If a
      // request has started in between, the reload is noted for the next idle frame and is not
      // lost.
      if (team.idle()) {
        agents.agents_reload_pending = false;
        request_agents(team);
      } else {
        agents.agents_reload_pending = true;
      }
    }
    ImGui::EndDisabled();
    // One form at a time, and none while a worker token is waiting to be saved or dismissed.
    ImGui::BeginDisabled(
        !(can_manage_agents && !agents.agent_form && !agents.worker_credential_notice));
    row.next(button_width("Add an agent"));
    if (ImGui::Button("Add an agent")) agents.agent_form = default_agent_instructions();
    ImGui::EndDisabled();
    ImGui::BeginDisabled(!idle);
    row.next(button_width("Open chat"));
    // The click is kept and acted on below, once the disabled scope has been closed.
    const bool open_chat = ImGui::Button("Open chat");
    ImGui::EndDisabled();
    if (open_chat) open_team_section(team, TeamSection::messages);
  }

  worker_credential_box(team, fonts, scale, input);

  // Worked out after the notice box, which may just have dropped the notice.
  const bool row_actions_enabled =
      can_manage_agents && !agents.agent_form && !agents.worker_credential_notice;
  RowRequests requests;
  const std::vector<TeamAgent>& list = agents.agent_list;
  // The agents are one stop of Tab, a list the keys move through; what follows them is a stop
  // of its own, after the list.
  {
    TabGroup rows_stop("##agent_rows", list.size());
    for (const TeamAgent& agent : list) {
      // `list` refers to the vector itself, so the distance from its first element is the row
      // number: the third agent gives 2.
      rows_stop.row(static_cast<std::size_t>(&agent - list.data()));
      // The rows repeat the same button labels; the agent's id keeps their ImGui ids apart.
      ImGui::PushID(agent.id.c_str());
      GroupBox frame("agent_row_frame", scale);
      agent_rows(agent, fonts, is_admin, row_actions_enabled, requests);
      ImGui::PopID();
    }
  }
  // A click on reset sends nothing yet. It only names the agent that the prompt below asks about,
  // replacing one that was already waiting.
  if (requests.reset) {
    agents.pending_worker_reset = requests.reset;
    agents.worker_reset_opener = requests.reset_from;
  }
  if (list.empty()) {
    plain_label(is_admin ? "Add the first named agent, then choose it in Chat."
                         : "No agents are configured. Ask an administrator to add one.");
  }

  std::optional<std::string> confirmed;
  if (agents.pending_worker_reset) {
    GroupBox box("worker_token_reset_prompt", scale);
    confirmed = worker_token_reset_prompt(agents, can_manage_agents);
  }
  // The requests run here, outside the loop, so that nothing they do to the agent list can disturb
  // the walk over it.
  if (requests.edit) edit_agent(team, *requests.edit);
  if (requests.toggle) save_agent(team, std::move(*requests.toggle));
  if (confirmed) {
    team_request(team, ResetWorkerToken{*confirmed});
  }

  if (agents.agent_form) {
    ImGui::Separator();
    ImGui::PushFont(fonts.heading);
    plain_label(agents.agent_form->id ? "Agent settings" : "Add an AI teammate");
    ImGui::PopFont();
    ImGui::PushID("agent_settings_form");
    const AgentFormOutputs form =
        agent_settings_form(agents, *agents.agent_form, can_manage_agents, scale);
    ImGui::PopID();
    // Cancel also drops an edit still waiting for a list; otherwise the next answer would open a
    // form again.
    if (form.cancel) {
      close_agent_form(agents);
      agents.pending_agent_edit.reset();
    } else if (form.save) {
      // Moved, because the typed key in the form cannot be copied. `agent_form` is emptied before
      // the save starts, so save_agent runs with no form open.
      AgentForm taken = std::move(*agents.agent_form);
      agents.agent_form.reset();
      save_agent(team, std::move(taken));
    }
  }

  ImGui::Separator();
  if (ImGui::CollapsingHeader("API access & integrations")) api_access_help(team, fonts, input);
  return input;
}

// Works on the state as it is after drawing. copy_worker_token checks for an empty `set_clipboard`
// itself, whereas `copy_text` needs the check here, since calling an empty std::function throws.
void apply_agents_view(TeamState& team, const AgentsViewInput& input,
                       const AgentsViewEffects& effects) {
  if (input.save_credential) save_worker_credential(team, effects.dialogs);
  if (input.copy_token) copy_worker_token(team, effects.set_clipboard);
  if (input.copy_text && effects.set_clipboard) effects.set_clipboard(*input.copy_text);
}

}  // namespace tallyport::gui
