// The team client against the real `tallyport serve` on loopback: sign-in, members, workflows and
// their conflicts, and a refused token, through the request worker and the dispatch as the
// desktop runs them.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "base/json/reader.h"
#include "gui/team/accounts/connection.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_fakes.h"
#include "gui/team/team_server_process.h"
#include "model/json_record.h"
#include "server/api/access_token.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using namespace std::chrono_literals;

// The refusal of a token this desktop signed in with before.
constexpr std::string_view kNoLongerValid =
    "Access token is no longer valid for this server. Check the server's data directory, or ask "
    "an administrator to reset your existing account. Do not create another member.";

class TeamServerTest : public ::testing::Test {
 protected:
  TeamServerTest() : server_(dir_ / "team") {
    TeamServices services;
    services.run_request = thread_starter(threads_);
    services.start_thread = thread_starter(threads_);
    services.secrets = store_;
    state_ = new_team_state(dir_ / "desktop", std::move(services));
    state_.session.server_url = server_.url();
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
    state_.session.access_token = std::move(token);
    state_.session.remember_signin = remember;
    team_request(state_, SignIn{});
    settle();
  }
  std::vector<std::string> member_names() const {
    std::vector<std::string> names;
    for (const server::api::TeamMember& user : state_.members.users()) {
      names.push_back(user.name + ":" + user.role + (user.active() ? "" : ":revoked"));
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
  EXPECT_EQ(identity_user(state_).role, "admin");
  ASSERT_EQ(state_.session.saved_signins.size(), 1u);
  EXPECT_EQ(state_.session.saved_signins[0].origin, server_.url());
  EXPECT_EQ(state_.session.saved_signins[0].name, "Administrator");
  std::ifstream saved(dir_ / "desktop" / "team-signins.json");
  const std::string file{std::istreambuf_iterator<char>(saved), {}};
  EXPECT_NE(file.find("\"Administrator\""), std::string::npos);
  EXPECT_EQ(file.find(admin), std::string::npos);

  // A new member: the one-time credential, then the refreshed list.
  team_request(state_, CreateMember{"Bo", "reviewer"});
  settle();
  ASSERT_TRUE(state_.members.issued_credential.has_value()) << state_.status_text;
  const Account bo = *state_.members.issued_credential;
  EXPECT_TRUE(server::api::has_access_token_form(bo.token));
  EXPECT_EQ(bo.name, "Bo");
  EXPECT_EQ(member_names(), (std::vector<std::string>{"Administrator:admin", "Bo:reviewer"}));

  // The same name again is the server's conflict, shown as it answered.
  team_request(state_, CreateMember{"bo ", "viewer"});
  settle();
  EXPECT_TRUE(state_.status_text.starts_with("HTTP 409 Conflict: [member_exists] "))
      << state_.status_text;
  EXPECT_FALSE(state_.workflow.revision_conflict);

  team_request(state_, ChangeMemberRole{bo.user_id, "publisher"});
  settle();
  EXPECT_EQ(member_names(), (std::vector<std::string>{"Administrator:admin", "Bo:publisher"}));

  // Bo signs in with the issued token, is revoked by the administrator, and the next request
  // of Bo's session ends it.
  sign_in(bo.token);
  ASSERT_TRUE(state_.signed_in()) << state_.status_text;
  EXPECT_EQ(identity_user(state_).role, "publisher");
  sign_in(admin);
  team_request(state_, RevokeMember{bo.user_id});
  settle();
  EXPECT_EQ(member_names(),
            (std::vector<std::string>{"Administrator:admin", "Bo:publisher:revoked"}));
  state_.session.access_token = bo.token;
  request_members(state_);
  settle();
  EXPECT_FALSE(state_.signed_in());
  EXPECT_EQ(state_.status_text, kNoLongerValid);
}

// A token pasted with the credential file around it, or the header's "Bearer ", is refused
// before anything is sent. A token this desktop never saw accepted is refused as one the server
// does not know or no longer takes; only a token it signed in with before is "no longer valid".
TEST_F(TeamServerTest, ARefusedTokenSaysWhatWasWrongWithItIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  std::ifstream file(dir_ / "team" / "bootstrap-admin.txt");
  const std::string credential_file{std::istreambuf_iterator<char>(file), {}};
  ASSERT_NE(credential_file.find(admin), std::string::npos);
  for (const std::string& pasted : {credential_file, "Bearer " + admin}) {
    connect_team(state_, server_.url(), pasted, false);
    EXPECT_TRUE(state_.idle());
    EXPECT_FALSE(state_.signed_in());
    EXPECT_EQ(state_.status_text,
              "Paste only the access token (tlpt_…), without \"Bearer \" or the rest of the "
              "credential file.");
  }

  const std::string not_accepted =
      "This server does not accept the access token: it is not one of this team's tokens, or it "
      "was revoked or reset. Check the token and the server's data directory, or ask an "
      "administrator to reset your existing account. Do not create another member.";
  std::string mistyped = admin;
  mistyped.back() = mistyped.back() == '0' ? '1' : '0';
  connect_team(state_, server_.url(), mistyped, false);
  settle();
  EXPECT_FALSE(state_.signed_in());
  EXPECT_EQ(state_.status_text, not_accepted);

  // Bo signs in here and is remembered; another administrator resets Bo's token, and the saved
  // sign-in that worked before is refused as no longer valid.
  sign_in(admin);
  team_request(state_, CreateMember{"Bo", "reviewer"});
  settle();
  ASSERT_TRUE(state_.members.issued_credential.has_value()) << state_.status_text;
  const Account bo = *state_.members.issued_credential;
  state_.members.issued_credential.reset();
  connect_team(state_, server_.url(), bo.token, true);
  settle();
  ASSERT_TRUE(state_.signed_in()) << state_.status_text;
  TeamRequestJob reset;
  reset.method = "POST";
  reset.url = server_.url() + "/api/users/" + bo.user_id + "/rotate";
  reset.token = admin;
  ASSERT_TRUE(std::holds_alternative<Value>(perform_team_request(reset)));
  switch_account(state_);
  const auto saved = find_saved_signin(state_.session.saved_signins, server_.url(), bo.user_id);
  ASSERT_TRUE(saved.has_value());
  std::string address;
  connect_saved_signin(state_, *saved, address);
  settle();
  EXPECT_FALSE(state_.signed_in());
  EXPECT_EQ(state_.status_text, kNoLongerValid);

  // The same token typed again, after the desktop forgot the sign-in, is one it never saw work.
  state_.session.saved_signins.clear();
  connect_team(state_, server_.url(), bo.token, false);
  settle();
  EXPECT_EQ(state_.status_text, not_accepted);
}

TEST_F(TeamServerTest, WorkflowsAreListedReadAndAStaleChangeIsTheServersConflictIntegration) {
  const std::string admin = server_.admin_token();
  ASSERT_FALSE(admin.empty());
  sign_in(admin);
  ASSERT_TRUE(state_.signed_in()) << state_.status_text;
  EXPECT_EQ(state_.workflow.listed().size(), 0u);
  EXPECT_EQ(state_.workflow.id, "");

  // Created, the workflow becomes current with its detail, and the list follows.
  auto config =
      base::json::parse_json_value(model::to_compact(workflow::testing::two_source_config()));
  ASSERT_TRUE(config);
  team_request(state_, CreateWorkflow{Value::Object{{"config", *config}}});
  settle();
  EXPECT_EQ(state_.status_text, "Ready");
  EXPECT_EQ(state_.workflow.id, "wf");
  EXPECT_EQ(state_.workflow.detail.name, "Daily feed");
  EXPECT_FALSE(state_.workflow.detail.has_run);
  EXPECT_FALSE(state_.workflow.run_review.has_review);
  ASSERT_EQ(state_.workflow.listed().size(), 1u);
  EXPECT_EQ(state_.workflow.listed()[0].id, "wf");

  const auto prepare = [](std::int64_t revision) {
    return Value::Object{
        {"expected_revision", Value::integer(revision)},
        {"inputs",
         Value::Array{
             Value::Object{
                 {"name", "notes"}, {"content", workflow::testing::kNotes}, {"format", "text"}},
             Value::Object{
                 {"name", "feed"}, {"content", workflow::testing::kFeed}, {"format", "csv"}}}}};
  };
  // The review sections ask for the workflow's enrichment after every change; the members
  // section asks for nothing more.
  state_.current_section = TeamSection::people_and_access;
  team_request(state_, PrepareSnapshot{"wf", prepare(1)});
  settle();
  const std::int64_t prepared = *state_.workflow.detail.revision;
  EXPECT_TRUE(state_.workflow.detail.has_run);
  EXPECT_EQ(prepared, 2);
  const server::api::WorkflowRunReview& review = state_.workflow.run_review;
  ASSERT_TRUE(review.has_indicators);
  ASSERT_FALSE(review.indicators.empty());
  const std::string first = review.indicators[0].id;
  EXPECT_TRUE(state_.review.index.has(first));
  // Every indicator the server writes is complete, and its run copies whole.
  for (std::size_t at = 0; at < review.indicators.size(); ++at) {
    EXPECT_TRUE(review.indicators[at].complete) << at;
  }
  const auto whole = review.whole_run();
  ASSERT_TRUE(whole) << whole.error().to_string();
  EXPECT_EQ(whole->review.indicators.size(), review.indicators.size());

  // A decision made against the revision before the prepare: the server refuses it, the banner's
  // flag is raised and the typed reason stays.
  state_.review.checked_ids = {first};
  reconcile_review_drafts(state_);
  state_.review.decision_reason = "seen in the feed";
  team_request(state_, DecideIndicators{
                           "wf", testing::decision_body(1, {first}, model::DecisionState::exclude,
                                                        "seen in the feed")});
  settle();
  EXPECT_EQ(
      state_.status_text,
      "HTTP 409 Conflict: [revision_conflict] This workflow changed. Reload it and review the "
      "new revision before retrying.");
  EXPECT_TRUE(state_.workflow.revision_conflict);
  EXPECT_EQ(state_.review.decision_reason, "seen in the feed");
  EXPECT_EQ(state_.workflow.detail.revision, prepared);

  // "Reload revision" reads the detail again and lowers the flag; the same decision at the
  // current revision is saved.
  request_workflow_detail(state_);
  settle();
  EXPECT_FALSE(state_.workflow.revision_conflict);
  team_request(state_, DecideIndicators{"wf", testing::decision_body(prepared, {first},
                                                                     model::DecisionState::exclude,
                                                                     "seen in the feed")});
  settle();
  EXPECT_EQ(state_.status_text, "Decisions saved to the shared team review.");
  EXPECT_EQ(state_.workflow.detail.revision, prepared + 1);
  const auto& decided = state_.workflow.run_review.indicators;
  const auto found = std::find_if(decided.begin(), decided.end(),
                                  [&](const auto& indicator) { return indicator.id == first; });
  ASSERT_NE(found, decided.end());
  EXPECT_EQ(found->state, "exclude");
  EXPECT_TRUE(state_.review.checked_ids.empty());

  // The list answers again with the workflow's name, as the chooser shows it.
  team_request(state_, OpenWorkflowList{});
  settle();
  EXPECT_EQ(state_.workflow.id, "wf");
  EXPECT_EQ(state_.workflow.listed().at(0).name, "Daily feed");
}

}  // namespace
}  // namespace tallyport::gui
