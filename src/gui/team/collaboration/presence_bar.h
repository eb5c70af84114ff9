#pragma once

// The presence bar: whether the live link works, who else looks at the team workbench and what
// each of them is doing, derived every frame from the presence list of the last sync. It keeps
// no state and sends nothing. The chat's typing line takes its names from here too.

#include <string>
#include <vector>

#include "gui/team/team_state.h"
#include "server/api/live_answers.h"

namespace tallyport::gui {

// The entries shown: other members only, one per (user, workflow, focused indicator), the first
// of each in list order. Borrowed from `presence`.
std::vector<const server::api::PresenceEntry*> presence_teammates(
    const std::vector<server::api::PresenceEntry>& presence, std::string_view own_user_id);

// "typing", "in chat", "exploring graph", "reviewing" or "online".
std::string_view presence_activity(const server::api::PresenceEntry& entry);
// "{name} · {activity}", and its hover text with the role and any focused indicator.
std::string presence_row_text(const server::api::PresenceEntry& entry);
std::string presence_hover_text(const server::api::PresenceEntry& entry);

// The names of the other members typing, in list order, not deduplicated.
std::vector<std::string> collect_typing_names(
    const std::vector<server::api::PresenceEntry>& presence, std::string_view own_user_id);

// The live indicator: a sync answer was applied and no live update failed since.
bool live_link_up(const LiveFeed& feed);
// "● Live · 2s" or "○ Connecting".
std::string_view live_status_label(const LiveFeed& feed);
// "Teammates ({})".
std::string teammates_button_label(std::size_t count);

// Draws the bar in one row. Called once a frame while an identity is loaded.
void presence_bar(const TeamState& state);

}  // namespace tallyport::gui
