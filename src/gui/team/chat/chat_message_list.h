#pragma once

// The chat's message list: one card per message record (author, time, Reply and Edit, the
// quote it replies to, the body, mentions, the agent request, an agent answer's notes and an
// attached indicator), and the row of one chat notification. A long room stays smooth: every
// card is measured once per message and width, and only the cards in view are drawn. Message
// text is drawn as text, with control characters shown as escapes, never raw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "gui/fonts.h"
#include "gui/team/collaboration/live_feed.h"

namespace tallyport::gui {

// What the cards of one frame hand back; a later card's value replaces an earlier one.
struct ChatCardOutputs {
  std::optional<server::api::ChatMessage> reply;
  std::optional<MessageEdit> edit;
  // (workflow id, indicator id)
  std::optional<std::pair<std::string, std::string>> indicator;
};

struct ChatCardContext {
  const Fonts& fonts;
  bool idle = false;
  // The signed-in member's id: their own messages may be edited.
  std::string_view own_user_id;
  const std::vector<server::api::ChatMessage>& shown;
  const std::vector<server::api::ChatMessage>& live;
  const std::vector<server::api::AgentJob>& agent_jobs;
  const std::string& room_key;
  ChatCardOutputs& out;
};

// The text of a message as drawn: line breaks kept, a TAB as spaces to the next stop of four
// characters, every other control character, a direction override and any byte that is not
// UTF-8 shown as an escape.
std::string chat_display_text(std::string_view text);

// The status word of an agent request's job.
std::string_view agent_request_status(const server::api::AgentJob& job);

// One card's content, drawn at the cursor, as wide as the content region.
void chat_message_card(const ChatCardContext& context, const server::api::ChatMessage& message);
// One card in its frame (6 points of margin, the style's outline and rounding, no fill).
void chat_message_frame(const ChatCardContext& context, const server::api::ChatMessage& message);

void notification_row(const server::api::ChatNotification& notification, const Fonts& fonts);
// The verb line of a notification: "{actor} mentioned you", "replied" or "wrote".
std::string notification_headline(const server::api::ChatNotification& notification);

// The measured heights of cards, by message id, for one list width.
class ChatCardHeights {
 public:
  // The height of the card when it was measured at `width` with the same `fingerprint`.
  std::optional<float> find(std::int64_t id, float width, std::uint64_t fingerprint) const;
  void store(std::int64_t id, float width, std::uint64_t fingerprint, float height);
  // Forgets everything once the width changed.
  void set_width(float width);
  std::size_t size() const { return heights_.size(); }

 private:
  struct Entry {
    std::uint64_t fingerprint = 0;
    float height = 0.0f;
  };
  float width_ = -1.0f;
  std::unordered_map<std::int64_t, Entry> heights_;
};

// What changes a card's height, cheaply.
std::uint64_t card_fingerprint(const server::api::ChatMessage& message);

// The cards of `shown`, in a scroll region already begun: cards outside the visible band are
// skipped by their measured heights. Returns how many cards were drawn.
std::size_t chat_message_list(const ChatCardContext& context, ChatCardHeights& heights);

}  // namespace tallyport::gui
