#include "gui/team/chat/chat_view.h"

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "base/utf8.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/focus/keys.h"
#include "gui/team/agents/agent_job_list.h"
#include "gui/team/agents/agent_jobs_view.h"
#include "gui/team/agents/agent_state.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/collaboration/presence_bar.h"
#include "gui/team/graph/graph_details.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

using server::api::ChatMessage;

constexpr ImU32 kSeparator = colour::rgb(58, 60, 66);
constexpr float kFollowSlack = 3.0f;

const std::vector<ChatMessage>& shown_list(const LiveFeed& feed) {
  if (feed.history_page) return feed.history_page->messages;
  if (feed.message_snapshot) return feed.message_snapshot->messages;
  return feed.messages;
}

std::int64_t last_positive_id(const std::vector<ChatMessage>& list) {
  return list.empty() ? 0 : std::max<std::int64_t>(list.back().id, 0);
}

struct HeaderOutputs {
  bool mark_read = false;
};

void chat_history_menu(TeamState& team, bool idle, const std::string& room_key) {
  LiveFeed& feed = team.collaboration.feed;
  ImGui::BeginDisabled(!idle || !older_history_cursor(feed));
  if (ImGui::Button("Load earlier messages")) {
    request_chat_history(team, room_key);
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
  if (ImGui::Button("Return to latest")) {
    return_to_latest(feed);
    ImGui::CloseCurrentPopup();
  }
  ImGui::Separator();
  plain_label(fmt::format("{} messages in this view", shown_list(feed).size()));
  if (feed.history_page) plain_label("Viewing an earlier page. New messages continue arriving.");
}

void room_notifications_menu(TeamState& team, const Fonts& fonts, bool idle, std::int64_t unread,
                             HeaderOutputs& out) {
  bold_text(fonts, "Notifications for this room");
  ImGui::BeginDisabled(!idle || unread <= 0);
  if (ImGui::Button("Mark room read")) {
    out.mark_read = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndDisabled();
  ImGui::Separator();
  const std::vector<server::api::ChatNotification>& notes = team.collaboration.feed.notifications;
  if (notes.empty()) {
    plain_label("No notifications for this room.");
    return;
  }
  ImGui::BeginChild("##notification_list",
                    ImVec2(360.0f, std::min(220.0f, 70.0f * static_cast<float>(notes.size()))));
  const std::size_t shown = std::min<std::size_t>(notes.size(), 30);
  for (std::size_t i = 0; i < shown; ++i) {
    ImGui::PushID(static_cast<int>(i));
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(start.x + 6.0f, start.y + 6.0f));
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width - 12.0f);
    notification_row(notes[i], fonts);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + 6.0f;
    ImGui::GetWindowDrawList()->AddRect(start, ImVec2(start.x + width, bottom),
                                        ImGui::GetColorU32(ImGuiCol_Border),
                                        ImGui::GetStyle().FrameRounding);
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(width, bottom - start.y));
    ImGui::PopID();
  }
  ImGui::EndChild();
}

void chat_room_header(TeamState& team, const Fonts& fonts, float width, bool idle,
                      HeaderOutputs& out) {
  CollaborationState& live = team.collaboration;
  if (width >= 480.0f) {
    ImGui::AlignTextToFramePadding();
    bold_text(fonts, "Chat");
    ImGui::SameLine();
  }
  chat_room_picker(team, idle, std::clamp(width * 0.4f, 100.0f, 240.0f));
  std::optional<std::string> scope;
  if (!live.team_room_selected && !team.workflow.id.empty()) {
    scope = team.workflow.id;
  }
  switch_chat_room(team, scope);
  LiveFeed& feed = live.feed;

  const std::int64_t unread = open_room_unread(team);
  ImGui::SameLine();
  const std::string notifications = notifications_button_text(unread);
  if (ImGui::Button(notifications.c_str())) ImGui::OpenPopup("chat_notifications_menu");
  if (ImGui::BeginPopup("chat_notifications_menu")) {
    room_notifications_menu(team, fonts, idle, unread, out);
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button("History")) ImGui::OpenPopup("chat_history_menu");
  if (ImGui::BeginPopup("chat_history_menu")) {
    chat_history_menu(team, idle, scope.value_or(std::string()));
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  std::int64_t newest_shown = 0;
  if (feed.history_page) {
    newest_shown = std::max<std::int64_t>(feed.history_page->newest_at_request, 0);
  } else if (feed.message_snapshot) {
    newest_shown = last_positive_id(feed.message_snapshot->messages);
  } else {
    newest_shown = last_positive_id(feed.messages);
  }
  const char* jump = newest_shown < last_positive_id(feed.messages) ? "New messages ↓" : "Latest ↓";
  const bool jump_enabled = feed.history_page || feed.message_snapshot || !feed.follow_latest;
  ImGui::BeginDisabled(!jump_enabled);
  if (ImGui::Button(jump)) return_to_latest(feed);
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::SetTooltip("%s", "Jump to the newest messages and resume following the conversation.");
  }
}

struct EditOutputs {
  std::optional<std::tuple<std::int64_t, std::int64_t, std::string>> submit;
  bool close = false;
  ImGuiID text_field = 0;
};

void message_edit_window(MessageEdit& edit, bool idle, EditOutputs& out) {
  plain_label("Only the original author can edit a message. Changes are audited.");
  if (edit.changed_meanwhile) {
    ImGui::PushTextWrapPos(0.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, colour::kWarning);
    ImGui::TextUnformatted(
        "This message was edited in another session. Cancel and reopen it to avoid overwriting "
        "the newer version.");
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
  }
  // Its id known before it is drawn: a window's first frame lays it out unfinished.
  out.text_field = ImGui::GetID("##edit_text");
  text_area(
      "##edit_text", edit.text,
      ImVec2(-1.0f, ImGui::GetTextLineHeight() * 4.0f + ImGui::GetStyle().FramePadding.y * 2));
  caret_to_end_once(edit.caret_to_end);
  if (base::utf8_count_scalars(edit.text) > kChatBodyLimit) {
    std::size_t pos = 0;
    for (std::size_t i = 0; i < kChatBodyLimit; ++i) base::utf8_next(edit.text, pos);
    edit.text.resize(pos);
  }
  const std::string trimmed(base::trim(edit.text));
  ImGui::BeginDisabled(!idle || edit.changed_meanwhile || trimmed.empty());
  if (ImGui::Button("Save changes")) {
    out.submit = std::tuple{edit.message_id, edit.edit_version.value_or(0), trimmed};
  }
  ImGui::EndDisabled();
  // Refused for the newer version, not while a request runs: the focus goes on from it.
  if (KeyboardFocus* keyboard = KeyboardFocus::current();
      keyboard != nullptr && edit.changed_meanwhile) {
    keyboard->hand_on_from(ImGui::GetItemID());
  }
  ImGui::SameLine();
  if (ImGui::Button("Cancel")) out.close = true;
}

std::string window_id(std::string_view title, std::string_view salt, const std::string& key) {
  return fmt::format("{}###{}{}", title, salt, key);
}

std::string picker_window_id(const std::string& room_key) {
  return window_id("Mention a teammate", "mention_picker_window", room_key);
}

// Escape while the keyboard is in the window being drawn, which holds no typed text: it
// closes, as a pop-up would.
bool escape_in_window() {
  return ImGui::IsWindowFocused(ImGuiFocusedFlags_RootAndChildWindows) &&
         ImGui::IsKeyPressed(keys::kEscape, false);
}

// The keyboard is in the mention picker (its search field).
bool picker_focused(const std::string& room_key) {
  const ImGuiWindow* focused = GImGui->NavWindow;
  const ImGuiWindow* picker = ImGui::FindWindowByName(picker_window_id(room_key).c_str());
  return picker != nullptr && focused != nullptr && focused->RootWindow == picker;
}

}  // namespace

std::string notifications_button_text(std::int64_t unread) {
  return unread >= 1 ? fmt::format("Notifications ({})", unread) : std::string("Notifications");
}

std::int64_t open_room_unread(const TeamState& team) {
  const std::optional<std::string>& scope = team.collaboration.feed.scope_workflow_id;
  const std::string key = scope ? "workflow:" + *scope : std::string("team");
  for (const server::api::ChatRoom& room : team.collaboration.feed.rooms) {
    if (room.room_key == key) return room.unread.value_or(0);
  }
  return 0;
}

std::string chat_context_line(const TeamState& team, const ChatDraft& draft,
                              const std::vector<server::api::TeamAgent>& agents,
                              const std::optional<std::string>& reply_preview,
                              std::size_t active_jobs, std::size_t failed_jobs) {
  std::vector<std::string> parts;
  if (draft.agent_id) {
    for (const server::api::TeamAgent& agent : agents) {
      if (agent.id != *draft.agent_id) continue;
      if (agent_form_kind(agent.kind) == AgentFormKind::managed) {
        parts.push_back(fmt::format("AI via {} · {}", agent.endpoint, agent.model));
      } else {
        parts.emplace_back("AI via the assigned external worker");
      }
      parts.emplace_back("Sends this question, reply thread and attached evidence");
      break;
    }
  }
  if (draft.reply_to) {
    parts.push_back(reply_preview ? "Reply · " + shorten_label(*reply_preview, 36)
                                  : fmt::format("Reply to #{}", *draft.reply_to));
  }
  if (draft.attached_indicator_id) parts.emplace_back("IOC attached");
  if (!draft.mention_ids.empty())
    parts.push_back(fmt::format("{} mentions", draft.mention_ids.size()));
  const std::vector<std::string> typing =
      collect_typing_names(team.collaboration.feed.presence, identity_user(team).id);
  if (!typing.empty()) {
    std::string joined;
    for (const std::string& name : typing) joined += (joined.empty() ? "" : ", ") + name;
    parts.push_back(fmt::format("{} typing…", shorten_label(joined, 32)));
  }
  if (active_jobs != 0 || failed_jobs != 0) {
    parts.push_back(fmt::format("Agents: {} active, {} failed", active_jobs, failed_jobs));
  }
  if (parts.empty()) return "Type @ to mention someone · ordinary chat stays on your team server";
  std::string line;
  for (const std::string& part : parts) line += (line.empty() ? "" : " · ") + part;
  return line;
}

namespace {

// The room's messages in their scrolled area, from `top` to `bottom`: the list sticks to its
// end while it follows the newest messages, and a member who scrolls away keeps what they read.
// Answers what the cards asked for.
ChatCardOutputs chat_messages_area(TeamState& team, ChatViewCache& cache, const Fonts& fonts,
                                   bool idle, const std::string& room_key, float left, float width,
                                   float top, float bottom) {
  LiveFeed& feed = team.collaboration.feed;
  ChatCardOutputs cards;
  const bool scroll_request = std::exchange(feed.scroll_to_latest, false);
  float distance = 0.0f;
  ImGui::SetCursorScreenPos(ImVec2(left, top));
  if (ImGui::BeginChild("chat_history_viewport", ImVec2(width, bottom - top), false)) {
    if (scroll_request && feed.history_page) ImGui::SetScrollY(0.0f);
    const std::vector<ChatMessage>& shown = shown_list(feed);
    if (shown.empty()) {
      coloured_label("No messages loaded in this room yet.", colour::kSecondary);
      cache.cards_drawn = 0;
    } else {
      const ChatCardContext context{fonts,    idle,          identity_user(team).id,
                                    shown,    feed.messages, feed.agent_jobs,
                                    room_key, cards};
      cache.cards_drawn = chat_message_list(context, cache.heights);
    }
    // Measured before any scroll asked for here, which only moves the list next frame.
    distance = ImGui::GetScrollMaxY() - ImGui::GetScrollY();
    // The list sticks to its end while it follows the newest messages and the member has not
    // scrolled away this frame.
    if (!shown.empty() && !feed.history_page &&
        (scroll_request || (feed.follow_latest && distance <= kFollowSlack))) {
      ImGui::SetScrollHereY(1.0f);
    }
  }
  ImGui::EndChild();
  if (cards.edit) {
    if (const auto kept = feed.kept_edits.find(cards.edit->message_id);
        kept != feed.kept_edits.end()) {
      // The kept text goes on from the version it was begun on: a newer one shown on the card
      // means another session edited the message meanwhile.
      const MessageEdit& was = kept->second;
      cards.edit->changed_meanwhile =
          was.changed_meanwhile || cards.edit->edit_version != was.edit_version;
      cards.edit->text = was.text;
      cards.edit->edit_version = was.edit_version;
    }
    feed.message_edit = std::move(cards.edit);
    // Its text takes the keyboard as the window opens, and what is typed meanwhile.
    if (KeyboardFocus* keyboard = KeyboardFocus::current(); keyboard != nullptr) {
      keyboard->hold_typing();
    }
  }
  if (distance <= kFollowSlack) {
    feed.follow_latest = !feed.history_page;
    if (!feed.history_page && feed.message_snapshot) return_to_latest(feed);
  } else {
    feed.follow_latest = false;
    if (!feed.history_page && !feed.message_snapshot) {
      feed.message_snapshot = MessageSnapshot{feed.messages, feed.messages_has_older};
    }
  }
  return cards;
}

// "Name: text" of the message the draft replies to (the one a card's Reply just chose, else the
// draft's own), when it is among the messages held.
std::optional<std::string> chat_reply_preview(const LiveFeed& feed, const ChatDraft& draft,
                                              const ChatCardOutputs& cards) {
  std::optional<std::int64_t> preview_id =
      cards.reply ? std::optional(cards.reply->id) : std::nullopt;
  if (!preview_id) preview_id = draft.reply_to;
  if (!preview_id) return std::nullopt;
  for (const std::vector<ChatMessage>* list :
       std::initializer_list<const std::vector<ChatMessage>*>{&shown_list(feed), &feed.messages}) {
    auto found =
        std::ranges::find_if(*list, [&](const ChatMessage& m) { return m.id == *preview_id; });
    if (found != list->end()) return fmt::format("{}: {}", found->actor_name, found->body);
  }
  return std::nullopt;
}

// The keys the composer takes before its editor sees them.
struct ChatComposerKeys {
  bool enter_armed = false;  // a plain Enter in the editor, which sends
  bool into_picker = false;  // Down in the editor with the picker open
};

ChatComposerKeys chat_composer_keys(const CollaborationState& live, const ChatDraft& draft) {
  ChatComposerKeys keys;
  // Enter-to-send: the editor that had focus last frame never sees a plain Enter.
  ImGuiIO& io = ImGui::GetIO();
  const int enter = io.KeyMap[ImGuiKey_Enter];
  if (live.draft_editor_id != 0 && ImGui::GetActiveID() == live.draft_editor_id && enter >= 0 &&
      ImGui::IsKeyPressed(enter, false) && !io.KeyShift && !io.KeyCtrl && !io.KeyAlt &&
      !io.KeySuper) {
    io.KeysDownDuration[enter] = -1.0f;
    keys.enter_armed = true;
  }
  // With the picker open, Down in the editor goes to the picker's first match instead.
  const int down = io.KeyMap[ImGuiKey_DownArrow];
  if (draft.picker_open && live.draft_editor_id != 0 &&
      ImGui::GetActiveID() == live.draft_editor_id && down >= 0 && ImGui::IsKeyPressed(down) &&
      !io.KeyShift && !io.KeyCtrl && !io.KeyAlt && !io.KeySuper) {
    io.KeysDownDuration[down] = FLT_MIN;  // held, as the editor reads it, not pressed
    keys.into_picker = true;
  }
  return keys;
}

// The editor takes the keyboard in the next frame, its cursor at `cursor` characters when
// given; a keyboard focus drawn on another control goes with it.
void chat_give_editor_keyboard(ChatViewCache& cache, const CollaborationState& live,
                               std::optional<std::size_t> cursor) {
  cache.editor.focus = true;
  if (cursor) cache.editor.place_cursor = *cursor;
  KeyboardFocus* keyboard = KeyboardFocus::current();
  if (keyboard != nullptr && keyboard->focused() != 0 &&
      keyboard->focused() != live.draft_editor_id) {
    keyboard->focus_control(live.draft_editor_id);
  }
}

// Back from the picker, the cursor after the @-query it was opened for.
void chat_back_to_editor(ChatViewCache& cache, const CollaborationState& live,
                         const ChatDraft& draft) {
  const std::size_t end = draft.mention_range ? draft.mention_range->second : draft.body.size();
  chat_give_editor_keyboard(
      cache, live,
      base::utf8_count_scalars(
          std::string_view(draft.body).substr(0, std::min(end, draft.body.size()))));
}

// The draft's editor between `top` and `bottom`: typing an @-query opens the picker, and
// Escape closes it, leaving the draft as it is and the keyboard in the editor (the editor never
// sees the key while it is being typed in; from the picker, it is given back).
void chat_draft_editor(ComposerContext& composer, ChatViewCache& cache, CollaborationState& live,
                       ChatDraft& draft, const std::string& room_key, float left, float width,
                       float top, float bottom) {
  ImGui::SetCursorScreenPos(ImVec2(left, top));
  const DraftEditorResult edited =
      draft_editor(composer, cache.editor, ImVec2(width, bottom - top));
  if (edited.changed) {
    live.last_keystroke = Clock::now();
    if (edited.has_cursor && !edited.has_selection) {
      if (auto query = mention_query_at_cursor(draft.body, edited.cursor_chars)) {
        draft.picker_open = true;
        draft.picker_query = query->query;
        draft.mention_range = std::pair{query->start, query->end};
      } else if (draft.mention_range) {
        draft.picker_open = false;
        draft.mention_range.reset();
      }
    }
  }
  live.draft_editor_id = edited.id;
  if (draft.picker_open && ImGui::IsKeyPressed(keys::kEscape, false)) {
    const bool from_picker = picker_focused(room_key);
    if (from_picker || ImGui::GetActiveID() == edited.id) {
      if (from_picker) chat_back_to_editor(cache, live, draft);
      draft.picker_open = false;
      draft.mention_range.reset();
    }
  }
}

// The mention picker's window above the composer (its top at `composer_top`), entered from the
// editor by Down and left by Up from its first match; a picked name goes into the draft.
void chat_mention_picker(TeamState& team, ComposerContext& composer, ChatViewCache& cache,
                         ChatDraft& draft, const std::string& room_key, ChatComposerKeys keys,
                         float left, float top, float width, float composer_top,
                         ComposerOutputs& outputs) {
  CollaborationState& live = team.collaboration;
  if (draft.picker_open) {
    const std::string title = picker_window_id(room_key);
    ImGui::SetNextWindowPos(ImVec2(left + 8.0f, std::max(composer_top - 250.0f, top + 4.0f)),
                            ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(std::clamp(width - 32.0f, 220.0f, 420.0f), 0.0f),
                             ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, kMentionPickerHeight));
    bool open = true;
    // The editor keeps the keyboard while the picker opens: typing on filters it.
    if (ImGui::Begin(title.c_str(), &open,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoCollapse |
                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                         ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoScrollbar |
                         ImGuiWindowFlags_NoScrollWithMouse)) {
      show_mention_picker(composer, keys.into_picker, outputs);
    }
    ImGui::End();
    if (!open) {
      draft.picker_open = false;
      draft.mention_range.reset();
    }
    // Back to the editor by Up from the first match (Down went into the matches).
    const ImGuiIO& io = ImGui::GetIO();
    if (KeyboardFocus* keyboard = KeyboardFocus::current();
        keyboard != nullptr && outputs.first_candidate != 0 && !keys.into_picker &&
        keyboard->focused() == outputs.first_candidate && ImGui::IsKeyPressed(keys::kUp) &&
        !io.KeyCtrl && !io.KeyAlt && !io.KeySuper) {
      chat_back_to_editor(cache, live, draft);
    }
  }
  if (outputs.picked) {
    auto inserted = insert_mention(draft, *outputs.picked);
    if (auto* cursor = std::get_if<std::size_t>(&inserted)) {
      chat_give_editor_keyboard(cache, live, *cursor);
      live.last_keystroke = Clock::now();
    } else {
      team.status_text = std::get<std::string>(inserted);
    }
  }
}

// A window of its own while `open` holds, closed by its × or by Escape in it.
template <typename Draw>
void chat_side_window(const std::string& title, float width, bool& open, Draw draw) {
  ImGui::SetNextWindowSize(ImVec2(width, 0.0f), ImGuiCond_Appearing);
  ImGui::SetNextWindowSizeConstraints(ImVec2(0.0f, 0.0f), ImVec2(FLT_MAX, 320.0f));
  bool still_open = true;
  if (ImGui::Begin(title.c_str(), &still_open, ImGuiWindowFlags_NoSavedSettings)) draw();
  if (escape_in_window()) still_open = false;
  ImGui::End();
  open = still_open;
}

// What the composer's buttons asked of the members and agents lists.
void chat_roster_requests(TeamState& team, const ComposerOutputs& outputs) {
  if (outputs.refresh_teammates && team.idle()) {
    team.agents.agents_reload_pending = true;
    request_members(team);
  }
  if (outputs.manage_agents && team.idle()) {
    team.current_section = TeamSection::ai_agents;
    team.collaboration.last_sync_started.reset();
    team.agents.agents_reload_pending = false;
    request_agents(team);
  }
}

// The window that edits one's own message of this room, and its save.
void chat_edit_window(TeamState& team, const std::string& room_key, bool idle) {
  LiveFeed& feed = team.collaboration.feed;
  if (feed.message_edit && feed.message_edit->room_key != room_key) feed.message_edit.reset();
  if (!feed.message_edit) return;
  MessageEdit& edit = *feed.message_edit;
  const std::string title =
      window_id("Edit your message", "edit_chat_message", std::to_string(edit.message_id));
  // The width the member gave it, and the height of its content every frame, so that the
  // changed-meanwhile line that may appear above the editor leaves Save and Cancel in view.
  const ImGuiWindow* shown = ImGui::FindWindowByName(title.c_str());
  ImGui::SetNextWindowSize(ImVec2(shown != nullptr ? shown->Size.x : 440.0f, 0.0f),
                           ImGuiCond_Always);
  bool open = true;
  EditOutputs edit_out;
  if (ImGui::Begin(title.c_str(), &open,
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings)) {
    message_edit_window(edit, idle, edit_out);
    // Opened to be typed into, by a key or a click: its text takes the keyboard, the focus
    // drawn on it.
    if (KeyboardFocus* keyboard = KeyboardFocus::current();
        keyboard != nullptr && !std::exchange(edit.keyboard_given, true)) {
      keyboard->focus_control(edit_out.text_field);
    }
  }
  // Escape, like the ×, closes it and keeps what was typed for the next time it opens;
  // Cancel lets it go.
  if (escape_in_window()) open = false;
  ImGui::End();
  if (edit_out.close) {
    feed.kept_edits.erase(edit.message_id);
    feed.message_edit.reset();
  } else if (!open) {
    feed.kept_edits.insert_or_assign(edit.message_id, edit);
    feed.message_edit.reset();
  } else if (edit_out.submit && team.idle()) {
    const auto& [id, version, text] = *edit_out.submit;
    request_message_edit(team, id, version, text);
  }
}

}  // namespace

void chat_view(TeamState& team, ChatViewCache& cache, const Fonts& fonts, ImVec2 min, ImVec2 max,
               bool idle) {
  CollaborationState& live = team.collaboration;
  const float L = min.x;
  const float T = min.y;
  const float R = max.x;
  const float B = max.y;
  const float W = std::max(0.0f, R - L);
  const float H = std::max(0.0f, B - T);

  // The header, and the read mark it asks for.
  const float header_h = std::min(H, 28.0f);
  HeaderOutputs header;
  ImGui::SetCursorScreenPos(ImVec2(L, T));
  chat_room_header(team, fonts, W, idle, header);
  LiveFeed& feed = live.feed;
  const std::string room_key = open_room_key(team);
  if (header.mark_read && team.idle()) request_mark_read(team, room_key);

  // The messages, above the composer.
  const float composer_h = std::min(std::max(H - header_h, 0.0f) * 0.55f, 158.0f);
  const float area_top = T + header_h + 6.0f;
  const float area_bottom = std::max(area_top, B - composer_h - 6.0f);
  const ChatCardOutputs cards =
      chat_messages_area(team, cache, fonts, idle, room_key, L, W, area_top, area_bottom);

  // The composer: the agent target, the context line, the editor and the bottom row.
  const std::vector<server::api::TeamAgent>& agents = team.agents.agent_list;
  const std::vector<MentionCandidate> candidates = mention_candidates(team.members.users(), agents);
  ChatDraft& draft = room_draft(team, room_key);
  if (cards.reply) {
    start_reply(draft, *cards.reply);
    live.composer_wants_keyboard = true;
  }
  const std::optional<std::string> reply_preview = chat_reply_preview(feed, draft, cards);
  const bool composer_idle = idle && team.idle();
  const auto [active_jobs, failed_jobs] = agent_job_counts(feed.agent_jobs);
  const float K = B - composer_h;
  ImGui::GetWindowDrawList()->AddLine(ImVec2(L, K), ImVec2(R, K), kSeparator, 1.0f);
  ComposerContext composer{team,   draft, room_key, fonts,       composer_idle, candidates,
                           agents, true,  true,     active_jobs, failed_jobs};
  ComposerOutputs outputs;
  ImGui::SetCursorScreenPos(ImVec2(L, K + 4.0f));
  agent_target_picker(composer, W);
  ImGui::SetCursorScreenPos(ImVec2(L, K + 30.0f));
  {
    const std::string line = chat_display_text(
        chat_context_line(team, draft, agents, reply_preview, active_jobs, failed_jobs));
    fonts.want(line);
    ellipsis_label(line, W, colour::kSecondary);
  }
  const ChatComposerKeys keys = chat_composer_keys(live, draft);
  const float editor_top = K + 53.0f;
  chat_draft_editor(composer, cache, live, draft, room_key, L, W, editor_top,
                    std::max(B - 29.0f, editor_top));
  // Given a reply or an attachment, the editor goes on from the end of the draft it holds.
  if (std::exchange(live.composer_wants_keyboard, false)) {
    chat_give_editor_keyboard(cache, live, base::utf8_count_scalars(draft.body));
  }
  composer.agent_ok = draft_agent_ok(draft, agents);
  composer.mentions_ok = draft_mentions_ok(draft, candidates);
  ImGui::SetCursorScreenPos(ImVec2(L, B - 24.0f));
  composer_bottom_row(composer, outputs);
  chat_mention_picker(team, composer, cache, draft, room_key, keys, L, T, W, K, outputs);

  if (live.context_window_open) {
    chat_side_window(window_id("Message context", "chat_context_window", room_key), 440.0f,
                     live.context_window_open, [&] {
                       composer.agent_ok = draft_agent_ok(draft, agents);
                       composer.mentions_ok = draft_mentions_ok(draft, candidates);
                       message_context_window(composer);
                     });
  }

  // Send, by the button or by Enter in the editor.
  bool asked = outputs.send;
  if (!asked && keys.enter_armed) {
    asked = ImGui::IsWindowFocused(ImGuiFocusedFlags_AnyWindow) &&
            ImGui::GetActiveID() == live.draft_editor_id;
  }
  if (asked && team.idle()) {
    send_chat_draft(team, draft, room_key, composer_idle, draft_agent_ok(draft, agents),
                    draft_mentions_ok(draft, candidates));
    // The next words go on into the editor, whether Enter or the button sent.
    if (!team.idle()) chat_give_editor_keyboard(cache, live, std::nullopt);
  }

  if (live.agent_requests_open) {
    chat_side_window(window_id("Agent requests", "chat_jobs_window", room_key), 540.0f,
                     live.agent_requests_open, [&] { agent_requests_window(team, fonts, idle); });
  }
  chat_roster_requests(team, outputs);
  chat_edit_window(team, room_key, idle);
  if (cards.indicator) {
    open_indicator_in_review(team, cards.indicator->first, cards.indicator->second);
  }

  // The whole rectangle is the chat's.
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(W, H));
}

}  // namespace tallyport::gui
