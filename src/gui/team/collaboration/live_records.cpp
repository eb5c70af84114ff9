#include "gui/team/collaboration/live_records.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

#include "base/json/reader.h"
#include "base/time.h"

namespace tallyport::gui {

using base::json::Value;

namespace {

std::optional<base::Timestamp> json_time(const Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  auto parsed = base::parse_rfc3339(value->as_string());
  if (!parsed) return std::nullopt;
  return *parsed;
}

const Value* record_member(const Value& record, std::string_view key) {
  return record.is_object() ? record.find(key) : nullptr;
}

bool is_text(const Value* value) { return value != nullptr && value->is_string(); }

}  // namespace

std::optional<std::int64_t> json_integer(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_i64()) return value->as_i64();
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
    if (auto id = id_of(record)) by_id.insert_or_assign(*id, std::move(record));
  };
  for (Record& record : list) take(std::move(record));
  list.clear();
  feed_incoming(take);
  const std::size_t skip = by_id.size() > cap ? by_id.size() - cap : 0;
  list.reserve(by_id.size() - skip);
  std::size_t index = 0;
  for (auto& [id, record] : by_id) {
    if (index++ >= skip) list.push_back(std::move(record));
  }
  return skip > 0;
}

}  // namespace

bool merge_messages(Value::Array& list, const Value* incoming, std::size_t cap) {
  return merge_by_id(list, cap, record_integer_id, [incoming](auto& take) {
    if (incoming == nullptr || !incoming->is_array()) return;
    for (const Value& record : incoming->as_array()) take(Value(record));
  });
}

bool merge_messages(std::vector<server::api::ChatMessage>& list,
                    std::vector<server::api::ChatMessage> incoming, std::size_t cap) {
  return merge_by_id(
      list, cap, [](const server::api::ChatMessage& m) { return std::optional(m.id); },
      [&incoming](auto& take) {
        for (server::api::ChatMessage& message : incoming) take(std::move(message));
      });
}

void replace_message(std::vector<server::api::ChatMessage>& list,
                     const server::api::ChatMessage& message) {
  for (server::api::ChatMessage& held : list) {
    if (held.id == message.id) held = message;
  }
}

void sort_records_by_id(Value::Array& records) {
  std::stable_sort(records.begin(), records.end(), [](const Value& a, const Value& b) {
    return record_integer_id(a).value_or(0) < record_integer_id(b).value_or(0);
  });
}

bool is_newer_job(const Value& held, const Value& incoming) {
  const std::int64_t held_attempt = json_integer(record_member(held, "attempt")).value_or(0);
  const std::int64_t incoming_attempt =
      json_integer(record_member(incoming, "attempt")).value_or(0);
  if (held_attempt != incoming_attempt) return held_attempt > incoming_attempt;
  const auto held_time = json_time(record_member(held, "updated_at"));
  if (!held_time) return false;
  const auto incoming_time = json_time(record_member(incoming, "updated_at"));
  if (!incoming_time) return true;
  return *held_time > *incoming_time;
}

void upsert_agent_job(Value::Array& jobs, const Value& record) {
  if (!record_integer_id(record)) return;
  const Value& id = *record.find("id");
  auto held = std::find_if(jobs.begin(), jobs.end(), [&id](const Value& job) {
    const Value* other = record_member(job, "id");
    return other != nullptr && *other == id;
  });
  if (held == jobs.end()) {
    jobs.push_back(record);
  } else if (!is_newer_job(*held, record)) {
    *held = record;
  }
  if (jobs.size() >= 2) sort_records_by_id(jobs);
  if (jobs.size() > kAgentJobLimit) jobs.erase(jobs.begin());
}

void merge_agent_jobs(Value::Array& jobs, const Value::Array& incoming, const Value* server_time) {
  Value::Array merged;
  const std::size_t count = std::min(incoming.size(), kAgentJobLimit);
  merged.reserve(count);
  std::vector<bool> taken(jobs.size(), false);
  for (std::size_t i = 0; i < count; ++i) {
    const Value& job = incoming[i];
    const Value* id = record_member(job, "id");
    std::size_t found = jobs.size();
    if (id != nullptr) {
      for (std::size_t h = 0; h < jobs.size(); ++h) {
        const Value* held_id = record_member(jobs[h], "id");
        if (held_id != nullptr && *held_id == *id) {
          found = h;
          break;
        }
      }
    }
    if (found < jobs.size()) taken[found] = true;
    merged.push_back(found < jobs.size() && is_newer_job(jobs[found], job) ? jobs[found] : job);
  }
  if (const auto now = json_time(server_time)) {
    for (std::size_t h = 0; h < jobs.size(); ++h) {
      if (taken[h]) continue;
      const auto updated = json_time(record_member(jobs[h], "updated_at"));
      if (updated && *updated > *now) merged.push_back(std::move(jobs[h]));
    }
  }
  sort_records_by_id(merged);
  if (merged.size() > kAgentJobLimit) {
    merged.erase(merged.begin(),
                 merged.begin() + static_cast<std::ptrdiff_t>(merged.size() - kAgentJobLimit));
  }
  jobs = std::move(merged);
}

std::variant<Value, TeamFailure> read_collaboration_response(long status, std::string_view body) {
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
    if (graph_loaded_revision != revision) return true;
  } else if (graph_loaded_revision) {
    return true;
  }
  const Value* activity = record_member(answer, "activity");
  if (activity == nullptr || !activity->is_array()) return false;
  for (const Value& entry : activity->as_array()) {
    const auto id = record_integer_id(entry);
    if (!id || *id <= graph_activity_cursor) continue;
    // An action that is not a text counts as the empty text, which is relevant.
    const Value* action = record_member(entry, "action");
    const std::string text = is_text(action) ? action->as_string() : std::string();
    if (text == "chat.message" || text.rfind("agent.", 0) == 0) continue;
    const Value* workflow = record_member(entry, "workflow_id");
    if (!is_text(workflow) || workflow->as_string().empty()) continue;
    if (!scope_workflow_id || *scope_workflow_id == workflow->as_string()) return true;
  }
  return false;
}

}  // namespace tallyport::gui
