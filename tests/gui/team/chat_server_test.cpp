// The chat of two desktop team clients against one real `tallyport serve` on loopback: a
// message with a mention reaches the other member with its notification and unread count, a
// send whose answer was lost is retried as the same message, a reply and a read mark, edits
// within the server's rules, and paging back through earlier messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "base/uuid.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/http/team_http.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/two_desktops.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using namespace std::chrono_literals;

struct Desktop : testing::ServerDesktop {
  using ServerDesktop::ServerDesktop;
  const server::api::ChatMessage* message_with(const std::string& body) const {
    for (const server::api::ChatMessage& message : state.collaboration.feed.messages) {
      if (message.body == body) return &message;
    }
    return nullptr;
  }
  std::size_t count_of(const std::string& body) const {
    std::size_t n = 0;
    for (const server::api::ChatMessage& message : state.collaboration.feed.messages) {
      n += message.body == body ? 1 : 0;
    }
    return n;
  }
  std::int64_t unread() const {
    for (const server::api::ChatRoom& room : state.collaboration.feed.rooms) {
      if (room.room_key == "team") return room.unread.value_or(-1);
    }
    return -1;
  }
  ChatDraft& draft() { return room_draft(state, ""); }
  void send() { send_chat_draft(state, draft(), "", true, true, true); }
};

class ChatServerTest : public testing::TwoDesktopsTest<Desktop> {
 protected:
  ChatServerTest() : TwoDesktopsTest("chat-server") {}

  void sign_in(Desktop& desktop, const std::string& token) {
    TwoDesktopsTest::sign_in(desktop, token);
    if (HasFatalFailure()) return;
    // The chat is open: the sync asks for the room's notifications, and the teammates load.
    open_team_section(desktop.state, TeamSection::messages);
    settle(desktop);
  }
  // Frames until the desktop has no request in flight or due, so the test's own starts at once.
  void settle(Desktop& desktop) {
    ASSERT_TRUE(run_until([&] {
      return desktop.state.idle() && !desktop.state.agents.agents_reload_pending &&
             !desktop.state.workflow.refresh_list;
    }));
  }
  // A new member's token, made by the administrator directly.
  std::string add_member(const std::string& admin, const std::string& name) {
    TeamRequestJob job;
    job.method = "POST";
    job.url = server_.url() + "/api/users";
    job.token = admin;
    job.body = Value::Object{{"name", name}, {"role", "reviewer"}};
    auto answer = perform_team_request(job);
    EXPECT_TRUE(std::holds_alternative<Value>(answer));
    return std::holds_alternative<Value>(answer) ? json_text(std::get<Value>(answer), "token")
                                                 : std::string();
  }
  void post_message(const std::string& token, const std::string& body) {
    TeamRequestJob job;
    job.method = "POST";
    job.url = server_.url() + "/api/chat/messages";
    job.token = token;
    ChatDraft draft;
    draft.body = body;
    pending_client_message_id(draft);
    job.body = SendChatMessage{message_request(draft, "")}.call().body;
    auto answer = perform_team_request(job);
    ASSERT_TRUE(std::holds_alternative<Value>(answer))
        << team_failure_text(std::get<TeamFailure>(answer));
  }
};

TEST_F(ChatServerTest, MentionsRepliesRetriesReadMarksAndEditsBetweenTwoMembersIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  const std::string bo_token = add_member(admin, "Bo");
  sign_in(ann_, admin);
  sign_in(bo_, bo_token);

  // Ann types "@b", picks Bo from the picker's candidates and sends.
  ChatDraft& draft = ann_.draft();
  draft.body = "Can you check this, @b";
  auto query = mention_query_at_cursor(draft.body, 99);
  ASSERT_TRUE(query);
  draft.mention_range = std::pair{query->start, query->end};
  const auto candidates =
      mention_candidates(ann_.state.members.users(), ann_.state.agents.agent_list);
  auto bo = std::ranges::find_if(candidates, [](const auto& c) { return c.label == "Bo"; });
  ASSERT_NE(bo, candidates.end());
  ASSERT_TRUE(std::holds_alternative<std::size_t>(insert_mention(draft, *bo)));
  const std::string asked = "Can you check this, @Bo";
  settle(ann_);
  ann_.send();
  ASSERT_FALSE(ann_.state.idle());
  ASSERT_TRUE(run_until([&] { return ann_.state.idle(); }));
  ASSERT_EQ(ann_.state.status_text, "Message saved to the team conversation.");
  EXPECT_TRUE(ann_.draft().body.empty());
  const server::api::ChatMessage* sent = ann_.message_with(asked);
  ASSERT_NE(sent, nullptr);
  const std::int64_t asked_id = sent->id;

  ASSERT_TRUE(run_until([&] {
    const server::api::ChatNotification* note =
        bo_.state.collaboration.feed.notifications.empty()
            ? nullptr
            : &bo_.state.collaboration.feed.notifications.front();
    return bo_.message_with(asked) != nullptr && note != nullptr && note->mention &&
           bo_.unread() == 1;
  })) << "Bo's notification and unread count";
  const server::api::ChatMessage* arrived = bo_.message_with(asked);
  ASSERT_TRUE(arrived->mentions.has_value());
  EXPECT_EQ(arrived->mentions->at(0).name, "Bo");

  // Ann's answer is lost on the way: the unchanged draft is sent again with the same id, and
  // the server answers with the message it stored the first time.
  ann_.draft().body = "Blocklist it?";
  settle(ann_);
  ann_.send();
  ASSERT_FALSE(ann_.state.idle());
  const std::string first_id = ann_.draft().client_message_id;
  TeamRequestPoll lost;
  for (int i = 0; i < 2000 && lost.kind != TeamRequestPoll::Kind::replied; ++i) {
    std::this_thread::sleep_for(5ms);
    lost = poll_team_request(ann_.state);
  }
  ASSERT_EQ(lost.kind, TeamRequestPoll::Kind::replied);
  ann_.send();
  EXPECT_EQ(ann_.draft().client_message_id, first_id);
  ASSERT_TRUE(run_until([&] { return ann_.state.idle(); }));
  const server::api::ChatMessage* retried = ann_.message_with("Blocklist it?");
  ASSERT_NE(retried, nullptr);
  EXPECT_EQ(retried->id,
            record_integer_id(*json_member(std::get<Value>(lost.reply->result), "message")));
  ASSERT_TRUE(run_until([&] { return bo_.message_with("Blocklist it?") != nullptr; }));
  EXPECT_EQ(bo_.count_of("Blocklist it?"), 1u);

  // Bo replies to the question, and Ann sees the reply; Bo then marks the room read.
  start_reply(bo_.draft(), *bo_.message_with(asked));
  bo_.draft().body = "On it.";
  settle(bo_);
  bo_.send();
  ASSERT_FALSE(bo_.state.idle());
  ASSERT_TRUE(run_until([&] {
    const server::api::ChatMessage* reply = ann_.message_with("On it.");
    return reply != nullptr && reply->reply_to == asked_id;
  }));
  settle(bo_);
  request_mark_read(bo_.state, "");
  ASSERT_TRUE(run_until([&] { return bo_.state.idle(); }));
  EXPECT_EQ(bo_.state.status_text, "Room notifications marked as read.");
  EXPECT_EQ(bo_.unread(), 0);

  // Ann edits her question at its version; Bo's list shows the edit after a sync.
  settle(ann_);
  ann_.state.collaboration.feed.message_edit = MessageEdit{"", "x", asked_id, 0, false};
  request_message_edit(ann_.state, asked_id, 0, "  Can you check this today, @Bo  ");
  ASSERT_TRUE(run_until([&] { return ann_.state.idle(); }));
  EXPECT_EQ(ann_.state.status_text, "Message edited; change recorded in the audit log.");
  EXPECT_FALSE(ann_.state.collaboration.feed.message_edit);
  ASSERT_TRUE(run_until([&] {
    const server::api::ChatMessage* edited = bo_.message_with("Can you check this today, @Bo");
    return edited != nullptr && edited->edited;
  }));

  // An edit from the version before is refused and stays open; Bo may not edit Ann's message.
  settle(ann_);
  ann_.state.collaboration.feed.message_edit = MessageEdit{"", "again", asked_id, 0, false};
  request_message_edit(ann_.state, asked_id, 0, "again");
  ASSERT_TRUE(run_until([&] { return ann_.state.idle(); }));
  EXPECT_TRUE(ann_.state.status_text.starts_with("HTTP 409")) << ann_.state.status_text;
  EXPECT_NE(ann_.state.status_text.find("[message_edit_conflict]"), std::string::npos);
  ASSERT_TRUE(ann_.state.collaboration.feed.message_edit);
  EXPECT_TRUE(ann_.state.collaboration.feed.message_edit->changed_meanwhile);
  settle(bo_);
  request_message_edit(bo_.state, asked_id, 1, "mine now");
  ASSERT_TRUE(run_until([&] { return bo_.state.idle(); }));
  EXPECT_NE(bo_.state.status_text.find("[message_edit_forbidden]"), std::string::npos)
      << bo_.state.status_text;
}

TEST_F(ChatServerTest, EarlierMessagesArePagedBeforeTheOldestHeldIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  // 105 messages from five members: the server allows each 30 writes a minute.
  std::vector<std::string> tokens = {admin};
  for (const char* name : {"Bo", "Cy", "Di", "Ed"}) tokens.push_back(add_member(admin, name));
  for (int i = 0; i < 105; ++i)
    post_message(tokens[static_cast<std::size_t>(i) % 5], "m" + std::to_string(i));
  sign_in(bo_, tokens[1]);
  const LiveFeed& feed = bo_.state.collaboration.feed;
  ASSERT_TRUE(run_until([&] { return feed.messages.size() == 100; }));
  EXPECT_TRUE(feed.messages_has_older);
  EXPECT_EQ(feed.messages.front().body, "m5");
  const std::int64_t newest = feed.messages.back().id;

  settle(bo_);
  request_chat_history(bo_.state, "");
  ASSERT_TRUE(run_until([&] { return feed.history_page.has_value(); }));
  const HistoryPage& page = *feed.history_page;
  ASSERT_EQ(page.messages.size(), 5u);
  EXPECT_EQ(page.messages.front().body, "m0");
  EXPECT_EQ(page.messages.back().body, "m4");
  EXPECT_FALSE(page.has_more);
  EXPECT_EQ(page.newest_at_request, newest);
  EXPECT_FALSE(older_history_cursor(feed));

  return_to_latest(bo_.state.collaboration.feed);
  EXPECT_FALSE(feed.history_page);
  EXPECT_EQ(older_history_cursor(feed), feed.messages.front().id);
}

}  // namespace
}  // namespace tallyport::gui
