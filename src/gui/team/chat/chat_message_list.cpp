/*
 * Draws a room's messages as outlined cards and formats their text, status words and
 * notifications. The list walks the shown messages through LongList: a card whose remembered
 * height puts it outside the clip rectangle joins a blank spacer, while a drawn card is measured
 * again. Those heights live in ChatCardHeights, which the caller keeps between frames, and hold
 * for one list width and one card fingerprint. Clicks on Reply, Edit and the indicator change
 * nothing here; they go into the context's outputs, which the chat view reads after the list is
 * done.
 */
#include "gui/team/chat/chat_message_list.h"

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "base/text.h"
#include "base/utf8.h"
#include "gui/focus/long_list.h"
#include "gui/team/agents/agent_job_list.h"
#include "gui/team/collaboration/chat_draft.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/theme.h"
#include "gui/widgets.h"

namespace tallyport::gui {
namespace {

using server::api::ChatMessage;

constexpr ImU32 kBlue = colour::rgb(126, 166, 216);
constexpr float kFrameMargin = 6.0f;
constexpr float kCardSpacing = 6.0f;

// A linear scan; the pointer goes into `list` and is null when the id is not held, which the quote
// line handles with a text of its own.
const ChatMessage* find_by_id(const std::vector<ChatMessage>& list, std::int64_t id) {
  for (const ChatMessage& message : list) {
    if (message.id == id) return &message;
  }
  return nullptr;
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  // Counts code points, not bytes, so the cut cannot fall inside a multi-byte character; text
  // shorter than `count` comes back whole.
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) base::utf8_next(text, pos);
  return text.substr(0, pos);
}

void small_label(const Fonts& fonts, std::string_view text, ImU32 colour) {
  ImGui::PushFont(fonts.small);
  coloured_label(text, colour);
  ImGui::PopFont();
}

float text_width(const char* text) { return ImGui::CalcTextSize(text).x; }
// The width SmallButton will take: it drops the vertical frame padding but keeps the horizontal
// one on both sides.
float card_button_width(const char* text) {
  return text_width(text) + ImGui::GetStyle().FramePadding.x * 2.0f;
}

// Each item's width goes to the WrapRow before the item is drawn, and is measured while its own
// font is pushed, because CalcTextSize uses the current font.
void chat_message_row(const ChatCardContext& context, const ChatMessage& message) {
  const Fonts& fonts = context.fonts;
  WrapRow row;
  const std::string actor = chat_display_text(message.actor_name);
  ImGui::PushFont(fonts.strong);
  row.next(text_width(actor.c_str()));
  ImGui::TextUnformatted(actor.c_str());
  ImGui::PopFont();
  if (message_agent_id(message)) {
    row.next(text_width("AI agent · suggestion"));
    coloured_label("AI agent · suggestion", kBlue);
  }
  const std::string time = chat_display_text(format_utc_time(message.created_at));
  ImGui::PushFont(fonts.small);
  row.next(text_width(time.c_str()));
  coloured_label(time, colour::kSecondary);
  ImGui::BeginDisabled(!context.idle);
  row.next(card_button_width("Reply"));
  if (ImGui::SmallButton("Reply")) context.out.reply = message;
  // Edit needs all three: the signed-in member is the author, the account is human, and the
  // message did not ask an agent for work.
  const bool own = context.own_user_id == message.actor_id &&
                   message.account_kind() == server::api::AccountKind::human &&
                   !message.agent_request;
  if (own) {
    row.next(card_button_width("Edit"));
    if (ImGui::SmallButton("Edit")) {
      // The edit starts from the body as written, not from its escaped display form, so saving
      // cannot write escapes into the message. The version goes along because the chat view
      // compares it with that of a kept edit and sends it with the save.
      context.out.edit = MessageEdit{context.room_key, message.body, message.id,
                                     message.edit_version.value_or(0), false};
    }
  }
  ImGui::EndDisabled();
  if (message.edited) {
    row.next(text_width("(edited)"));
    coloured_label("(edited)", colour::kSecondary);
  }
  ImGui::PopFont();
}

void message_mentions_row(const std::vector<server::api::ChatMention>& mentions,
                          const Fonts& fonts) {
  WrapRow row;
  ImGui::PushFont(fonts.small);
  for (const server::api::ChatMention& mention : mentions) {
    const std::string label = "@" + chat_display_text(mention.name);
    row.next(text_width(label.c_str()));
    coloured_label(label, kBlue);
    if (ImGui::IsItemHovered()) {
      const std::string tip =
          chat_display_text(fmt::format("{} · {}", mention.kind, mention.user_id));
      // The text is passed through "%s", so a percent sign in it is not read as a format.
      ImGui::SetTooltip("%s", tip.c_str());
    }
  }
  ImGui::PopFont();
}

// A clickable text in the link colour, underlined while hovered.
bool link(const std::string& text, std::string_view id) {
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(std::string(id).c_str(), size);
  // Named by its text for whatever reads the frame's items, as a button would be.
  ImGuiContext& g = *GImGui;
  IMGUI_TEST_ENGINE_ITEM_INFO(g.LastItemData.ID, (text + std::string(id)).c_str(),
                              g.LastItemData.StatusFlags);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  draw->AddText(at, kBlue, text.c_str());
  if (ImGui::IsItemHovered()) {
    draw->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), kBlue);
  }
  return clicked;
}

}  // namespace

namespace {

// A TAB moves on to the next stop of four characters, as an editor shows it.
constexpr std::size_t kTabStop = 4;

// Columns count characters, not bytes, from the start of the line, so the caller passes one line
// at a time. In "ab", TAB, "c" the TAB is at column 2 and becomes 4 - 2 % 4 = 2 spaces, putting
// "c" at column 4; a TAB already on a stop becomes four spaces.
std::string expand_tabs(std::string_view line) {
  if (line.find('\t') == std::string_view::npos) return std::string(line);
  std::string out;
  std::size_t column = 0;
  for (std::size_t pos = 0; pos < line.size();) {
    if (line[pos] == '\t') {
      const std::size_t spaces = kTabStop - column % kTabStop;
      out.append(spaces, ' ');
      column += spaces;
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    base::utf8_next(line, pos);
    out.append(line.substr(start, pos - start));
    ++column;
  }
  return out;
}

}  // namespace

// Works line by line so that line breaks survive the escaping and TAB columns restart on each
// line. TABs are expanded first, while they are still TABs and before escapes lengthen the line.
std::string chat_display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (true) {
    const std::size_t line = text.find('\n');
    std::string_view piece = text.substr(0, line);
    // A carriage return is dropped only as part of a CR LF pair; one at the end of the last line,
    // with no line feed after it, is kept for terminal_text.
    if (piece.ends_with('\r') && line != std::string_view::npos) piece.remove_suffix(1);
    out += base::terminal_text(expand_tabs(piece));
    if (line == std::string_view::npos) break;
    out += '\n';
    text.remove_prefix(line + 1);
  }
  return out;
}

// The switch has no default, so a compiler can point out a status added later; a job without a
// known status gets the neutral words instead. The views refer to string literals and stay valid.
std::string_view agent_request_status(const server::api::AgentJob& job) {
  const auto status = job.job_status();
  if (!status) return "Request recorded";
  switch (*status) {
    case server::api::AgentJobStatus::queued:
      return "Queued";
    case server::api::AgentJobStatus::running:
      return "Working";
    case server::api::AgentJobStatus::succeeded:
      return "Answered";
    case server::api::AgentJobStatus::failed:
      return "Failed";
    case server::api::AgentJobStatus::cancelled:
      return "Cancelled";
  }
  return "Request recorded";
}

void chat_message_card(const ChatCardContext& context, const ChatMessage& message) {
  const Fonts& fonts = context.fonts;
  chat_message_row(context, message);

  if (const std::optional<std::int64_t> reply_to = message.reply_to) {
    // The shown list may be a history page or a snapshot, so a quoted message missing there is
    // looked up among the live ones before falling back to its number.
    const ChatMessage* quoted = find_by_id(context.shown, *reply_to);
    if (quoted == nullptr) quoted = find_by_id(context.live, *reply_to);
    const std::string quote =
        quoted != nullptr
            ? fmt::format("\u21b3 {}: {}", quoted->actor_name, first_chars(quoted->body, 100))
            : fmt::format("\u21b3 Reply to message {}", *reply_to);
    const std::string shown = chat_display_text(quote);
    fonts.want(shown);
    small_label(fonts, shown, colour::kSecondary);
  }

  const std::string body = chat_display_text(message.body);
  fonts.want(body);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(body.c_str(), body.c_str() + body.size());
  ImGui::PopTextWrapPos();
  // A right click on the text offers it for the clipboard, as it was written.
  if (ImGui::BeginPopupContextItem("##message_text")) {
    if (ImGui::MenuItem("Copy message text")) {
      ImGui::SetClipboardText(message.body.c_str());
    }
    ImGui::EndPopup();
  }

  if (message.mentions && !message.mentions->empty()) {
    message_mentions_row(*message.mentions, fonts);
  }

  if (message.agent_request) {
    if (const std::optional<std::int64_t> job_id = message.agent_request_job_id) {
      const server::api::AgentJob* job = find_agent_job(context.agent_jobs, *job_id);
      const std::string line =
          job != nullptr ? fmt::format("{} · {}", job->agent_name, agent_request_status(*job))
                         : std::string("Agent request recorded");
      ImGui::PushFont(fonts.small);
      // Cut to one line, so a job changing its name or status does not change the card's height;
      // the fingerprint can leave the job out.
      ellipsis_label(chat_display_text(line), ImGui::GetContentRegionAvail().x, colour::kSecondary);
      ImGui::PopFont();
    }
  }

  if (const std::optional<server::api::ChatAgentNote>& agent = message.agent) {
    std::string line = agent->model;
    if (agent->context_revision) {
      line += fmt::format(" · workflow revision {}", *agent->context_revision);
    }
    small_label(fonts, chat_display_text(line), colour::kSecondary);
    if (agent->truncated) {
      coloured_label("The agent's answer was shortened to the chat message limit.",
                     colour::kWarning);
    }
  }

  if (const std::optional<server::api::ChatIndicator>& indicator = message.indicator) {
    const std::string text =
        chat_display_text(fmt::format("{} · {}", indicator->kind, indicator->value));
    if (link(text, "##indicator")) {
      context.out.indicator = std::pair{message.workflow_id, indicator->id};
    }
  }
}

// Lays out the content first, since the outline's height is known only afterwards. With a start at
// x 100 and a width of 400, the content runs from 106 to 494.
void chat_message_frame(const ChatCardContext& context, const ChatMessage& message) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorScreenPos(ImVec2(start.x + kFrameMargin, start.y + kFrameMargin));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(width - 2.0f * kFrameMargin);
  // The group's right edge: wrapped text and one-line cuts stop at the inner margin.
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const float saved_work = window->WorkRect.Max.x;
  const float saved_content = window->ContentRegionRect.Max.x;
  // Wrapping at position 0 reads the work rectangle and GetContentRegionAvail reads the content
  // region, so both are narrowed. They belong to the window and are restored below, or later cards
  // would be narrowed again.
  window->WorkRect.Max.x = start.x + width - kFrameMargin;
  window->ContentRegionRect.Max.x = window->WorkRect.Max.x;
  chat_message_card(context, message);
  window->WorkRect.Max.x = saved_work;
  window->ContentRegionRect.Max.x = saved_content;
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  const float bottom = ImGui::GetItemRectMax().y + kFrameMargin;
  const ImGuiStyle& style = ImGui::GetStyle();
  ImGui::GetWindowDrawList()->AddRect(start, ImVec2(start.x + width, bottom),
                                      ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding);
  // Goes back to the corner and claims the whole frame as one item, so that the layout advances
  // past the bottom margin too.
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(width, bottom - start.y));
}

std::string notification_headline(const server::api::ChatNotification& notification) {
  std::string_view verb = "wrote";
  // A notification that is both a mention and a reply reads as a mention.
  if (notification.mention) {
    verb = "mentioned you";
  } else if (notification.reply) {
    verb = "replied";
  }
  return fmt::format("{} {}", notification.actor_name, verb);
}

void notification_row(const server::api::ChatNotification& notification, const Fonts& fonts) {
  const std::string headline = chat_display_text(notification_headline(notification));
  const std::string preview = chat_display_text(notification.preview);
  fonts.want(headline);
  fonts.want(preview);
  plain_label(headline);
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(preview.c_str(), preview.c_str() + preview.size());
  ImGui::PopTextWrapPos();
  if (notification.unread) small_label(fonts, "Unread", kBlue);
}

std::optional<float> ChatCardHeights::find(std::int64_t id, float width,
                                           std::uint64_t fingerprint) const {
  // A different width, an unknown id and a changed fingerprint are all misses, which make the list
  // draw the card and measure it afresh.
  if (width != width_) return std::nullopt;
  auto found = heights_.find(id);
  if (found == heights_.end() || found->second.fingerprint != fingerprint) return std::nullopt;
  return found->second.height;
}

void ChatCardHeights::store(std::int64_t id, float width, std::uint64_t fingerprint, float height) {
  set_width(width);
  heights_[id] = Entry{fingerprint, height};
}

// Wrapping depends on the width, so no old height survives a change; the next list pass then draws
// every card once. The initial width of -1 matches no real list width.
void ChatCardHeights::set_width(float width) {
  if (width == width_) return;
  width_ = width;
  heights_.clear();
}

std::uint64_t card_fingerprint(const ChatMessage& message) {
  // The parts whose presence or length changes the card's lines; an edit raises the version.
  std::uint64_t mix = message.body.size();
  // Multiplying before the xor makes the order of the parts count, and unsigned overflow just
  // wraps. A body of 5 bytes at version 2 gives 5 * 1000003 = 5000015, then xor 2 = 5000013. A new
  // part that adds lines to the card needs its own add here, or a card out of view keeps its old
  // height.
  auto add = [&mix](std::uint64_t v) { mix = mix * 1000003u ^ v; };
  add(static_cast<std::uint64_t>(message.edit_version.value_or(-1)));
  add(message.actor_name.size());
  add(message.reply_to.has_value() ? 1u : 0u);
  add(message.edited ? 1u : 0u);
  // The added one keeps an empty mention list apart from an absent one.
  add(message.mentions ? message.mentions->size() + 1 : 0u);
  add(message.agent_request_job_id.has_value() ? 1u : 0u);
  add(message.agent ? 1u : 0u);
  add(message.indicator ? 1u : 0u);
  add(message.agent && message.agent->truncated ? 1u : 0u);
  return mix;
}

std::size_t chat_message_list(const ChatCardContext& context, ChatCardHeights& heights) {
  const float width = ImGui::GetContentRegionAvail().x;
  heights.set_width(width);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  // The clip rectangle is the visible band in screen coordinates, the same space as
  // GetCursorScreenPos below.
  const float view_top = window->ClipRect.Min.y;
  const float view_bottom = window->ClipRect.Max.y;
  std::size_t drawn = 0;
  float skipped = 0.0f;  // consecutive heights passed over, placed as one spacer
  auto flush = [&skipped, width] {
    if (skipped <= 0.0f) return;
    // Each stored height already ends with item spacing, and Dummy adds that spacing once more
    // after itself, so one is taken off. Two skipped cards of 94 with a spacing of 4 give a Dummy
    // of 184, which moves the cursor by 188.
    ImGui::Dummy(ImVec2(width, skipped - ImGui::GetStyle().ItemSpacing.y));
    skipped = 0.0f;
  };
  // The cards are one stop of Tab, a list the keys move through; the card the keyboard is on,
  // or goes to, is drawn wherever it lies.
  LongList cards("##chat_cards", context.shown.size());
  const auto passed_over = [&](std::size_t row) {
    const ChatMessage& message = context.shown[row];
    const std::optional<float> slot = heights.find(message.id, width, card_fingerprint(message));
    // Skipped cards have not moved the cursor yet, so their pending height is added to find where
    // this card would start. With the view from 500 to 900, a card of 80 at 400 ends at 480 and is
    // skipped; at 430 it ends at 510 and is drawn.
    const float top = ImGui::GetCursorScreenPos().y + skipped;
    if (!slot || (top + *slot >= view_top && top <= view_bottom)) return false;
    skipped += *slot;
    return true;
  };
  cards.draw(
      passed_over,
      [&](std::size_t row) {
        const ChatMessage& message = context.shown[row];
        const std::int64_t id = message.id;
        const float before = ImGui::GetCursorPosY();
        // Hashes all eight bytes of the id, where the int overload would cut it, so the equally
        // named buttons and popups of different cards stay apart.
        ImGui::PushID(reinterpret_cast<const char*>(&id), reinterpret_cast<const char*>(&id + 1));
        chat_message_frame(context, message);
        ImGui::PopID();
        ImGui::Dummy(ImVec2(0.0f, kCardSpacing));
        // Measured from the cursor's movement, so the height includes the gap and the item
        // spacing, as the spacer expects.
        heights.store(id, width, card_fingerprint(message), ImGui::GetCursorPosY() - before);
        ++drawn;
      },
      flush);
  // Places the run of cards skipped at the end, so the scroll range still covers the whole list;
  // with nothing pending it does nothing.
  flush();
  return drawn;
}

}  // namespace tallyport::gui
