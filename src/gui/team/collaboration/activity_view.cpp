#include "gui/team/collaboration/activity_view.h"

#include <fmt/format.h>
#include <imgui.h>

#include <utility>

#include "base/json/writer.h"
#include "gui/team/chat/chat_message_list.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

using server::api::ActivityEvent;

constexpr std::pair<std::string_view, std::string_view> kSentences[] = {
    {"chat.message", "sent a message"},
    {"workflow.create", "created a workflow"},
    {"workflow.prepare", "imported a snapshot"},
    // The server records a review's changes under these names; the "workflow." ones name the
    // same actions.
    {"review.decide", "recorded review decisions"},
    {"review.renew", "renewed indicator validity"},
    {"review.verify", "independently verified decisions"},
    {"workflow.decide", "recorded review decisions"},
    {"workflow.renew", "renewed indicator validity"},
    {"workflow.verify", "independently verified decisions"},
    {"workflow.publish", "published an approved release"},
    {"release.publish", "published an approved release"},
    {"publication.request", "submitted a release for approval"},
    {"publication.approve", "approved a publication request"},
    {"publication.reject", "rejected a publication request"},
    {"publication.outdated", "marked an approval request outdated after a change"},
};

void activity_entry(const ActivityEvent& entry, const Fonts& fonts, float scale) {
  GroupBox box("activity_entry", scale);
  WrapRow row;
  const std::string actor = chat_display_text(entry.actor_name);
  const std::string action = chat_display_text(activity_text(entry.action));
  const std::string when = chat_display_text(format_utc_time(entry.created_at));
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
  if (ImGui::CollapsingHeader("Recorded details")) {
    ImGui::PushFont(fonts.mono);
    plain_label(chat_display_text(base::json::to_pretty(entry.details)));
    ImGui::PopFont();
  }
}

}  // namespace

std::string activity_text(std::string_view action) {
  for (const auto& [code, sentence] : kSentences) {
    if (code == action) return std::string(sentence);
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
  ImGui::PushTextWrapPos(0.0f);
  plain_label(
      "Live server-recorded actions show who changed each workflow. Your current review stays in "
      "place until you choose to reload it.");
  ImGui::PopTextWrapPos();
  const std::vector<ActivityEvent>& activity = state.collaboration.feed.activity;
  if (activity.empty()) plain_label("No activity loaded yet.");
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
