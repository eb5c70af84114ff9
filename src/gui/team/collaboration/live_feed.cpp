/*
 * Merges the server's sync answers into the lists and cursors of one scope, and works out what
 * else must follow from them. apply_sync_answer does the main work and reports in SyncApplied what
 * lies outside the feed; updated_identity_user and newer_workflow_revision read the same answer
 * but change nothing, leaving their result to the caller. Cursors only rise while a scope is
 * followed, and reset_live_scope takes them back to 0 for the next one.
 */
#include "gui/team/collaboration/live_feed.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "gui/team/agents/agent_job_list.h"
#include "gui/team/collaboration/live_records.h"

namespace tallyport::gui {

using base::json::Value;

namespace {

const Value* member(const Value& record, std::string_view key) {
  return record.is_object() ? record.find(key) : nullptr;
}

// An edit without a version counts as a change, since it can't be shown to match the one being
// edited. With version 3 open, an arriving 3 changes nothing and a 4 sets the flag, which is not
// lowered here.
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

// The frozen list and the history page hold their own copies of messages, so updating the live
// list alone would leave old text in view there.
void replace_shown_message(LiveFeed& feed, const server::api::ChatMessage& message) {
  replace_message(feed.messages, message);
  if (feed.message_snapshot) replace_message(feed.message_snapshot->messages, message);
  if (feed.history_page) replace_message(feed.history_page->messages, message);
}

void reset_live_scope(LiveFeed& feed, std::optional<std::string> scope_workflow_id) {
  feed.scope_workflow_id = std::move(scope_workflow_id);
  // Later answers can only raise the cursors, so one left from the old scope would stay too high
  // for the new one.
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

// The list on view decides: the history page first, then the frozen list, then the live one.
// Without a page, the id of the first message is the cursor, so a list starting at 240 gives 240.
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
  server::api::SyncActivity activity = server::api::read_sync_activity(answer);
  // Must run before the events are moved away and the cursor rises. With the cursor at 40, a
  // publication event 40 was already seen and asks for nothing, while 41 asks for a reload.
  applied.reload_workflows =
      std::any_of(activity.events.begin(), activity.events.end(),
                  [&feed](const server::api::ActivityEvent& event) {
                    return event.id > feed.after_activity && event.publication();
                  });
  merge_activity(feed.activity, std::move(activity.events), kActivityLimit);
  server::api::SyncChat chat = server::api::read_sync_chat(answer);
  if (merge_messages(feed.messages, std::move(chat.messages), kMessageLimit)) {
    feed.messages_has_older = true;
  }
  // A missing cursor counts as 0 and so moves nothing; an answer with 55 leaves a cursor of 60 as
  // it is.
  feed.after_activity = std::max(feed.after_activity, activity.next_activity.value_or(0));
  feed.after_message = std::max(feed.after_message, chat.next_message.value_or(0));
  if (chat.messages_has_older) feed.messages_has_older = true;
  // Comes after the message merge, so that an edit also reaches a message that arrived in the same
  // answer.
  apply_edits(feed, chat.edits);
  feed.after_edit = std::max(feed.after_edit, chat.next_edit.value_or(0));
  // An answer without rooms keeps the list held, while one with an empty list empties it.
  // Notifications work the same way.
  if (chat.rooms) feed.rooms = std::move(*chat.rooms);
  if (chat.notifications) feed.notifications = std::move(*chat.notifications);
  server::api::SyncAgents agents = server::api::read_sync_agents(answer, kAgentJobLimit);
  if (agents.jobs) merge_agent_jobs(feed.agent_jobs, std::move(*agents.jobs), agents.server_time);
  const auto catalog = agents.catalog_revision;
  // With no revision held, any revision given counts as different and is reported.
  if (catalog && catalog != held_catalog_revision) applied.agent_catalog_revision = catalog;
  feed.presence = server::api::read_presence(answer, kPresenceLimit);
  feed.live_error.clear();
  feed.last_sync_succeeded = now;
  const Value* more = member(answer, "has_more");
  // Only a JSON true counts; a missing member or another type means no more.
  applied.has_more = more != nullptr && more->is_bool() && more->as_bool();
  return applied;
}

std::optional<server::api::TeamMember> updated_identity_user(
    const server::api::TeamMember& identity_user, const Value& answer,
    const std::vector<server::api::PresenceEntry>& presence, const std::string& session_id) {
  const std::string& old_id = identity_user.id;
  server::api::SyncUser user = server::api::read_sync_user(answer);
  // Once the answer gives a user, that record alone decides, and the presence list is not
  // consulted.
  if (user.given) {
    // A record whose members do not read keeps the identity as it was.
    if (!user.member) return std::nullopt;
    server::api::TeamMember& read = *user.member;
    // A record without a kind is taken as human.
    const bool human = read.kind.empty() || read.account_kind() == server::api::AccountKind::human;
    if (old_id.empty() || read.id != old_id || !read.team_role() || !human ||
        read == identity_user) {
      return std::nullopt;
    }
    return std::move(read);
  }
  for (const server::api::PresenceEntry& entry : presence) {
    // Both ids must match, so another session of the same member is passed over. The first match
    // settles the result.
    if (entry.session_id != session_id || entry.user_id != old_id) continue;
    if (!entry.team_role() || identity_user.role == entry.role) return std::nullopt;
    server::api::TeamMember changed = identity_user;
    changed.role = entry.role;
    return changed;
  }
  return std::nullopt;
}

std::optional<std::int64_t> newer_workflow_revision(const Value& answer,
                                                    const std::string& open_workflow_id,
                                                    std::optional<std::int64_t> loaded) {
  const server::api::SyncWorkflow workflow = server::api::read_sync_workflow(answer);
  if (workflow.workflow_id != open_workflow_id) return std::nullopt;
  // Only a strictly higher revision counts: with 7 loaded, 7 gives none and 8 gives 8. Without a
  // loaded revision there is nothing to compare, so the result is none.
  if (!workflow.revision || !loaded || *workflow.revision <= *loaded) return std::nullopt;
  return workflow.revision;
}

}  // namespace tallyport::gui
