// The AI agents of the desktop team client against one real `tallyport serve` on loopback and a
// fake chat-completions provider on loopback: an administrator configures a managed agent, asks
// it from chat and sees its job go from queued to succeeded with the reply in the room; an
// external agent's worker token is reset and saved to a new owner-only credential file that
// the worker can use, while the token issued at creation stops working.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "base/json/reader.h"
#include "base/uuid.h"
#include "gui/team/agents/agent_form.h"
#include "gui/team/agents/worker_credentials.h"
#include "gui/team/collaboration/chat_requests.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/http/team_http.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_fakes.h"
#include "gui/team/team_server_process.h"
#include "support/scratch_dir.h"
#include "support/test_http_server.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using namespace std::chrono_literals;

// Answers every save chooser with the next queued path.
class QueuedSaves final : public FileDialogs {
 public:
  // A result that succeeds but holds no path is what a cancelled chooser gives. The tests here
  // need no open dialogs, so the three open methods return just that.
  base::Result<std::optional<std::filesystem::path>> open_file(const FileFilter&) override {
    return std::optional<std::filesystem::path>();
  }
  base::Result<std::optional<std::vector<std::filesystem::path>>> open_files() override {
    return std::optional<std::vector<std::filesystem::path>>();
  }
  base::Result<std::optional<std::filesystem::path>> open_folder() override {
    return std::optional<std::filesystem::path>();
  }
  base::Result<std::optional<std::filesystem::path>> save_file(std::string_view,
                                                               const FileFilter&) override {
    // With no path left the save counts as cancelled, so a save the test did not plan for writes
    // no file.
    if (paths.empty()) return std::optional<std::filesystem::path>();
    auto next = paths.front();
    paths.erase(paths.begin());
    return std::optional<std::filesystem::path>(next);
  }
  // Filled by the test before the save; paths are used up from the front.
  std::vector<std::filesystem::path> paths;
};

// Runs the team client without a window: the test itself turns the frames that apply answers,
// while the requests go through background threads to the real server process. The scratch
// directory comes first among the members because the server's own directory is made from it.
class AgentsServerTest : public ::testing::Test {
 protected:
  AgentsServerTest() {
    TeamServices services;
    // Both starters share one group of threads, so a single wait in the destructor covers the
    // requests and the other background work.
    services.run_request = thread_starter(threads_);
    services.start_thread = thread_starter(threads_);
    services.secrets = std::make_shared<testing::FakeSecretStore>();
    state_ = new_team_state(dir_ / "desk", std::move(services));
    state_.session.server_url = server_.url();
    provider_.route(
        "POST", "/v1/chat/completions",
        tallyport::testing::ScriptedReply(
            200, R"({"model":"m-1","choices":[{"message":{"content":"It is a sinkhole."}}]})",
            {{"Content-Type", "application/json"}}));
  }
  // This body runs before the members are destroyed, so no background thread is left using the
  // state, the provider or the server when they go.
  ~AgentsServerTest() override { threads_->wait_all(); }

  // One turn of the client: the clock is set first, since applying an answer is given the time of
  // the frame.
  void frame() {
    clock_.time = Clock::now();
    dispatch_team_response(state_, clock_);
  }
  // Turns a frame before it asks for the condition, so the condition sees the newest answers.
  // Returns false once the limit has passed, and the caller decides what that means.
  bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      frame();
      if (done()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Idle alone is not enough: a reload of the agents or of the workflow list may be marked as due
  // and not yet sent, and would start a request in a later frame.
  void settle() {
    ASSERT_TRUE(run_until([&] {
      return state_.idle() && !state_.agents.agents_reload_pending && !state_.workflow.refresh_list;
    })) << state_.status_text;
  }
  void sign_in() {
    const std::string admin = server_.admin_token();
    ASSERT_FALSE(admin.empty());
    state_.session.access_token = admin;
    // The token is put into the session first, and the sign-in request then has to fill in the
    // rest until the session counts as signed in.
    team_request(state_, SignIn{});
    ASSERT_TRUE(run_until([&] { return state_.idle() && state_.signed_in(); }))
        << state_.status_text;
    open_team_section(state_, TeamSection::ai_agents);
    settle();
  }
  // Saves the form and waits for the answer to be applied.
  void save(AgentForm form) {
    save_agent(state_, std::move(form));
    // A form refused by its checks sends nothing and would leave the client idle, so this tells a
    // refusal apart from a save under way.
    ASSERT_FALSE(state_.idle()) << state_.status_text;
    ASSERT_TRUE(run_until([&] { return state_.idle(); }));
    // The form is closed when a save succeeds; one still open means the server refused it.
    ASSERT_FALSE(state_.agents.agent_form) << state_.status_text;
    settle();
  }
  std::string agent_id(const std::string& name) {
    for (const server::api::TeamAgent& agent : state_.agents.agent_list) {
      if (agent.name == name) return agent.id;
    }
    // An unknown name gives an empty id, which the callers check before they use it.
    return {};
  }
  // A worker's claim with `token`: the HTTP status, or 0 for a transport failure.
  int claim_with(const std::string& token) {
    TeamRequestJob job;
    job.method = "POST";
    job.url = server_.url() + "/api/agent-jobs/claim";
    job.token = token;
    job.body = Value::Object{{"client_claim_id", base::new_uuid()}};
    auto answer = perform_team_request(job);
    if (std::holds_alternative<Value>(answer)) return 200;
    return std::get<TeamFailure>(answer).status;
  }

  tallyport::testing::ScratchDir dir_{"agents-server"};
  testing::TeamServerProcess server_{dir_ / "team"};
  tallyport::testing::TestHttpServer provider_;
  std::shared_ptr<BackgroundThreads> threads_ = std::make_shared<BackgroundThreads>();
  TeamState state_;
  testing::TestFrame clock_;
};

TEST_F(AgentsServerTest, AManagedAgentAskedInChatAnswersThroughTheProviderIntegration) {
  sign_in();
  AgentForm form = default_agent_instructions();
  // The outer spaces are trimmed on the way, so the agent is looked up as "Helper" below.
  form.name = " Helper ";
  form.endpoint = provider_.origin() + "/v1";
  form.model = "m-1";
  form.api_key.text() = "sk-desk-4711";
  save(std::move(form));
  const std::string helper = agent_id("Helper");
  ASSERT_FALSE(helper.empty());
  // This iterator points into the list the client holds, so it is used before further frames can
  // replace that list.
  const auto saved =
      std::ranges::find(state_.agents.agent_list, helper, &server::api::TeamAgent::id);
  ASSERT_NE(saved, state_.agents.agent_list.end());
  EXPECT_TRUE(saved->api_key_configured);
  EXPECT_EQ(saved->endpoint, provider_.origin() + "/v1");

  open_team_section(state_, TeamSection::messages);
  settle();
  ChatDraft& draft = room_draft(state_, "");
  draft.body = "What is 198.51.100.7?";
  draft.agent_id = helper;
  send_chat_draft(state_, draft, "", true, true, true);
  ASSERT_FALSE(state_.idle()) << state_.status_text;
  // A job's status changes from frame to frame, so the statuses met on the way are collected, not
  // just the last one.
  std::set<std::string> seen;
  const server::api::ChatMessage* reply = nullptr;
  ASSERT_TRUE(run_until([&] {
    for (const server::api::AgentJob& job : state_.collaboration.feed.agent_jobs) {
      seen.insert(job.status);
    }
    // A frame may have rebuilt the messages, so the pointer is found anew each time. It stays good
    // after the wait, because no frame follows before its use.
    reply = nullptr;
    for (const server::api::ChatMessage& message : state_.collaboration.feed.messages) {
      if (message.body == "It is a sinkhole.") reply = &message;
    }
    // The reply and the finished status need not arrive in the same answer, so the wait asks for
    // both.
    return reply != nullptr && seen.count("succeeded") == 1;
  })) << state_.status_text;
  EXPECT_EQ(seen.count("queued"), 1u) << "the send's answer carries the queued job";
  ASSERT_EQ(state_.collaboration.feed.agent_jobs.size(), 1u);
  const server::api::AgentJob& job = state_.collaboration.feed.agent_jobs.front();
  EXPECT_EQ(job.agent_name, "Helper");
  EXPECT_EQ(job.attempt, 1);
  EXPECT_EQ(reply->actor_name, "Helper");
  const auto asked = provider_.requests();
  // One request to the provider, together with attempt 1 above, shows that the job was not run
  // twice.
  ASSERT_EQ(asked.size(), 1u);
  const std::string* authorization = asked.front().header("Authorization");
  ASSERT_NE(authorization, nullptr);
  // The key typed into the form has gone through the server and reaches the provider as a bearer
  // token.
  EXPECT_EQ(*authorization, "Bearer sk-desk-4711");
}

TEST_F(AgentsServerTest, AnExternalWorkersResetTokenIsSavedToANewOwnerOnlyFileIntegration) {
  sign_in();
  AgentForm form = default_agent_instructions();
  form.kind = AgentFormKind::external;
  form.name = "Relay";
  // Not a URL, so a managed agent would be refused with it; for an external one it is ignored.
  form.endpoint = "left over from the managed choice";
  save(std::move(form));
  const std::string relay = agent_id("Relay");
  ASSERT_FALSE(relay.empty());
  ASSERT_TRUE(state_.agents.worker_credential_notice) << "creation returns the token once";
  const std::string first = state_.agents.worker_credential_notice->token.text();
  // Shows that the first token works before the reset, so the 401 at the end is due to the reset.
  EXPECT_EQ(claim_with(first), 200);
  // Cleared so that the notice checked next can only come from the answer to the reset.
  state_.agents.worker_credential_notice.reset();

  team_request(state_, ResetWorkerToken{relay});
  ASSERT_TRUE(run_until([&] { return state_.idle(); }));
  ASSERT_TRUE(state_.agents.worker_credential_notice) << state_.status_text;
  EXPECT_EQ(state_.agents.worker_credential_notice->agent_name, "Relay");
  const std::string second = state_.agents.worker_credential_notice->token.text();
  EXPECT_NE(second, first);

  QueuedSaves dialogs;
  const std::filesystem::path file = dir_ / "out" / "relay.json";
  dialogs.paths = {file};
  save_worker_credential(state_, dialogs);
  EXPECT_EQ(state_.status_text, "Worker credential saved to " + base::path_text(file));
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask removes the file type and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(file, std::ios::binary);
  auto document = base::json::parse_json_value(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_TRUE(document);
  EXPECT_EQ(json_text(*document, "origin"), server_.url());
  EXPECT_EQ(json_text(*document, "token"), second);
  const Value* user = json_member(*document, "user");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(json_text(*user, "id"), relay);
  EXPECT_EQ(json_text(*user, "kind"), "external_agent");

  // The token is taken from the file and not from memory, so this proves that the saved credential
  // itself can be used.
  EXPECT_EQ(claim_with(json_text(*document, "token")), 200);
  EXPECT_EQ(claim_with(first), 401);
}

}  // namespace
}  // namespace tallyport::gui
