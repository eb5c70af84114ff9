#include "gui/team/collaboration/live_feed.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "gui/team/collaboration/live_records.h"

namespace tallyport::gui {

using base::json::Value;

namespace {

const Value* member(const Value& record, std::string_view key) {
  return record.is_object() ? record.find(key) : nullptr;
}

const Value* array_member(const Value& record, std::string_view key) {
  const Value* value = member(record, key);
  return value != nullptr && value->is_array() ? value : nullptr;
}

std::string text_member(const Value& record, std::string_view key) {
  const Value* value = member(record, key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

bool is_publication_action(const std::string& action) {
  return action.rfind("publication.", 0) == 0 || action == "workflow.publish" ||
         action == "release.publish";
}

bool is_known_role(const Value* role) {
  return role != nullptr && role->is_string() &&
         model::from_text<server::api::TeamRole>(role->as_string()).has_value();
}

void apply_edits(LiveFeed& feed, const std::vector<server::api::ChatMessage>& edits) {
  for (const server::api::ChatMessage& message : edits) {
    replace_shown_message(feed, message);
    if (feed.message_edit && feed.message_edit->message_id == message.id) {
      if (!message.edit_version || message.edit_version != feed.message_edit->edit_version) {
        feed.message_edit->changed_meanwhile = true;
      }
    }
  }
}

}  // namespace

void replace_shown_message(LiveFeed& feed, const server::api::ChatMessage& message) {
  replace_message(feed.messages, message);
  if (feed.message_snapshot) replace_message(feed.message_snapshot->messages, message);
  if (feed.history_page) replace_message(feed.history_page->messages, message);
}

void reset_live_scope(LiveFeed& feed, std::optional<std::string> scope_workflow_id) {
  feed.scope_workflow_id = std::move(scope_workflow_id);
  feed.after_activity = 0;
  feed.after_message = 0;
  feed.after_edit = 0;
  feed.notifications.clear();
  feed.presence.clear();
  feed.activity.clear();
  feed.messages.clear();
  feed.agent_jobs.clear();
  feed.messages_has_older = false;
  feed.message_edit.reset();
  feed.history_page.reset();
  feed.pending_history_request.reset();
  feed.message_snapshot.reset();
  feed.follow_latest = true;
  feed.scroll_to_latest = true;
  feed.last_sync_succeeded.reset();
  feed.live_error.clear();
}

std::optional<std::int64_t> older_history_cursor(const LiveFeed& feed) {
  if (feed.history_page) {
    return feed.history_page->has_more ? feed.history_page->next_before : std::nullopt;
  }
  const std::vector<server::api::ChatMessage>& messages =
      feed.message_snapshot ? feed.message_snapshot->messages : feed.messages;
  const bool has_older =
      feed.message_snapshot ? feed.message_snapshot->has_older : feed.messages_has_older;
  if (!has_older || messages.empty() || messages.front().id <= 0) return std::nullopt;
  return messages.front().id;
}

SyncApplied apply_sync_answer(LiveFeed& feed, const Value& answer,
                              std::optional<std::int64_t> held_catalog_revision,
                              Clock::time_point now) {
  SyncApplied applied;
  const Value* activity = array_member(answer, "activity");
  if (activity != nullptr) {
    for (const Value& entry : activity->as_array()) {
      const auto id = record_integer_id(entry);
      if (id && *id > feed.after_activity && is_publication_action(text_member(entry, "action"))) {
        applied.reload_workflows = true;
        break;
      }
    }
  }
  merge_messages(feed.activity, activity, kActivityLimit);
  server::api::SyncChat chat = server::api::read_sync_chat(answer);
  if (merge_messages(feed.messages, std::move(chat.messages), kMessageLimit)) {
    feed.messages_has_older = true;
  }
  feed.after_activity =
      std::max(feed.after_activity, json_integer(member(answer, "next_activity")).value_or(0));
  feed.after_message = std::max(feed.after_message, chat.next_message.value_or(0));
  if (chat.messages_has_older) feed.messages_has_older = true;
  apply_edits(feed, chat.edits);
  feed.after_edit = std::max(feed.after_edit, chat.next_edit.value_or(0));
  if (chat.rooms) feed.rooms = std::move(*chat.rooms);
  if (chat.notifications) feed.notifications = std::move(*chat.notifications);
  if (const Value* jobs = array_member(answer, "agent_jobs")) {
    merge_agent_jobs(feed.agent_jobs, jobs->as_array(), member(answer, "server_time"));
  }
  const auto catalog = json_integer(member(answer, "agent_catalog_revision"));
  if (catalog && catalog != held_catalog_revision) applied.agent_catalog_revision = catalog;
  feed.presence.clear();
  if (const Value* presence = array_member(answer, "presence")) {
    const Value::Array& entries = presence->as_array();
    feed.presence.assign(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                entries.size(), kPresenceLimit)));
  }
  feed.live_error.clear();
  feed.last_sync_succeeded = now;
  const Value* more = member(answer, "has_more");
  applied.has_more = more != nullptr && more->is_bool() && more->as_bool();
  return applied;
}

std::optional<server::api::TeamMember> updated_identity_user(
    const server::api::TeamMember& identity_user, const Value& answer, const Value::Array& presence,
    const std::string& session_id) {
  const std::string& old_id = identity_user.id;
  const Value* user = member(answer, "user");
  if (user != nullptr && user->is_object()) {
    const Value* kind = member(*user, "kind");
    const bool human = kind == nullptr || !kind->is_string() || kind->as_string().empty() ||
                       model::from_text<server::api::AccountKind>(kind->as_string()) ==
                           server::api::AccountKind::human;
    if (!old_id.empty() && text_member(*user, "id") == old_id &&
        is_known_role(member(*user, "role")) && human) {
      // A record whose other members do not read keeps the identity as it was.
      auto read = model::read_json_value<server::api::TeamMember>(Value(*user));
      if (!read || *read == identity_user) return std::nullopt;
      return std::move(*read);
    }
    return std::nullopt;
  }
  for (const Value& entry : presence) {
    if (text_member(entry, "session_id") != session_id || text_member(entry, "user_id") != old_id) {
      continue;
    }
    const Value* role = member(entry, "role");
    if (!is_known_role(role) || identity_user.role == role->as_string()) return std::nullopt;
    server::api::TeamMember changed = identity_user;
    changed.role = role->as_string();
    return changed;
  }
  return std::nullopt;
}

bool workflow_revision_advanced(const Value& answer, const std::string& open_workflow_id,
                                std::optional<std::int64_t> loaded) {
  const Value* workflow = member(answer, "workflow_id");
  if (workflow == nullptr || !workflow->is_string() || workflow->as_string() != open_workflow_id) {
    return false;
  }
  const auto revision = json_integer(member(answer, "workflow_revision"));
  return revision && loaded && *revision > *loaded;
}

}  // namespace tallyport::gui
