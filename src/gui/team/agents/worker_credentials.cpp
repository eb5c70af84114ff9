/*
 * Carries a worker token from the server's answer to the administrator. apply_worker_token_reset
 * puts it into `worker_credential_notice`, and worker_token_notice draws that notice and reports
 * the button pressed. save_worker_credential and copy_worker_token then act on the same notice,
 * and return at once when there is none. Plain copies of the token made for the file are
 * overwritten as soon as they have served.
 */
#include "gui/team/agents/worker_credentials.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <string.h>

#include "base/fs.h"
#include "base/json/writer.h"
#include "gui/team/chat/chat_message_list.h"
#include "gui/team/team_dispatch.h"
#include "gui/widgets.h"

namespace tallyport::gui {

using base::json::Value;

void apply_worker_token_reset(TeamState& team, const Value& answer) {
  server::api::WorkerTokenReset reset = server::api::read_worker_token_reset(answer);
  // An answer without a token changes nothing: a notice already on screen and the status text stay
  // as they are.
  if (!reset.token) return;
  // Replaces an earlier notice, token included. The server address is stored now, because the
  // session may have ended by the time the file is saved.
  team.agents.worker_credential_notice =
      WorkerCredentialNotice{std::move(reset.agent_id), std::move(reset.agent_name),
                             SecretText(std::move(*reset.token)), team.session.server_url};
  team.status_text =
      "External worker token reset. Save the replacement credential; its previous token no longer "
      "works.";
}

// The returned text contains the token in the clear, so the caller has to overwrite it after use,
// as save_worker_credential does.
std::string worker_credential_document(const WorkerCredentialNotice& notice) {
  Value::Object user{{"id", notice.agent_id},
                     {"kind", "external_agent"},
                     {"name", notice.agent_name},
                     {"role", "viewer"}};
  Value::Object fields{{"origin", notice.origin}, {"schema_version", 1}, {"user", std::move(user)}};
  // Added on its own and not in the braces above, to get hold of the stored string for wiping it
  // later.
  std::string& token = fields.emplace("token", notice.token.text()).first->second.as_string();
  // The map's nodes move into the document whole, so `token` still names its copy there.
  const Value document(std::move(fields));
  std::string text = base::json::to_pretty(document);
  // The token's copy inside the value goes with it; wipe it first.
  explicit_bzero(token.data(), token.size());
  return text;
}

std::optional<std::string> worker_token_reset_prompt(AgentsState& agents, bool can_manage_agents) {
  std::optional<std::string> confirmed;
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Reset this external worker's token? Its previous credential will stop working. Save the "
      "replacement and configure the worker again.");
  ImGui::PopTextWrapPos();
  // Copied first, because Confirm clears the pending id in the same step that returns it.
  const std::string id = agents.pending_worker_reset.value_or("");
  // A second reset would replace the notice and with it a token not yet saved, so Confirm waits
  // until the notice is dismissed. Cancel stays usable.
  ImGui::BeginDisabled(!(can_manage_agents && !agents.worker_credential_notice));
  if (ImGui::Button("Confirm worker token reset")) {
    confirmed = id;
    agents.pending_worker_reset.reset();
  }
  ImGui::EndDisabled();
  // Must be read before Cancel is drawn, as GetItemID names the last item; EndDisabled adds none.
  const ImGuiID confirm = ImGui::GetItemID();
  ImGui::SameLine();
  const bool cancel = ImGui::Button("Cancel reset");
  if (confirm_step_cancelled({confirm, ImGui::GetItemID()}, cancel, agents.worker_reset_opener)) {
    agents.pending_worker_reset.reset();
  }
  return confirmed;
}

WorkerNoticeOutputs worker_token_notice(const WorkerCredentialNotice& notice, const Fonts& fonts) {
  WorkerNoticeOutputs out;
  bold_text(fonts, chat_display_text(fmt::format("Worker credential for {}", notice.agent_name)));
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Save this token for your external agent now. It cannot sign into this workbench; it can "
      "claim and answer only jobs assigned to this agent.");
  ImGui::PopTextWrapPos();
  WrapRow row;
  // Passes the button's full width, text and padding on both sides, to the row before drawing it.
  auto button = [&](const char* label) {
    row.next(ImGui::CalcTextSize(label).x + ImGui::GetStyle().FramePadding.x * 2.0f);
    return ImGui::Button(label);
  };
  if (button("Save worker credential")) out.save = true;
  if (button("Copy worker token")) out.copy = true;
  if (button("Done — credential saved")) out.dismissed = true;
  return out;
}

void save_worker_credential(TeamState& team, FileDialogs& dialogs) {
  if (!team.agents.worker_credential_notice) return;
  // Refers into the optional, so the notice must not be reset before this function returns.
  const WorkerCredentialNotice& notice = *team.agents.worker_credential_notice;
  auto chosen = dialogs.save_new_file(fmt::format("tallyport-agent-{}.json", notice.agent_id),
                                      FileFilter{"Tallyport agent credential", "json"});
  // Two outcomes are told apart: a failed dialog puts its error in the status text, while an empty
  // choice below ends quietly.
  if (!chosen) {
    team.status_text = chosen.error().message();
    return;
  }
  if (!*chosen) return;
  std::string document = worker_credential_document(notice);
  auto written = base::write_new_file(**chosen, document, base::NewFile{"the worker credential"});
  // Runs before the result is looked at, so the text is overwritten after a failed write as well.
  explicit_bzero(document.data(), document.size());
  team.status_text = written
                         ? fmt::format("Worker credential saved to {}", base::path_text(**chosen))
                         : written.error().message();
}

// The status text changes only after the token has been handed over; without a notice or a
// clipboard function it stays as it was.
void copy_worker_token(TeamState& team,
                       const std::function<void(const std::string&)>& set_clipboard) {
  if (!team.agents.worker_credential_notice || !set_clipboard) return;
  set_clipboard(team.agents.worker_credential_notice->token.text());
  team.status_text = "Worker token copied. Keep it with the external worker.";
}

}  // namespace tallyport::gui
