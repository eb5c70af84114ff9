/*
 * Turns what the live feed receives into data the GUI can hold: a response body becomes a JSON
 * value or a failure, record lists are merged by id under a cap, and a sync answer is tested for
 * changes that make the loaded graph stale. Both merges run through one template and differ only
 * in the record type. The JSON helpers yield nothing for missing keys and wrong types, so the
 * staleness test needs no validation step before it. Nothing here keeps state between calls.
 */
#include "gui/team/collaboration/live_records.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "base/json/reader.h"
#include "server/api/audit_action.h"

namespace tallyport::gui {

using base::json::Value;

namespace {

// A value that is not an object gives null just like a missing key, so callers have one case to
// test.
const Value* record_member(const Value& record, std::string_view key) {
  return record.is_object() ? record.find(key) : nullptr;
}

bool is_text(const Value* value) { return value != nullptr && value->is_string(); }

}  // namespace

std::optional<std::int64_t> json_integer(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_i64()) return value->as_i64();
  // An unsigned value above 9223372036854775807 would not fit the signed result, so it counts as
  // no integer.
  if (value->is_u64() &&
      value->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value->as_u64());
  }
  return std::nullopt;
}

std::optional<std::int64_t> record_integer_id(const Value& record) {
  return json_integer(record_member(record, "id"));
}

namespace {

// Takes every record of `list` and those `feed_incoming` hands to `take`, keyed by id (a later
// one replaces an earlier), and keeps the `cap` highest ids in ascending order.
template <typename Record, typename IdOf, typename FeedIncoming>
bool merge_by_id(std::vector<Record>& list, std::size_t cap, IdOf id_of,
                 FeedIncoming feed_incoming) {
  std::map<std::int64_t, Record> by_id;
  auto take = [&by_id, &id_of](Record&& record) {
    // A record without an id is dropped. `insert_or_assign` lets the later record win, where
    // `emplace` would keep the one already held.
    if (auto id = id_of(record)) by_id.insert_or_assign(*id, std::move(record));
  };
  // Held records go in before the incoming ones; this order is what makes an incoming version
  // replace a held one.
  for (Record& record : list) take(std::move(record));
  list.clear();
  feed_incoming(take);
  // The map runs in ascending id order, so skipping from the front drops the lowest ids. With ids
  // 1 to 5 and a cap of 3, `skip` is 2 and 3, 4, 5 remain. Comparing first keeps the unsigned
  // subtraction from wrapping.
  const std::size_t skip = by_id.size() > cap ? by_id.size() - cap : 0;
  list.reserve(by_id.size() - skip);
  std::size_t index = 0;
  for (auto& [id, record] : by_id) {
    if (index++ >= skip) list.push_back(std::move(record));
  }
  return skip > 0;
}

}  // namespace

bool merge_messages(std::vector<server::api::ChatMessage>& list,
                    std::vector<server::api::ChatMessage> incoming, std::size_t cap) {
  return merge_by_id(
      list, cap, [](const server::api::ChatMessage& m) { return std::optional(m.id); },
      [&incoming](auto& take) {
        for (server::api::ChatMessage& message : incoming) take(std::move(message));
      });
}

void merge_activity(std::vector<server::api::ActivityEvent>& list,
                    std::vector<server::api::ActivityEvent> incoming, std::size_t cap) {
  (void)merge_by_id(
      list, cap, [](const server::api::ActivityEvent& e) { return std::optional(e.id); },
      [&incoming](auto& take) {
        for (server::api::ActivityEvent& event : incoming) take(std::move(event));
      });
}

void replace_message(std::vector<server::api::ChatMessage>& list,
                     const server::api::ChatMessage& message) {
  for (server::api::ChatMessage& held : list) {
    if (held.id == message.id) held = message;
  }
}

std::variant<Value, TeamFailure> read_collaboration_response(long status, std::string_view body) {
  // A body of exactly 8388608 bytes passes; a longer one is refused before any parsing, and its
  // failure carries no status.
  if (body.size() > kCollaborationResponseLimit) {
    return TeamFailure::without_answer(std::string(kCollaborationTooLargeText));
  }
  auto parsed = base::json::parse_json_value(body);
  if (!parsed) {
    TeamFailure unreadable;
    unreadable.status = static_cast<int>(status);
    unreadable.message = "The server returned an unreadable response.";
    return unreadable;
  }
  // Tested after the parse, so an error status with a body that is not JSON has already left above
  // with the unreadable text.
  if (status < 200 || status > 299) {
    return TeamFailure::refused(status, body,
                                "Live collaboration is unavailable. Check the server version and "
                                "your access.");
  }
  return std::move(parsed).value();
}

bool graph_needs_refresh(const Value& answer, const std::optional<std::string>& scope_workflow_id,
                         bool force_graph, std::optional<std::int64_t> graph_loaded_revision,
                         std::int64_t graph_activity_cursor) {
  if (force_graph) return true;
  if (const auto revision = json_integer(record_member(answer, "workflow_revision"))) {
    // Both sides are optionals, so a graph loaded without a revision differs from any revision and
    // is fetched.
    if (graph_loaded_revision != revision) return true;
  } else if (graph_loaded_revision) {
    // The loaded graph has a revision and this answer names none, so the two cannot be compared
    // and the graph counts as stale.
    return true;
  }
  const Value* activity = record_member(answer, "activity");
  if (activity == nullptr || !activity->is_array()) return false;
  for (const Value& entry : activity->as_array()) {
    const auto id = record_integer_id(entry);
    // With a cursor of 40, entry 40 is passed over and 41 is examined.
    if (!id || *id <= graph_activity_cursor) continue;
    // An action that is not a text counts as the empty text, which is relevant.
    const Value* action = record_member(entry, "action");
    const std::string text = is_text(action) ? action->as_string() : std::string();
    if (text == model::as_text(server::api::AuditAction::chat_message) ||
        text.starts_with("agent.")) {
      continue;
    }
    const Value* workflow = record_member(entry, "workflow_id");
    if (!is_text(workflow) || workflow->as_string().empty()) continue;
    // Without a scope, an entry of any named workflow is enough; with one, the workflow must
    // match.
    if (!scope_workflow_id || *scope_workflow_id == workflow->as_string()) return true;
  }
  return false;
}

}  // namespace tallyport::gui
