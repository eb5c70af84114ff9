/*
 * Draws the live status, a teammates button with its popup and any sync error, all from the
 * LiveFeed held in the team state. presence_bar() wraps presence_strip() in its own id scope; the
 * strip filters the entries with presence_teammates() and turns them into text with the row and
 * hover helpers. Nothing here changes TeamState.
 */
#include "gui/team/presence_bar.h"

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

using base::json::Value;

constexpr ImU32 kLiveBlue = colour::rgb(126, 166, 216);
constexpr ImU32 kAmber = colour::rgb(216, 177, 111);

bool is_typing(const Value& entry) {
  const Value* typing = json_member(entry, "typing");
  return typing != nullptr && typing->is_bool() && typing->as_bool();
}

void presence_rows(const std::vector<const Value*>& teammates) {
  for (const Value* entry : teammates) {
    const std::string text = chat_display_text(presence_row_text(*entry));
    plain_label(text);
    if (ImGui::IsItemHovered()) {
      // The text goes in as an argument to "%s", since a percent sign in a name would otherwise be
      // read as a format.
      ImGui::SetTooltip("%s", chat_display_text(presence_hover_text(*entry)).c_str());
    }
  }
}

void presence_strip(const TeamState& state) {
  const LiveFeed& feed = state.collaboration.feed;
  const std::vector<const Value*> teammates =
      presence_teammates(feed.presence, identity_user(state).id);
  ImGui::AlignTextToFramePadding();
  coloured_label(live_status_label(feed), live_link_up(feed) ? kLiveBlue : kAmber);
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip("Team presence, activity and messages refresh about every two seconds.");
  }
  ImGui::SameLine();
  // ImGui takes the id from the part after ###, so the button stays the same widget when its label
  // goes from "Teammates (2)" to "Teammates (3)".
  const std::string label = teammates_button_label(teammates.size()) + "###presence_teammates";
  if (ImGui::Button(label.c_str())) ImGui::OpenPopup("##presence_teammates_menu");
  if (ImGui::BeginPopup("##presence_teammates_menu")) {
    if (teammates.empty()) plain_label("No other teammates in this view.");
    const float rows = static_cast<float>(teammates.size()) * ImGui::GetTextLineHeightWithSpacing();
    // With 20 px lines, 3 rows give 64 px, while 10 rows give 204 and are capped at 200, beyond
    // which the child scrolls. The extra 4 px also keep the height above 0, which ImGui would take
    // as all the space left.
    ImGui::BeginChild("##presence_rows", ImVec2(280.0f, std::min(200.0f, rows + 4.0f)));
    presence_rows(teammates);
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

// The result points into `presence`, so it is valid while that array is unchanged. Entries are
// merged when user, workflow and focused IOC all agree, the first one staying: a user present
// twice in one workflow gives one row on the same IOC, two rows on different ones.
std::vector<const Value*> presence_teammates(const Value::Array& presence, std::string_view own) {
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> seen;
  std::vector<const Value*> shown;
  for (const Value& entry : presence) {
    const std::string_view user = json_str_field(entry, "user_id");
    if (user == own) continue;
    if (seen.emplace(user, json_str_field(entry, "workflow_id"),
                     json_str_field(entry, "selected_ioc"))
            .second) {
      shown.push_back(&entry);
    }
  }
  return shown;
}

// Typing outranks the view, so someone writing in chat shows as "typing"; an unknown or missing
// view falls back to "online".
std::string_view presence_activity(const Value& entry) {
  if (is_typing(entry)) return "typing";
  const std::string_view view = json_str_field(entry, "view");
  if (view == "chat") return "in chat";
  if (view == "graph") return "exploring graph";
  if (view == "review") return "reviewing";
  return "online";
}

std::string presence_row_text(const Value& entry) {
  return fmt::format("{} · {}", json_str_field(entry, "name"), presence_activity(entry));
}

std::string presence_hover_text(const Value& entry) {
  std::string text = presence_row_text(entry) + "\n" + role_label(json_str_field(entry, "role"));
  const std::string_view focused = json_str_field(entry, "selected_ioc");
  if (!focused.empty()) text += fmt::format("\nFocused IOC: {}", focused);
  return text;
}

std::vector<std::string> collect_typing_names(const Value::Array& presence, std::string_view own) {
  std::vector<std::string> names;
  for (const Value& entry : presence) {
    if (is_typing(entry) && json_str_field(entry, "user_id") != own) {
      names.emplace_back(json_str_field(entry, "name"));
    }
  }
  return names;
}

// One past success is not enough: an error text turns the label back to connecting until it is
// cleared.
bool live_link_up(const LiveFeed& feed) {
  return feed.last_sync_succeeded.has_value() && feed.live_error.empty();
}

std::string_view live_status_label(const LiveFeed& feed) {
  return live_link_up(feed) ? "● Live · 2s" : "○ Connecting";
}

std::string teammates_button_label(std::size_t count) {
  return fmt::format("Teammates ({})", count);
}

void presence_bar(const TeamState& state) {
  ImGui::PushID("presence_bar");
  presence_strip(state);
  ImGui::PopID();
}

}  // namespace tallyport::gui
