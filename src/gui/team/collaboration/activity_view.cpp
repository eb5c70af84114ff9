/*
 * Turns the audit rows held in the collaboration feed into boxed entries, drawn again each frame.
 * activity_view walks the rows in reverse and hands each to activity_entry, which takes its
 * wording from activity_text; that tries the sentence table first and falls back to the words of
 * the code itself. Text from the rows passes through chat_display_text before it is drawn. The
 * feed is only read here; the one request to change state is the section switch made by the
 * button.
 */
#include "gui/team/collaboration/activity_view.h"

#include <fmt/format.h>
#include <imgui.h>

#include <optional>
#include <utility>

#include "base/json/writer.h"
#include "gui/team/chat/chat_message_list.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "server/api/audit_action.h"

namespace tallyport::gui {
namespace {

using server::api::ActivityEvent;
using server::api::AuditAction;

// The sentence of an action, none for those shown as their words.
std::optional<std::string_view> activity_sentence(AuditAction action) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // an action added without a choice here. The cases that break have no sentence, and the caller
  // then shows the code's words.
  switch (action) {
    case AuditAction::chat_message:
      return "sent a message";
    case AuditAction::workflow_create:
      return "created a workflow";
    case AuditAction::workflow_prepare:
      return "imported a snapshot";
    case AuditAction::review_decide:
    case AuditAction::workflow_decide:
      return "recorded review decisions";
    case AuditAction::review_renew:
    case AuditAction::workflow_renew:
      return "renewed indicator validity";
    case AuditAction::review_verify:
    case AuditAction::workflow_verify:
      return "independently verified decisions";
    case AuditAction::release_publish:
    case AuditAction::workflow_publish:
      return "published an approved release";
    case AuditAction::publication_request:
      return "submitted a release for approval";
    case AuditAction::publication_approve:
      return "approved a publication request";
    case AuditAction::publication_reject:
      return "rejected a publication request";
    case AuditAction::publication_outdated:
      return "marked an approval request outdated after a change";
    case AuditAction::user_bootstrap:
    case AuditAction::user_create:
    case AuditAction::user_revoke:
    case AuditAction::user_change_role:
    case AuditAction::user_rotate_token:
    case AuditAction::workflow_configure:
    case AuditAction::workflow_update:
    case AuditAction::investigation_save:
    case AuditAction::investigation_submit:
    case AuditAction::enrichment_request:
    case AuditAction::enrichment_complete:
    case AuditAction::chat_edit:
    case AuditAction::agent_create:
    case AuditAction::agent_update:
    case AuditAction::agent_request:
    case AuditAction::agent_complete:
    case AuditAction::agent_fail:
    case AuditAction::agent_cancel:
    case AuditAction::agent_retry:
      break;
  }
  return std::nullopt;
}

void activity_entry(const ActivityEvent& entry, const Fonts& fonts, float scale) {
  GroupBox box("activity_entry", scale);
  WrapRow row;
  const std::string actor = chat_display_text(entry.actor_name);
  const std::string action = chat_display_text(activity_text(entry.action));
  const std::string when = chat_display_text(format_utc_time(entry.created_at));
  // CalcTextSize measures in the current font, so the strong font has to be pushed before the
  // width is taken, not just before the label is drawn.
  ImGui::PushFont(fonts.strong);
  row.next(ImGui::CalcTextSize(actor.c_str()).x);
  plain_label(actor);
  ImGui::PopFont();
  row.next(ImGui::CalcTextSize(action.c_str()).x);
  plain_label(action);
  row.next(ImGui::CalcTextSize(when.c_str()).x);
  coloured_label(when, colour::kSecondary);

  if (!entry.workflow_id.empty()) {
    coloured_label(chat_display_text(fmt::format("Workflow: {}", entry.workflow_id)),
                   colour::kSecondary);
  }
  for (const std::string& text : entry.detail_texts) {
    if (!text.empty()) plain_label(chat_display_text(text));
  }
  // CollapsingHeader returns true only while the section is open, so closed entries skip the cost
  // of printing their JSON.
  if (ImGui::CollapsingHeader("Recorded details")) {
    ImGui::PushFont(fonts.mono);
    plain_label(chat_display_text(base::json::to_pretty(entry.details)));
    ImGui::PopFont();
  }
}

}  // namespace

std::string activity_text(std::string_view action) {
  // Two kinds of code reach the fallback below: text that names no AuditAction, and known actions
  // without a sentence. There "a.b_c" would read "a b c".
  if (const auto known = model::from_text<AuditAction>(action)) {
    if (const auto sentence = activity_sentence(*known)) return std::string(*sentence);
  }
  std::string words(action);
  for (char& c : words) {
    if (c == '.' || c == '_') c = ' ';
  }
  return words;
}

void activity_view(TeamState& state, const Fonts& fonts, float scale) {
  ImGui::PushFont(fonts.heading);
  plain_label("Team activity");
  ImGui::PopFont();
  // A wrap position of 0 wraps at the right edge of the window's content. Without the matching pop
  // the setting would carry over to the entries below.
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Live server-recorded actions show who changed each workflow. Your current review stays in "
      "place until you choose to reload it.");
  ImGui::PopTextWrapPos();
  const std::vector<ActivityEvent>& activity = state.collaboration.feed.activity;
  if (activity.empty()) plain_label("No activity loaded yet.");
  // The last row of the feed is drawn first, so newest first holds as long as the feed is kept
  // oldest first.
  for (auto entry = activity.rbegin(); entry != activity.rend(); ++entry) {
    // Keyed by the audit row, so an open details section stays with its entry.
    ImGui::PushID(std::to_string(entry->id).c_str());
    activity_entry(*entry, fonts, scale);
    ImGui::PopID();
  }
  if (ImGui::Button("Open full audit history")) {
    open_team_section(state, TeamSection::audit_history);
  }
}

}  // namespace tallyport::gui
