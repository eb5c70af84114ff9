#pragma once

// The draft of one chat room and the rules that shape it: who can be mentioned, the @-query at
// the text cursor, inserting and removing mentions, replies, and the client message id that a
// retried send of an unchanged draft keeps. Pure functions of the draft and the member and
// agent records as the server sent them; nothing here draws or talks to the server.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "server/api/chat_answers.h"
#include "server/api/team_answers.h"

namespace tallyport::gui {

// The longest message body, in Unicode scalar values.
inline constexpr std::size_t kChatBodyLimit = 4000;
inline constexpr std::size_t kMentionLimit = 20;
inline constexpr std::size_t kMentionQueryLimit = 80;

// The draft fields that one send carries.
struct DraftContent {
  std::string body;
  std::optional<std::string> attached_indicator_id;
  std::optional<std::int64_t> reply_to;
  std::optional<std::string> agent_id;
  std::vector<std::string> mention_ids;
  bool operator==(const DraftContent&) const = default;
};

struct ChatDraft {
  std::string body;
  std::optional<std::string> attached_indicator_id;
  std::optional<std::int64_t> reply_to;
  // The one agent asked; none asks no agent.
  std::optional<std::string> agent_id;
  // No duplicates, ascending byte order, at most 20.
  std::vector<std::string> mention_ids;
  // Carried by the next send; kept while the draft equals `sent_snapshot`.
  std::string client_message_id;
  DraftContent sent_snapshot;
  std::string picker_query;
  // Byte range of the @-query the next picked candidate replaces; none appends.
  std::optional<std::pair<std::size_t, std::size_t>> mention_range;
  bool picker_open = false;

  DraftContent content() const {
    return DraftContent{body, attached_indicator_id, reply_to, agent_id, mention_ids};
  }
};

struct MentionCandidate {
  std::string id;
  std::string label;
  bool is_agent = false;
  bool available = false;
};

// The @-query ending at the cursor: the byte range from the "@" to the cursor and the text
// after the "@".
struct MentionQuery {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string query;
};

inline constexpr std::string_view kMentionDisabledText =
    "This agent is disabled. Choose an enabled agent or a teammate.";
inline constexpr std::string_view kMentionLimitText = "A message can mention at most 20 teammates.";
inline constexpr std::string_view kMentionMovedText =
    "Move the cursor and select the mention again.";
inline constexpr std::string_view kMentionTooLongText =
    "Shorten the message before adding this mention.";

// People of the member list answer and the agents of `agents`, sorted by lower-cased label,
// then id.
std::vector<MentionCandidate> mention_candidates(
    const std::vector<server::api::TeamMember>& members,
    const std::vector<server::api::TeamAgent>& agents);

// `cursor` counts characters; past the end means the end.
std::optional<MentionQuery> mention_query_at_cursor(std::string_view text, std::size_t cursor);

// The cursor position (characters) after the inserted mention, or the refusal; a refusal
// leaves the draft unchanged.
std::variant<std::size_t, std::string> insert_mention(ChatDraft& draft,
                                                      const MentionCandidate& candidate);

// Removes `id` from the mentions (the text stays); the agent asked goes with it.
void remove_mention(ChatDraft& draft, const std::string& id);

// The agent behind a message, none for a person.
std::optional<std::string> message_agent_id(const server::api::ChatMessage& message);

void start_reply(ChatDraft& draft, const server::api::ChatMessage& message);

// Assigns the id of the next send: kept while the draft equals the last snapshot, else new;
// the snapshot is taken again.
void pending_client_message_id(ChatDraft& draft);
bool same_draft_as_pending(const ChatDraft& draft);

// Words joined by single spaces; when longer than `limit` characters, cut so that it fits
// the limit with a final "…".
std::string shorten_label(std::string_view text, std::size_t limit);

// Recipient checks of the send: the agent asked is available; every mention is a candidate.
bool draft_agent_ok(const ChatDraft& draft, const std::vector<server::api::TeamAgent>& agents);
bool draft_mentions_ok(const ChatDraft& draft, const std::vector<MentionCandidate>& candidates);

}  // namespace tallyport::gui
