/*
 * Holds the rules for editing a chat draft: finding the mention being typed, inserting or removing
 * mentions, starting a reply, and giving a send its message id. A typical mention runs from
 * mention_query_at_cursor, whose byte range can serve as the draft's mention_range, to
 * insert_mention, which replaces that range in the body. Cursors go in and out as character
 * counts, while ranges are byte offsets that must fall between characters. The last two functions
 * check a draft against the current agents and candidates.
 */
#include "gui/team/collaboration/chat_draft.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "base/utf8.h"
#include "base/uuid.h"

namespace tallyport::gui {
namespace {

// The byte offset of character `chars` of valid UTF-8 text, the end when past it.
std::size_t draft_byte_offset(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < chars && pos < text.size(); ++i) base::utf8_next(text, pos);
  return pos;
}

// A byte of the form 10xxxxxx continues a character, so an offset pointing at one lies inside it.
// The end is tested first because there is no byte to read there; callers must rule out larger
// offsets.
bool on_boundary(std::string_view text, std::size_t offset) {
  return offset == text.size() || (static_cast<unsigned char>(text[offset]) & 0xC0U) != 0x80U;
}

// The character ending at `offset` (a boundary greater than 0).
char32_t char_before(std::string_view text, std::size_t offset) {
  std::size_t start = offset - 1;
  while (start > 0 && !on_boundary(text, start)) --start;
  return base::utf8_next(text, start);
}

bool has_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (base::is_unicode_white_space(base::utf8_next(text, pos))) return true;
  }
  return false;
}

}  // namespace

// Entries are merged by id, and the agents list is applied second so that it wins. An agent
// account known only as a member stays listed but unavailable; its entry in the agents list
// decides whether it can be picked.
std::vector<MentionCandidate> mention_candidates(
    const std::vector<server::api::TeamMember>& members,
    const std::vector<server::api::TeamAgent>& agents) {
  std::map<std::string, MentionCandidate> by_id;
  for (const server::api::TeamMember& user : members) {
    if (!user.active() || user.has_role(server::api::TeamRole::feed_reader) || user.id.empty()) {
      continue;
    }
    const bool agent = user.is_agent();
    by_id.insert_or_assign(user.id, MentionCandidate{user.id, user.name, agent, !agent});
  }
  for (const server::api::TeamAgent& agent : agents) {
    if (agent.revoked || agent.id.empty()) continue;
    by_id.insert_or_assign(agent.id,
                           MentionCandidate{agent.id, agent.name, true, agent.available()});
  }
  std::vector<std::pair<std::string, MentionCandidate>> keyed;
  keyed.reserve(by_id.size());
  for (auto& [id, candidate] : by_id) {
    keyed.emplace_back(base::unicode_lower(candidate.label), std::move(candidate));
  }
  // The map gave id order, so a stable sort by label leaves equal labels in id order.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MentionCandidate> out;
  out.reserve(keyed.size());
  for (auto& [label, candidate] : keyed) out.push_back(std::move(candidate));
  return out;
}

std::optional<MentionQuery> mention_query_at_cursor(std::string_view text, std::size_t cursor) {
  const std::size_t end = draft_byte_offset(text, cursor);
  const std::size_t at = text.substr(0, end).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  // An "@" starts a mention only at the beginning of the text or after white space, so "a@b" gives
  // none. For "hi @an" with the cursor at 6, the result is the range 3 to 6 and the query "an".
  if (at > 0 && !base::is_unicode_white_space(char_before(text, at))) return std::nullopt;
  const std::string_view query = text.substr(at + 1, end - at - 1);
  if (has_white_space(query) || base::utf8_count_scalars(query) > kMentionQueryLimit) {
    return std::nullopt;
  }
  return MentionQuery{at, end, std::string(query)};
}

std::variant<std::size_t, std::string> insert_mention(ChatDraft& draft,
                                                      const MentionCandidate& candidate) {
  // Every refusal comes before the first write to the draft, so a returned text means the draft is
  // unchanged.
  if (!candidate.available) return std::string(kMentionDisabledText);
  const bool known = std::ranges::find(draft.mention_ids, candidate.id) != draft.mention_ids.end();
  // Mentioning someone already in the list adds no id, so it is still allowed at the limit.
  if (draft.mention_ids.size() >= kMentionLimit && !known) return std::string(kMentionLimitText);
  const auto [start, end] =
      draft.mention_range.value_or(std::pair{draft.body.size(), draft.body.size()});
  if (start > end || end > draft.body.size() || !on_boundary(draft.body, start) ||
      !on_boundary(draft.body, end)) {
    return std::string(kMentionMovedText);
  }
  std::string inserted;
  // Only a plain insertion may need a space in front. With body "hi", no range and label "Ann",
  // the body becomes "hi @Ann " and the returned cursor is 8.
  if (start == end && start > 0 && !base::is_unicode_white_space(char_before(draft.body, start))) {
    inserted = " ";
  }
  inserted += "@" + candidate.label + " ";
  std::string text = draft.body.substr(0, start) + inserted + draft.body.substr(end);
  if (base::utf8_count_scalars(text) > kChatBodyLimit) return std::string(kMentionTooLongText);

  const std::size_t cursor =
      base::utf8_count_scalars(std::string_view(text).substr(0, start + inserted.size()));
  draft.body = std::move(text);
  if (!known) {
    draft.mention_ids.push_back(candidate.id);
    std::ranges::sort(draft.mention_ids);
  }
  if (candidate.is_agent) draft.agent_id = candidate.id;
  draft.mention_range.reset();
  draft.picker_query.clear();
  draft.picker_open = false;
  return cursor;
}

void remove_mention(ChatDraft& draft, const std::string& id) {
  // Only the ids are dropped; the "@" text in the body stays.
  std::erase(draft.mention_ids, id);
  if (draft.agent_id == id) draft.agent_id.reset();
}

std::optional<std::string> message_agent_id(const server::api::ChatMessage& message) {
  if (!message.agent_id.empty()) return message.agent_id;
  const auto kind = message.account_kind();
  if (kind && *kind != server::api::AccountKind::human && !message.actor_id.empty()) {
    return message.actor_id;
  }
  return std::nullopt;
}

void start_reply(ChatDraft& draft, const server::api::ChatMessage& message) {
  draft.reply_to = message.id;
  // This also clears an agent chosen earlier when the message belongs to no agent.
  draft.agent_id = message_agent_id(message);
}

void pending_client_message_id(ChatDraft& draft) {
  // An unchanged draft keeps its id, so repeating a send reuses it; changed content gets a new
  // one. The comparison needs the previous snapshot, so the snapshot is replaced only afterwards.
  if (draft.client_message_id.empty() || !same_draft_as_pending(draft)) {
    draft.client_message_id = base::new_uuid();
  }
  draft.sent_snapshot = draft.content();
}

bool same_draft_as_pending(const ChatDraft& draft) {
  return draft.content() == draft.sent_snapshot;
}

std::string shorten_label(std::string_view text, std::size_t limit) {
  std::string joined;
  bool gap = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = base::utf8_next(text, pos);
    if (base::is_unicode_white_space(c)) {
      // A gap is written only when another character follows, which drops white space at both ends
      // and folds inner runs into one space.
      gap = !joined.empty();
      continue;
    }
    if (gap) joined += ' ';
    gap = false;
    base::utf8_append(joined, c);
  }
  // The offset reaches the end only if the text fits. With limit 3, "abc" is returned whole, while
  // "abcd" is cut after 2 characters and becomes "ab" plus the ellipsis.
  if (draft_byte_offset(joined, limit) == joined.size()) return joined;
  // The ellipsis counts as one of the characters the label may hold.
  const std::size_t cut = limit == 0 ? 0 : draft_byte_offset(joined, limit - 1);
  return joined.substr(0, cut) + "\u2026";
}

bool draft_agent_ok(const ChatDraft& draft, const std::vector<server::api::TeamAgent>& agents) {
  if (!draft.agent_id) return true;
  return std::ranges::any_of(agents, [&](const server::api::TeamAgent& agent) {
    return agent.id == *draft.agent_id && agent.available();
  });
}

// An id passes by being among the candidates, whether or not that candidate is available; a draft
// without mentions passes too.
bool draft_mentions_ok(const ChatDraft& draft, const std::vector<MentionCandidate>& candidates) {
  return std::ranges::all_of(draft.mention_ids, [&](const std::string& id) {
    return std::ranges::any_of(candidates, [&](const MentionCandidate& c) { return c.id == id; });
  });
}

}  // namespace tallyport::gui
