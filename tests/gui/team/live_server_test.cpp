// Two desktop team clients' live cores against one real `tallyport serve` on loopback: both
// see each other's presence, a message one member sends reaches the other's feed within two
// syncs, and a member who signs out leaves the other's presence list at once.

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "base/uuid.h"
#include "gui/team/two_desktops.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using namespace std::chrono_literals;

struct LiveDesktop : testing::ServerDesktop {
  using ServerDesktop::ServerDesktop;
  bool holds_presence_of(const std::string& session_id) const {
    for (const server::api::PresenceEntry& entry : state.collaboration.feed.presence) {
      if (entry.session_id == session_id) return true;
    }
    return false;
  }
  bool holds_message(const std::string& body) const {
    for (const server::api::ChatMessage& message : state.collaboration.feed.messages) {
      if (message.body == body) return true;
    }
    return false;
  }
};

class LiveServerTest : public testing::TwoDesktopsTest<LiveDesktop> {
 protected:
  LiveServerTest() : TwoDesktopsTest("live-server") {}
};

TEST_F(LiveServerTest, TwoMembersSeeEachOtherAndTheirMessagesAndLeavingEndsThePresenceIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  sign_in(ann_, admin);
  team_request(ann_.state, CreateMember{"Bo", "reviewer"});
  ASSERT_TRUE(run_until([&] { return ann_.state.members.issued_credential.has_value(); }));
  const std::string bo_token = ann_.state.members.issued_credential->token;
  ann_.state.members.issued_credential.reset();
  sign_in(bo_, bo_token);

  const std::string ann_session = ann_.state.collaboration.session_id;
  const std::string bo_session = bo_.state.collaboration.session_id;
  ASSERT_TRUE(run_until([&] {
    return ann_.holds_presence_of(ann_session) && ann_.holds_presence_of(bo_session) &&
           bo_.holds_presence_of(ann_session) && bo_.holds_presence_of(bo_session);
  })) << "presence of both";

  // Ann sends through the API; Bo's core holds the message by the second sync it starts after.
  ASSERT_TRUE(run_until([&] { return ann_.state.idle(); }));
  const std::string text = "Blocklist the domain from case 12?";
  server::api::MessageRequest message;
  message.client_message_id = base::new_uuid();
  message.body = text;
  team_request(ann_.state, SendChatMessage{message});
  ASSERT_TRUE(run_until([&] { return ann_.state.idle(); }));
  ASSERT_EQ(ann_.state.status_text, "Message saved to the team conversation.");
  std::optional<Clock::time_point> seen_start = bo_.state.collaboration.last_sync_started;
  int syncs_started = 0;
  ASSERT_TRUE(run_until([&] {
    const auto started = bo_.state.collaboration.last_sync_started;
    if (started && started != seen_start) {
      seen_start = started;
      syncs_started += 1;
    }
    return bo_.holds_message(text);
  }));
  EXPECT_LE(syncs_started, 2);
  EXPECT_TRUE(bo_.state.collaboration.feed.live_error.empty());

  // Bo signs out: the leave request drops Bo's session from what Ann's next sync shows, long
  // before the server's 30 s expiry would.
  reset_team_session(bo_.state);
  ASSERT_TRUE(run_until([&] { return !ann_.holds_presence_of(bo_session); }));
  EXPECT_TRUE(ann_.holds_presence_of(ann_session));
}

}  // namespace
}  // namespace tallyport::gui
