/*
 * Derives the presence line from the live feed and draws it with ImGui. `presence_bar` draws the
 * link state, a button that opens the list of teammates, and the last live error when there is
 * one. The text helpers depend only on their arguments and build on one another: the activity goes
 * into the row text, and the row text into the hover text. The drawing code uses the borrowed
 * entries of `presence_teammates` within the same call and does not store them.
 */
#include "gui/team/collaboration/presence_bar.h"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "gui/team/chat/chat_message_list.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

using server::api::PresenceEntry;

constexpr ImU32 kLiveBlue = colour::rgb(126, 166, 216);
constexpr ImU32 kAmber = colour::rgb(216, 177, 111);

void presence_rows(const std::vector<const PresenceEntry*>& teammates) {
  for (const PresenceEntry* entry : teammates) {
    const std::string text = chat_display_text(presence_row_text(*entry));
    plain_label(text);
    if (ImGui::IsItemHovered()) {
      // The text goes in as an argument of "%s", because a percent sign in a name would otherwise
      // be read as a format directive.
      ImGui::SetTooltip("%s", chat_display_text(presence_hover_text(*entry)).c_str());
    }
  }
}

void presence_strip(const TeamState& state) {
  const LiveFeed& feed = state.collaboration.feed;
  const std::vector<const PresenceEntry*> teammates =
      presence_teammates(feed.presence, identity_user(state).id);
  ImGui::AlignTextToFramePadding();
  coloured_label(live_status_label(feed), live_link_up(feed) ? kLiveBlue : kAmber);
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Team presence, activity and messages refresh about every two seconds.");
  }
  ImGui::SameLine();
  // ImGui derives the id only from the part starting at `###`, so the button stays the same widget
  // when the count in its label changes.
  const std::string label = teammates_button_label(teammates.size()) + "###presence_teammates";
  if (ImGui::Button(label.c_str())) ImGui::OpenPopup("##presence_teammates_menu");
  if (ImGui::BeginPopup("##presence_teammates_menu")) {
    if (teammates.empty()) plain_label("No other teammates in this view.");
    // The height grows with the rows up to 200, beyond which the child scrolls. The extra 4 also
    // keeps it above zero for an empty list, since ImGui takes a height of 0 as all the space
    // left.
    const float rows = static_cast<float>(teammates.size()) * ImGui::GetTextLineHeightWithSpacing();
    ImGui::BeginChild("##presence_rows", ImVec2(280.0f, std::min(200.0f, rows + 4.0f)));
    presence_rows(teammates);
    // `EndChild` is owed whatever `BeginChild` returned, whereas `EndPopup` belongs only to a
    // popup that is open.
    ImGui::EndChild();
    ImGui::EndPopup();
  }
  if (!feed.live_error.empty()) {
    ImGui::SameLine();
    const std::string error = chat_display_text(feed.live_error);
    ImGui::AlignTextToFramePadding();
    coloured_label(error, kAmber);
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s", (error + "\nYour draft and selection are preserved.").c_str());
    }
  }
}

}  // namespace

std::vector<const PresenceEntry*> presence_teammates(const std::vector<PresenceEntry>& presence,
                                                     std::string_view own) {
  // The keys are views into `presence`, like the returned pointers, so the list must not change
  // while either is in use.
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> seen;
  std::vector<const PresenceEntry*> shown;
  for (const PresenceEntry& entry : presence) {
    if (entry.user_id == own) continue;
    // One user with two workflows gives two rows, so the number on the button counts entries, not
    // people.
    if (seen.emplace(entry.user_id, entry.workflow_id, entry.selected_ioc).second) {
      shown.push_back(&entry);
    }
  }
  return shown;
}

std::string_view presence_activity(const PresenceEntry& entry) {
  // Typing takes precedence over the view: a member typing in the chat reads "typing", not "in
  // chat".
  if (entry.typing) return "typing";
  const auto view = entry.presence_view();
  if (!view) return "online";
  switch (*view) {
    case server::api::PresenceView::chat:
      return "in chat";
    case server::api::PresenceView::graph:
      return "exploring graph";
    case server::api::PresenceView::review:
      return "reviewing";
    case server::api::PresenceView::overview:
      return "online";
  }
  // Reached only by a value outside the cases above. Leaving out `default` lets the compiler warn
  // when a new view is not handled.
  return "online";
}

std::string presence_row_text(const PresenceEntry& entry) {
  return fmt::format("{} · {}", entry.name, presence_activity(entry));
}

std::string presence_hover_text(const PresenceEntry& entry) {
  std::string text = presence_row_text(entry) + "\n" + role_label(entry.role);
  if (!entry.selected_ioc.empty()) text += fmt::format("\nFocused IOC: {}", entry.selected_ioc);
  return text;
}

std::vector<std::string> collect_typing_names(const std::vector<PresenceEntry>& presence,
                                              std::string_view own) {
  std::vector<std::string> names;
  for (const PresenceEntry& entry : presence) {
    if (entry.typing && entry.user_id != own) names.push_back(entry.name);
  }
  return names;
}

bool live_link_up(const LiveFeed& feed) {
  // Both conditions are needed: before the first success there may be no error yet, and after a
  // later failure the earlier success may still be recorded.
  return feed.last_sync_succeeded.has_value() && feed.live_error.empty();
}

std::string_view live_status_label(const LiveFeed& feed) {
  return live_link_up(feed) ? "● Live · 2s" : "○ Connecting";
}

std::string teammates_button_label(std::size_t count) {
  return fmt::format("Teammates ({})", count);
}

void presence_bar(const TeamState& state) {
  // The pushed id keeps the widgets inside apart from others with the same label in the window,
  // and it needs the matching `PopID`.
  ImGui::PushID("presence_bar");
  presence_strip(state);
  ImGui::PopID();
}

}  // namespace tallyport::gui
