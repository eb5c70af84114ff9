#pragma once

// The team chat, drawn by the Team tab's Messages section under the presence bar: the room
// header with notifications, history and the jump to the newest messages; the message list;
// the composer; and the mention picker, message context, agent requests and edit windows. One
// frame fills the rectangle it is given, in a fixed order, and starts at most one team request
// per click through the one-at-a-time team request.

#include <imgui.h>

#include <string>
#include <vector>

#include "gui/fonts.h"
#include "gui/team/chat/chat_composer.h"
#include "gui/team/chat/chat_message_list.h"
#include "gui/team/team_state.h"

namespace tallyport::gui {

// What the chat keeps between frames besides the collaboration state: measured card heights
// and the draft editor's memory. Both are caches of drawing; dropping them loses nothing.
struct ChatViewCache {
  ChatCardHeights heights;
  DraftEditorState editor;
  // Cards drawn in the last frame, for the benches.
  std::size_t cards_drawn = 0;
};

// One frame of the chat in the screen rectangle `min`..`max` of the current window.
void chat_view(TeamState& team, ChatViewCache& cache, const Fonts& fonts, ImVec2 min, ImVec2 max,
               bool idle);

// The composer's one-line summary of what the next message carries.
std::string chat_context_line(const TeamState& team, const ChatDraft& draft,
                              const std::vector<server::api::TeamAgent>& agents,
                              const std::optional<std::string>& reply_preview,
                              std::size_t active_jobs, std::size_t failed_jobs);

// The header's button: "Notifications", or "Notifications (3)" with unread messages.
std::string notifications_button_text(std::int64_t unread);
// The unread count of the open room in the rooms list.
std::int64_t open_room_unread(const TeamState& team);

}  // namespace tallyport::gui
