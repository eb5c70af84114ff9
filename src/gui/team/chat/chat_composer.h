#pragma once

// The chat composer's widgets: the room picker of the header, the "To" row with the agent
// target, the draft editor with its text cursor, the bottom row with the More menu, the
// counter and Send, the mention picker window and the "Message context" window. Each draws
// from the open room's draft and hands its clicks back as one-frame outputs; the chat view
// acts on them in its frame order.

#include <imgui.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "gui/fonts.h"
#include "gui/team/collaboration/chat_draft.h"

namespace tallyport::gui {

struct TeamState;

// The mention picker window is never taller than this.
inline constexpr float kMentionPickerHeight = 230.0f;

struct ComposerContext {
  TeamState& team;
  ChatDraft& draft;
  const std::string& room_key;
  const Fonts& fonts;
  bool enabled = false;  // the composer idle flag
  const std::vector<MentionCandidate>& candidates;
  const std::vector<server::api::TeamAgent>& agents;
  bool agent_ok = true;
  bool mentions_ok = true;
  std::size_t active_jobs = 0;
  std::size_t failed_jobs = 0;
};

struct ComposerOutputs {
  bool send = false;
  bool refresh_teammates = false;
  bool manage_agents = false;
  std::optional<MentionCandidate> picked;
  // The mention picker's first button that can be pressed, when it is drawn.
  ImGuiID first_candidate = 0;
};

// The editor's memory across frames: what it last showed, and a cursor or focus to apply.
struct DraftEditorState {
  std::string shown_text;
  std::optional<std::size_t> place_cursor;  // characters
  bool focus = false;
};

// What the draft editor reports for one frame.
struct DraftEditorResult {
  unsigned id = 0;
  bool changed = false;
  std::size_t cursor_chars = 0;
  bool has_cursor = false;
  bool has_selection = false;
};

// The header's room picker, `width` points wide.
void chat_room_picker(TeamState& team, bool enabled, float width);
void agent_target_picker(const ComposerContext& context, float width);
DraftEditorResult draft_editor(const ComposerContext& context, DraftEditorState& state,
                               ImVec2 size);
void composer_bottom_row(const ComposerContext& context, ComposerOutputs& out);
// The window "Mention a teammate"; `open` is cleared by its close button. With `enter_matches`
// the keyboard goes to its first match that can be picked.
void show_mention_picker(const ComposerContext& context, bool enter_matches, ComposerOutputs& out);
void message_context_window(const ComposerContext& context);

// The candidates the picker lists for `query`: the first 30 whose lower-cased label holds it.
std::vector<const MentionCandidate*> mention_matches(const std::vector<MentionCandidate>& all,
                                                     const std::string& query);
// A picker row's text: "@Ann · Person", "@Scout · AI agent · disabled".
std::string mention_button_text(const MentionCandidate& candidate);

}  // namespace tallyport::gui
