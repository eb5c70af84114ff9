/*
 * Draws the parts of the chat composer: the room and recipient pickers, the draft editor, the row
 * under it, the mention picker and the context window. They share the `ChatDraft` in
 * `ComposerContext` and change it in place, while clicks the caller must act on leave in
 * `ComposerOutputs`. The editor needs the most care, because ImGui keeps its own copy of the text
 * while it is being edited; draft_editor and editor_callback bring the two together through an
 * `EditorLink` that lives for one call. Cursor positions are scalars outside the editor and bytes
 * inside it.
 */
#include "gui/team/chat/chat_composer.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

#include "base/text.h"
#include "base/utf8.h"
#include "gui/focus/long_list.h"
#include "gui/team/agents/agent_state.h"
#include "gui/team/chat/chat_message_list.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_state.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

// Limits the work and the length of the picker; a longer query is the way to a teammate beyond the
// first 30 matches.
constexpr std::size_t kPickerMatches = 30;

// The result points into `agents` and holds only while that vector is unchanged; null means the id
// is not listed.
const server::api::TeamAgent* find_agent(const std::vector<server::api::TeamAgent>& agents,
                                         const std::string& id) {
  for (const server::api::TeamAgent& agent : agents) {
    if (agent.id == id) return &agent;
  }
  return nullptr;
}

// Falls back to the id, so a mention whose teammate has left the candidates can still be shown and
// removed.
std::string candidate_label(const std::vector<MentionCandidate>& candidates,
                            const std::string& id) {
  for (const MentionCandidate& c : candidates) {
    if (c.id == id) return c.label;
  }
  return id;
}

// Looks through the open history page, then the snapshot, then the live messages, and returns the
// first hit. Null means that the message is in none of them, not that it does not exist. The
// pointer holds only while the feed is unchanged.
const server::api::ChatMessage* loaded_message(const TeamState& team, std::int64_t id) {
  const LiveFeed& feed = team.collaboration.feed;
  for (const std::vector<server::api::ChatMessage>* list :
       {feed.history_page ? &feed.history_page->messages : nullptr,
        feed.message_snapshot ? &feed.message_snapshot->messages : nullptr, &feed.messages}) {
    if (list == nullptr) continue;
    for (const server::api::ChatMessage& message : *list) {
      if (message.id == id) return &message;
    }
  }
  return nullptr;
}

// Turns a count of scalars into a byte position by stepping over one scalar at a time. In "aéb", 2
// gives 3, as "é" takes two bytes. A count past the end gives the size of the text.
std::size_t byte_offset(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < chars && pos < text.size(); ++i) base::utf8_next(text, pos);
  return pos;
}

// Keeps the draft text and the editor's own copy of it in step, holds both to the message's
// length, and reports its cursor.
struct EditorLink {
  std::string* text = nullptr;
  // Set when the draft was changed outside the editor. The callback clears it after use, so the
  // text is replaced once.
  const std::string* replace_with = nullptr;
  std::optional<std::size_t> place_cursor;  // bytes
  // Stays -1 unless the callback has run, which is how draft_editor knows whether the editor was
  // active in this frame.
  int cursor = -1;
  bool selection = false;
};

// Serves two events. A resize only fits the string to the new length; the other event edits in a
// fixed order: replace the text, cut it to the limit, place the cursor, report it. The cursor
// comes after the cut because it is clamped to the length that remains.
int editor_callback(ImGuiInputTextCallbackData* data) {
  auto* link = static_cast<EditorLink*>(data->UserData);
  if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    link->text->resize(static_cast<std::size_t>(data->BufTextLen));
    // Resizing may have moved the string's storage, and ImGui goes on writing through `Buf`, so it
    // must be given the new address.
    data->Buf = link->text->data();
    return 0;
  }
  if (link->replace_with != nullptr) {
    // Copied before the editor's buffer is touched, so the insertion reads from storage of its
    // own.
    const std::string wanted = *link->replace_with;
    link->replace_with = nullptr;
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, wanted.c_str(), wanted.c_str() + wanted.size());
  }
  // What goes past the message's length (a long paste) is cut in the editor itself, so that
  // the box shows exactly what Send would send.
  const std::string_view buffer(data->Buf, static_cast<std::size_t>(data->BufTextLen));
  // The limit counts scalars, while DeleteChars works in bytes: "é" is one towards the limit but
  // two in the buffer. Hence the conversion of the cut position.
  if (base::utf8_count_scalars(buffer) > kChatBodyLimit) {
    const int keep = static_cast<int>(byte_offset(buffer, kChatBodyLimit));
    data->DeleteChars(keep, data->BufTextLen - keep);
  }
  if (link->place_cursor) {
    const int at = static_cast<int>(
        std::min<std::size_t>(*link->place_cursor, static_cast<std::size_t>(data->BufTextLen)));
    // Start and end of the selection move along with the cursor; otherwise an old selection would
    // stay and the next key would overwrite it.
    data->CursorPos = at;
    data->SelectionStart = at;
    data->SelectionEnd = at;
    link->place_cursor.reset();
  }
  link->cursor = data->CursorPos;
  link->selection = data->SelectionStart != data->SelectionEnd;
  return 0;
}

}  // namespace

// The choice of room is a single flag, `team_room_selected`, and this picker does no more than set
// it.
void chat_room_picker(TeamState& team, bool enabled, float width) {
  CollaborationState& live = team.collaboration;
  std::string shown = "Team room";
  if (!live.team_room_selected) {
    shown = "Workflow · " + shorten_label(team.workflow.detail.name, 22);
  }
  shown = chat_display_text(shown);
  ImGui::BeginDisabled(!enabled);
  ImGui::SetNextItemWidth(width);
  if (begin_combo("##chat_room_picker", shown.c_str())) {
    if (ImGui::Selectable("Team room", live.team_room_selected)) live.team_room_selected = true;
    // Without a selected workflow there is no second room to change to.
    ImGui::BeginDisabled(team.workflow.id.empty());
    if (ImGui::Selectable("Selected workflow room", !live.team_room_selected)) {
      live.team_room_selected = false;
    }
    ImGui::EndDisabled();
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
}

void agent_target_picker(const ComposerContext& context, float width) {
  ChatDraft& draft = context.draft;
  ImGui::AlignTextToFramePadding();
  plain_label("To");
  ImGui::SameLine();
  std::string shown = "Everyone in this room";
  if (draft.agent_id) {
    // A chosen agent that has left the list is shown as unavailable and stays in the draft; it is
    // not quietly turned into a message to everyone.
    const server::api::TeamAgent* agent = find_agent(context.agents, *draft.agent_id);
    shown = agent != nullptr ? "Ask " + shorten_label(agent->name, 28)
                             : std::string("Unavailable agent");
  }
  shown = chat_display_text(shown);
  ImGui::PushID("chat_agent_target");
  // The room is part of the id, so the picker of one room does not share its ImGui state with that
  // of another.
  ImGui::PushID(context.room_key.c_str());
  ImGui::BeginDisabled(!context.enabled);
  // Leaves 35 for the "To" label and keeps the box between 120 and 320: a width of 200 gives 165,
  // 100 gives 120 and 400 gives 320.
  ImGui::SetNextItemWidth(std::clamp(width - 35.0f, 120.0f, 320.0f));
  if (begin_combo("##target", shown.c_str())) {
    if (ImGui::Selectable("Everyone · no agent request", !draft.agent_id)) draft.agent_id.reset();
    for (const server::api::TeamAgent& agent : context.agents) {
      // Disabled agents are not offered, though one chosen earlier still shows its name in the
      // closed box.
      if (!agent.available()) continue;
      const std::string label = chat_display_text("Ask " + agent.name);
      ImGui::PushID(agent.id.c_str());
      if (ImGui::Selectable(label.c_str(), draft.agent_id == agent.id)) draft.agent_id = agent.id;
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  ImGui::PopID();
  ImGui::PopID();
}

// Draws the editor over `draft.body` and reports changes and the cursor. `state` carries over from
// frame to frame what the last one showed and what is still to be done: a focus request and a
// cursor position.
DraftEditorResult draft_editor(const ComposerContext& context, DraftEditorState& state,
                               ImVec2 size) {
  ChatDraft& draft = context.draft;
  DraftEditorResult result;
  ImGui::PushID("chat_draft_scroll");
  ImGui::PushID(context.room_key.c_str());
  // Open to typing while a request runs, a send included: the keys typed meanwhile stay in the
  // draft, and the keyboard stays in the editor.
  EditorLink link;
  link.text = &draft.body;
  // `shown_text` is the body as the last frame left it, so a difference means that something else,
  // such as "Clear draft", has changed it. An active editor would write its older copy back over
  // that change, so the callback is told to replace it.
  if (draft.body != state.shown_text) link.replace_with = &draft.body;
  // Converted against the new body, since that is the text the cursor is to stand in once the
  // callback has put it there.
  if (state.place_cursor) link.place_cursor = byte_offset(draft.body, *state.place_cursor);
  if (state.focus) {
    // Applies to the next widget, so no other widget may come between this and the editor.
    ImGui::SetKeyboardFocusHere();
    state.focus = false;
  }
  ImGui::PushID("chat_body");
  ImGui::PushID(context.room_key.c_str());
  // Taken under the same id stack as the editor below and with the same label, so that both get
  // the same id.
  const ImGuiID id = ImGui::GetID("##body");
  // The buffer size is the capacity plus one for the terminating zero that std::string keeps room
  // for. Text that needs more goes through the resize event. CallbackAlways makes the callback run
  // in each frame while the editor is active, even when no key is pressed.
  result.changed = ImGui::InputTextEx(
      "##body", "Write a message… Type @ for people or agents.", draft.body.data(),
      static_cast<int>(draft.body.capacity() + 1), size,
      ImGuiInputTextFlags{ImGuiInputTextFlags_Multiline} | ImGuiInputTextFlags_CallbackResize |
          ImGuiInputTextFlags_CallbackAlways,
      editor_callback, &link);
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PopID();
  ImGui::PopID();
  // A draft set from elsewhere is held to the message's length too.
  if (base::utf8_count_scalars(draft.body) > kChatBodyLimit) {
    draft.body.resize(byte_offset(draft.body, kChatBodyLimit));
    result.changed = true;
  }
  // Given up only after the callback has run. If the editor was not active yet, the wish waits for
  // a later frame.
  if (link.cursor >= 0) state.place_cursor.reset();
  // Stored after the cut above; otherwise the next frame would take the cut for an outside change.
  state.shown_text = draft.body;
  result.id = id;
  if (link.cursor >= 0) {
    result.has_cursor = true;
    result.has_selection = link.selection;
    // Back from bytes to scalars: in "é@" a cursor at byte 3 is reported as 2. The clamp covers a
    // body shortened after the callback.
    result.cursor_chars = base::utf8_count_scalars(
        std::string_view(draft.body)
            .substr(0, std::min(draft.body.size(), static_cast<std::size_t>(link.cursor))));
  }
  return result;
}

// Entries of the More menu that concern the draft change it at once; refresh, manage and send are
// only flagged in `out`. The context window and the agent requests can be opened even while the
// composer is disabled.
void composer_bottom_row(const ComposerContext& context, ComposerOutputs& out) {
  TeamState& team = context.team;
  ChatDraft& draft = context.draft;
  ImGui::AlignTextToFramePadding();
  if (ImGui::Button("More")) ImGui::OpenPopup("chat_more_menu");
  if (ImGui::BeginPopup("chat_more_menu")) {
    ImGui::BeginDisabled(!context.enabled);
    if (ImGui::MenuItem("@ Mention a person or agent")) {
      draft.picker_open = true;
      draft.picker_query.clear();
      // Opened from the menu, the picker belongs to no stretch of the text, so a range left from
      // an earlier mention must go.
      draft.mention_range.reset();
    }
    const bool can_attach = !context.room_key.empty() && !team.review.focused_id.empty();
    if (ImGui::MenuItem("Attach selected IOC", nullptr, false, can_attach)) {
      draft.attached_indicator_id = team.review.focused_id;
    }
    if (draft.attached_indicator_id && ImGui::MenuItem("Remove IOC attachment")) {
      draft.attached_indicator_id.reset();
    }
    if (draft.reply_to && ImGui::MenuItem("Cancel reply")) draft.reply_to.reset();
    if (!draft.mention_ids.empty() && ImGui::BeginMenu("Remove a mention")) {
      // The removal waits until the loop is done, because remove_mention changes the list that is
      // being walked.
      std::optional<std::string> removed;
      for (const std::string& id : draft.mention_ids) {
        const std::string label = chat_display_text("@" + candidate_label(context.candidates, id));
        ImGui::PushID(id.c_str());
        if (ImGui::MenuItem(label.c_str())) removed = id;
        ImGui::PopID();
      }
      ImGui::EndMenu();
      if (removed) {
        remove_mention(draft, *removed);
        ImGui::CloseCurrentPopup();
      }
    }
    // Drops the reply, the attachment, the mentions and the chosen agent along with the text. The
    // editor notices the change through `shown_text` in draft_editor.
    if (ImGui::MenuItem("Clear draft")) draft = ChatDraft{};
    ImGui::EndDisabled();
    ImGui::Separator();
    if (ImGui::MenuItem("Message context and recipients")) {
      team.collaboration.context_window_open = true;
    }
    const std::string jobs = fmt::format("Agent requests ({} active, {} failed)",
                                         context.active_jobs, context.failed_jobs);
    if (ImGui::MenuItem(jobs.c_str())) team.collaboration.agent_requests_open = true;
    ImGui::BeginDisabled(!context.enabled);
    if (ImGui::MenuItem("Refresh teammates")) out.refresh_teammates = true;
    if (ImGui::MenuItem("Manage agents")) out.manage_agents = true;
    ImGui::EndDisabled();
    ImGui::EndPopup();
  }
  ImGui::SameLine();
  ImGui::PushFont(context.fonts.small);
  // Counts scalars, as the limit in the editor does, so accented letters count once.
  const std::string counter = fmt::format("{}/4,000", base::utf8_count_scalars(draft.body));
  coloured_label(counter, colour::kSecondary);
  ImGui::PopFont();
  ImGui::SameLine();
  // A draft of nothing but blanks cannot be sent, nor one whose agent or mentions no longer hold.
  const bool can_send =
      context.enabled && !base::trim(draft.body).empty() && context.agent_ok && context.mentions_ok;
  ImGui::BeginDisabled(!can_send);
  if (ImGui::Button(draft.agent_id ? "Ask agent" : "Send")) out.send = true;
  ImGui::EndDisabled();
  if (!context.agent_ok || !context.mentions_ok) {
    ImGui::SameLine();
    coloured_label("Check recipients", colour::kWarning);
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s", "Choose an enabled agent, or remove unavailable mentions from More.");
    }
  }
}

// Finds the query anywhere in the label, ignoring case: "an" finds "Dana". An empty query matches
// all, up to the cap. The order is that of `all`, and the results point into it, so it must
// outlive them unchanged.
std::vector<const MentionCandidate*> mention_matches(const std::vector<MentionCandidate>& all,
                                                     const std::string& query) {
  const std::string wanted = base::unicode_lower(query);
  std::vector<const MentionCandidate*> out;
  for (const MentionCandidate& candidate : all) {
    if (out.size() == kPickerMatches) break;
    if (base::unicode_lower(candidate.label).find(wanted) != std::string::npos) {
      out.push_back(&candidate);
    }
  }
  return out;
}

// Disabled teammates are listed too and marked as such, for example "@Ada · AI agent · disabled".
std::string mention_button_text(const MentionCandidate& candidate) {
  std::string text = "@" + candidate.label + (candidate.is_agent ? " · AI agent" : " · Person");
  if (!candidate.available) text += " · disabled";
  return chat_display_text(text);
}

// Draws the search field and the matches for the query. A press is reported through `out.picked`;
// the draft's mentions are not changed here.
void show_mention_picker(const ComposerContext& context, bool enter_matches, ComposerOutputs& out) {
  ChatDraft& draft = context.draft;
  text_field_hint("##mention_query", "Find a person or agent", draft.picker_query);
  coloured_label("Choosing an agent also selects it as the one agent to ask.", colour::kSecondary);
  const auto matches = mention_matches(context.candidates, draft.picker_query);
  if (matches.empty()) {
    plain_label("No matching teammates. Use More → Refresh teammates.");
    return;
  }
  ImGui::PushID("mention_picker");
  ImGui::PushID(context.room_key.c_str());
  // The matches scroll within what is left of the window's 230 points, so that the window
  // itself never needs a scroll bar of its own.
  const float room =
      kMentionPickerHeight - ImGui::GetCursorPosY() - ImGui::GetStyle().WindowPadding.y;
  const float rows = ImGui::GetFrameHeightWithSpacing() * static_cast<float>(matches.size());
  // Takes the smallest of 150, the height of all rows and the room left. With rows of 26 and 162
  // left, 3 matches give 78 and 10 give 150. The lower bound of 0 matters because ImGui reads a
  // negative child height as a distance from the bottom edge.
  ImGui::BeginChild("##matches", ImVec2(0.0f, std::max(0.0f, std::min({150.0f, rows, room}))));
  {
    // One stop of the keyboard's ring, a list of which a few rows show, walked by the list keys;
    // only those in view are drawn.
    LongList candidates("##candidates", matches.size());
    if (enter_matches) candidates.focus_row(0);
    // The index of the first match that can be pressed. If there is none, find_if ends at
    // `matches.size()`, which equals no row, and `first_candidate` is left alone.
    const auto first_enabled =
        static_cast<std::size_t>(std::ranges::find_if(matches,
                                                      [&](const MentionCandidate* match) {
                                                        return context.enabled && match->available;
                                                      }) -
                                 matches.begin());
    candidates.draw(ImGui::GetFrameHeightWithSpacing(), [&](std::size_t row) {
      const MentionCandidate* candidate = matches[row];
      const std::string text = mention_button_text(*candidate);
      context.fonts.want(text);
      ImGui::PushID(candidate->id.c_str());
      const bool enabled = context.enabled && candidate->available;
      ImGui::BeginDisabled(!enabled);
      if (ImGui::Button(text.c_str())) out.picked = *candidate;
      ImGui::EndDisabled();
      // Set only when that row is drawn, so not while it is scrolled out of view.
      if (row == first_enabled) out.first_candidate = ImGui::GetItemID();
      // Shows the id, which tells teammates of the same name apart, on disabled rows as well.
      if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", chat_display_text(candidate->id).c_str());
      }
      ImGui::PopID();
    });
  }
  ImGui::EndChild();
  ImGui::PopID();
  ImGui::PopID();
}

// Lists what the draft carries and who receives it, without changing the draft.
void message_context_window(const ComposerContext& context) {
  ChatDraft& draft = context.draft;
  ImGui::BeginChild("##context_lines", ImVec2(0.0f, 270.0f), false);
  ImGui::PushTextWrapPos(0.0f);
  // The text goes out unformatted, so a percent sign in a message is not read as a format.
  auto line = [&context](const std::string& text) {
    const std::string shown = chat_display_text(text);
    context.fonts.want(shown);
    ImGui::TextUnformatted(shown.c_str(), shown.c_str() + shown.size());
  };
  if (draft.reply_to) {
    const server::api::ChatMessage* replied = loaded_message(context.team, *draft.reply_to);
    // A reply to a message that is not loaded is named by its number alone.
    line(replied != nullptr ? fmt::format("Reply to {}: {}", replied->actor_name, replied->body)
                            : fmt::format("Reply to message {}", *draft.reply_to));
  }
  if (draft.attached_indicator_id) line("Attached IOC: " + *draft.attached_indicator_id);
  for (const std::string& id : draft.mention_ids) {
    line("Mention: @" + candidate_label(context.candidates, id));
  }
  const server::api::TeamAgent* agent =
      draft.agent_id ? find_agent(context.agents, *draft.agent_id) : nullptr;
  if (agent != nullptr) {
    ImGui::PushFont(context.fonts.strong);
    line("Asking " + agent->name);
    ImGui::PopFont();
    // Only a managed agent has its endpoint and model named; for the others the text speaks of the
    // worker.
    if (agent_form_kind(agent->kind) == AgentFormKind::managed) {
      line(fmt::format("Provider: {} · {}", agent->endpoint, agent->model));
    } else {
      line("The external worker assigned to this agent receives the request.");
    }
    line(
        "Only this question, its replied-to thread and attached IOC evidence are sent. The "
        "answer stays in chat as a suggestion.");
  } else {
    line("Ordinary messages stay on this team server; no model is called.");
  }
  // The same condition as the "Check recipients" warning beside Send, so the two appear together.
  if (!context.agent_ok || !context.mentions_ok) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour::kWarning);
    line("Choose an available recipient, or remove unavailable mentions in More.");
    ImGui::PopStyleColor();
  }
  line("Use More to remove attachments, cancel a reply, or change mentions.");
  ImGui::PopTextWrapPos();
  ImGui::EndChild();
}

}  // namespace tallyport::gui
