// The team client against the real `tallyport serve` on loopback: sign-in, members, a conflict
// and a refused token, through the request worker and the dispatch as the desktop runs them.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/json/reader.h"
#include "gui/team/signins.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_fakes.h"
#include "gui/team/team_http.h"
#include "gui/team/team_requests.h"
#include "gui/team/team_server_process.h"
#include "server/api/access_token.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using namespace std::chrono_literals;

class TeamServerTest : public ::testing::Test {
 protected:
  TeamServerTest() : server_(dir_ / "team") {
    TeamServices services;
    services.start_thread = thread_starter(threads_);
    services.secrets = store_;
    state_ = new_team_state(dir_ / "desktop", std::move(services));
    state_.server_url = server_.url();
  }
  ~TeamServerTest() override { threads_->wait_all(); }

  // Runs frames until the request chain has ended.
  void settle() {
    for (int i = 0; i < 3000; ++i) {
      frame_.time += 16ms;
      dispatch_team_response(state_, frame_);
      if (state_.idle()) return;
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the team request did not finish";
  }
  void sign_in(std::string token, bool remember = false) {
    reset_team_session(state_);
    state_.access_token = std::move(token);
    state_.remember_signin = remember;
    team_request(state_, "login", "GET", "/api/me");
    settle();
  }
  std::vector<std::string> member_names() const {
    std::vector<std::string> names;
    const Value* users = json_member(state_.members_json, "users");
    if (users == nullptr || !users->is_array()) return names;
    for (const Value& user : users->as_array()) {
      names.push_back(json_text(user, "name") + ":" + json_text(user, "role") +
                      (json_member(user, "revoked_at")->is_null() ? "" : ":revoked"));
    }
    return names;
  }

  tallyport::testing::ScratchDir dir_{"team-client"};
  testing::TeamServerProcess server_;
  std::shared_ptr<BackgroundThreads> threads_ = std::make_shared<BackgroundThreads>();
  std::shared_ptr<testing::FakeSecretStore> store_ = std::make_shared<testing::FakeSecretStore>();
  testing::TestFrame frame_;
  TeamState state_;
};

TEST_F(TeamServerTest, SignInMembersConflictsAndARevokedTokenIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());

  sign_in(admin, true);
  ASSERT_TRUE(state_.signed_in()) << state_.status_text;
  EXPECT_EQ(json_text(*identity_user(state_), "role"), "admin");
  ASSERT_EQ(state_.saved_signins.size(), 1u);
  EXPECT_EQ(state_.saved_signins[0].origin, server_.url());
  EXPECT_EQ(state_.saved_signins[0].name, "Administrator");
  std::ifstream saved(dir_ / "desktop" / "team-signins.json");
  const std::string file{std::istreambuf_iterator<char>(saved), {}};
  EXPECT_NE(file.find("\"Administrator\""), std::string::npos);
  EXPECT_EQ(file.find(admin), std::string::npos);

  // A new member: the one-time credential, then the refreshed list.
  team_request(state_, "member_create", "POST", "/api/users",
               Value::Object{{"name", "Bo"}, {"role", "reviewer"}});
  settle();
  ASSERT_TRUE(state_.issued_credential.has_value()) << state_.status_text;
  const Account bo = *state_.issued_credential;
  EXPECT_TRUE(server::api::has_access_token_form(bo.token));
  EXPECT_EQ(bo.name, "Bo");
  EXPECT_EQ(member_names(), (std::vector<std::string>{"Administrator:admin", "Bo:reviewer"}));

  // The same name again is the server's conflict, shown as it answered.
  team_request(state_, "member_create", "POST", "/api/users",
               Value::Object{{"name", "bo "}, {"role", "viewer"}});
  settle();
  EXPECT_TRUE(state_.status_text.starts_with("HTTP 409 Conflict: [member_exists] "))
      << state_.status_text;
  EXPECT_FALSE(state_.revision_conflict);

  team_request(state_, "member_change", "PUT", "/api/users/" + encode_path_id(bo.user_id),
               Value::Object{{"role", "publisher"}});
  settle();
  EXPECT_EQ(member_names(), (std::vector<std::string>{"Administrator:admin", "Bo:publisher"}));

  // Bo signs in with the issued token, is revoked by the administrator, and the next request
  // of Bo's session ends it.
  sign_in(bo.token);
  ASSERT_TRUE(state_.signed_in()) << state_.status_text;
  EXPECT_EQ(json_text(*identity_user(state_), "role"), "publisher");
  sign_in(admin);
  team_request(state_, "member_revoke", "DELETE", "/api/users/" + encode_path_id(bo.user_id));
  settle();
  EXPECT_EQ(member_names(),
            (std::vector<std::string>{"Administrator:admin", "Bo:publisher:revoked"}));
  state_.access_token = bo.token;
  request_members(state_);
  settle();
  EXPECT_FALSE(state_.signed_in());
  EXPECT_EQ(state_.status_text,
            "Access token is no longer valid for this server. Check the server's data directory, "
            "or ask an administrator to reset your existing account. Do not create another "
            "member.");
}

}  // namespace
}  // namespace tallyport::gui
