/*
 * Drives the team sign-in flow against fakes: connecting with an address and token, signing out,
 * switching between saved sign-ins and forgetting them. The fixture builds a team state whose
 * threads are held until a test releases them, so a test can look at the state between starting a
 * request and receiving its answer. A login takes connect_team, then answer_login, which runs the
 * held work and dispatches the results into the state. Tests then compare three places that must
 * agree: the session's rows, the sign-ins file and the secret store.
 */
#include "gui/team/accounts/connection.h"

#include <gtest/gtest.h>

#include <fstream>

#include "gui/team/accounts/signins.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_fakes.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using testing::team_token;

class ConnectionTest : public ::testing::Test {
 protected:
  // Both thread hooks feed the same held queue, so neither a request nor a background thread runs
  // until run_all. The fixture keeps its own pointer to the store it hands over, which lets tests
  // read the entries directly.
  ConnectionTest() {
    TeamServices services;
    services.run_request = threads_.starter();
    services.start_thread = threads_.starter();
    services.exchange = server_.exchange();
    services.live_exchange = testing::no_live_server();
    services.secrets = store_;
    state_ = new_team_state(dir_.path(), std::move(services));
  }
  // Answers the login in flight as the server would for `role`.
  void answer_login(std::string user_id, std::string role = "reviewer") {
    // Captures by copy because the lambda stays in server_ after this call's parameters are gone.
    // Requests other than the sign-in get a 404, so the workflow list fails without undoing the
    // login.
    server_.answer = [=](const TeamRequestJob& job) -> TeamOutcome {
      if (!std::holds_alternative<SignIn>(job.request)) return TeamFailure{404, "not_found", "x"};
      return Value::Object{
          {"user",
           Value::Object{{"id", user_id}, {"name", "Ana"}, {"role", role}, {"kind", "human"}}}};
    };
    // Running the thread only produces the outcome; the dispatch applies it to the state and
    // starts the follow-up request. That one is held in turn, hence the second round.
    threads_.run_all();
    dispatch_team_response(state_, frame_);
    threads_.run_all();  // the workflow list that follows
    dispatch_team_response(state_, frame_);
    expect_no_token_in_file();
  }
  bool file_exists() const { return std::filesystem::exists(dir_ / "team-signins.json"); }
  // Whatever was written holds no token: neither the token form's prefix nor a stored token.
  void expect_no_token_in_file() {
    // With no file the stream yields an empty text and the checks pass, so this can also be called
    // after a login that is not remembered.
    std::ifstream in(dir_ / "team-signins.json", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(text.find(std::string(server::api::kAccessTokenPrefix) + "_"), std::string::npos);
    for (const auto& [key, token] : store_->entries) EXPECT_EQ(text.find(token), std::string::npos);
  }

  // state_ is declared last, so it is destroyed before the directory and the fakes its services
  // were built from.
  tallyport::testing::ScratchDir dir_{"connection"};
  testing::HeldThreads threads_;
  testing::RecordingExchange server_;
  std::shared_ptr<testing::FakeSecretStore> store_ = std::make_shared<testing::FakeSecretStore>();
  testing::TestFrame frame_;
  TeamState state_;
};

TEST_F(ConnectionTest, RefusedAddressesAndTokensSendNothing) {
  const std::string token_message =
      "Enter the complete tlpt_ access token, or load the credential file supplied by your "
      "administrator.";
  const std::string url_message =
      "Use an HTTPS server URL, or localhost HTTP, with no path or credentials.";
  const std::string pasted_message =
      "Paste only the access token (tlpt_…), without \"Bearer \" or the rest of the credential "
      "file.";
  struct Case {
    std::string address;
    std::string token;
    std::string status;
  };
  // The accepted token further down has 5 + 96 = 101 characters; the first row is cut to 100.
  // Surrounding text is recognised before completeness is judged: "Bearer tlpt_0123" is also too
  // short, yet gets the message about pasting.
  const Case cases[] = {
      {"http://127.0.0.1:4783", team_token('a').substr(0, 100), token_message},
      {"http://127.0.0.1:4783", "abcd" + team_token('a').substr(4), token_message},
      // The form of earlier servers' tokens.
      {"http://127.0.0.1:4783", "tlyp_" + std::string(96, 'a'), token_message},
      {"https://team.example/api", team_token('a'), url_message},
      {"https://team.example?x", team_token('a'), url_message},
      {"https://ana@team.example", team_token('a'), url_message},
      {"http://10.1.2.3", team_token('a'), url_message},
      // A token pasted with what surrounds it: the credential file, the header's words.
      {"http://127.0.0.1:4783",
       "{\n  \"schema_version\": 1,\n  \"token\": \"" + team_token('a') + "\",\n  \"user\": {}\n}",
       pasted_message},
      {"http://127.0.0.1:4783", "Bearer " + team_token('a'), pasted_message},
      {"http://127.0.0.1:4783", "bearer\t" + team_token('a'), pasted_message},
      {"http://127.0.0.1:4783", "Authorization: Bearer " + team_token('a'), pasted_message},
      {"http://127.0.0.1:4783", "\"" + team_token('a') + "\"", pasted_message},
      {"http://127.0.0.1:4783", "Bearer tlpt_0123", pasted_message},
      {"http://127.0.0.1:4783", "{\"token\": \"tlpt_", pasted_message},
      // Words that only begin as the header's would are an incomplete token.
      {"http://127.0.0.1:4783", "Bearertlpt_0123", token_message},
  };
  // The held queue is not drained between rows, so a request started by one row would make the
  // later rows fail too.
  for (const Case& c : cases) {
    connect_team(state_, c.address, c.token, true);
    EXPECT_EQ(state_.status_text, c.status) << c.address;
    EXPECT_TRUE(threads_.held.empty());
  }

  // Surrounding blanks and a line break are trimmed.
  const std::string token = "tlpt_" + std::string(96, 'a');
  // The trailing slash goes as well as the blanks, leaving the bare origin as the server's
  // address. The single held thread shows that this input got past the checks that stopped the
  // rows above.
  connect_team(state_, " http://localhost:4783/ ", " " + token + "\n", false);
  EXPECT_EQ(state_.status_text, "Working…");
  EXPECT_EQ(state_.session.server_url, "http://localhost:4783");
  EXPECT_EQ(state_.session.access_token, token);
  ASSERT_EQ(threads_.held.size(), 1u);
}

// A different port alone makes another server: 4783 to 4784 clears the workflow, and does so on
// connecting, before any answer arrives. The logins in between are answered so that the next
// connect does not start with one in flight.
TEST_F(ConnectionTest, AnotherServerForgetsTheWorkflowAndTheSameOneKeepsIt) {
  connect_team(state_, "http://127.0.0.1:4783", team_token('a'), false);
  answer_login("u1");
  state_.workflow.id = "w";
  connect_team(state_, "http://127.0.0.1:4783", team_token('a'), false);
  EXPECT_EQ(state_.workflow.id, "w");
  answer_login("u1");
  connect_team(state_, "http://127.0.0.1:4784", team_token('a'), false);
  EXPECT_EQ(state_.workflow.id, "");
}

TEST_F(ConnectionTest, RememberedSigninsAreWrittenOnlyWhenRemembered) {
  // Not remembered: nothing is written, before or after signing out.
  connect_team(state_, "http://127.0.0.1:4783", team_token('a'), false);
  answer_login("u1");
  ASSERT_TRUE(state_.signed_in());
  EXPECT_FALSE(file_exists());
  sign_out(state_);
  EXPECT_EQ(state_.status_text, "Signed out. The team member and their work remain on the server.");
  EXPECT_TRUE(state_.session.saved_signins.empty());
  EXPECT_FALSE(file_exists());

  // Two remembered members; a saved row connects with its own remember flag.
  connect_team(state_, "http://127.0.0.1:4783", team_token('b'), true);
  answer_login("u2");
  connect_team(state_, "http://127.0.0.1:4783", team_token('c'), true);
  answer_login("u3");
  ASSERT_EQ(state_.session.saved_signins.size(), 2u);
  std::string address;
  switch_account(state_);
  // Row 0 is u2, the first member remembered, so the token expected back is the 'b' one. The call
  // also fills in the address passed to it.
  connect_saved_signin(state_, 0, address);
  EXPECT_EQ(address, "http://127.0.0.1:4783");
  EXPECT_TRUE(state_.session.remember_signin);
  EXPECT_EQ(state_.session.access_token, team_token('b'));
  answer_login("u2");

  // The Account menu's tick clears "remember": the file keeps the other member only.
  set_signin_remembered(state_, false);
  expect_no_token_in_file();
  EXPECT_EQ(store_->entries.size(), 1u);
  EXPECT_EQ(store_->entries.count({"http://127.0.0.1:4783", "u3"}), 1u);

  // Forget on the last remembered row deletes the file.
  forget_signin(state_, 1);
  EXPECT_EQ(state_.status_text,
            "Sign-in removed from this computer. Server access and review history are unchanged.");
  EXPECT_FALSE(file_exists());
  EXPECT_TRUE(store_->entries.empty());
  ASSERT_EQ(state_.session.saved_signins.size(), 1u);
  EXPECT_FALSE(state_.session.saved_signins[0].remembered);
}

TEST_F(ConnectionTest, TeamWorkPendingBlocksEndingTheSession) {
  EXPECT_TRUE(no_team_work_pending(state_));
  state_.review.staged_snapshot["s"] = StagedSnapshot{"1.2.3.4", "a.txt"};
  EXPECT_FALSE(no_team_work_pending(state_));
  // Cleared first so that the next refusal can come only from the issued credential. A default
  // Account suffices, since its presence counts and not its contents.
  state_.review.staged_snapshot.clear();
  state_.members.issued_credential = Account{};
  EXPECT_FALSE(no_team_work_pending(state_));
}

}  // namespace
}  // namespace tallyport::gui
