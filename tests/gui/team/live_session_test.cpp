// The live session of the desktop's team client without a server: ending a session and its
// leave request, scope switches, the per-frame tick with its cadence, the sync worker's
// requests and failure texts, the graph fetch and what an answer changes outside the feed.
// The workers run on the test's thread when it says so, over a scripted exchange.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "gui/team/accounts/signins.h"
#include "gui/team/collaboration/collaboration_state.h"
#include "gui/team/collaboration/live_records.h"
#include "gui/team/collaboration/live_worker.h"
#include "gui/team/http/team_http.h"
#include "gui/team/team_answer_records.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_fakes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using namespace std::chrono_literals;
using HttpResult = base::Result<base::http::Response, base::http::Failure>;

constexpr std::string_view kSessionServer = "http://127.0.0.1:4783";

using tallyport::testing::whole_json;

HttpResult answer(long status, std::string body) {
  base::http::Response response;
  response.status = status;
  response.body = std::move(body);
  return response;
}
HttpResult ok(const std::string& json_text) { return answer(200, json_text); }
HttpResult failure(base::http::FailureKind kind) {
  return base::http::Failure{kind, base::Error("wire trouble")};
}

struct Sent {
  std::string method;
  std::string path;  // the URL after the server
  std::string token;
  Value body;
};

class LiveSessionTest : public ::testing::Test {
 protected:
  LiveSessionTest() {
    TeamServices services;
    services.run_request = threads_.starter();
    services.start_thread = threads_.starter();
    services.secrets = store_;
    services.live_exchange = [this](const TeamHttpRequest& request, const TeamClientSettings&,
                                    const TeamHttpSettings&) -> HttpResult {
      Sent sent{request.method,
                request.url.substr(std::min(request.url.size(), kSessionServer.size())),
                request.token, Value()};
      if (request.json_body) sent.body = whole_json(*request.json_body);
      sent_.push_back(std::move(sent));
      if (answers_.empty()) return ok("{}");
      HttpResult next = std::move(answers_.front());
      answers_.pop_front();
      return next;
    };
    state_ = new_team_state(dir_.path(), std::move(services));
    state_.session.server_url = std::string(kSessionServer);
    state_.session.access_token = testing::team_token('a');
    state_.session.identity =
        identity_record(whole_json(R"({"user":{"id":"u1","name":"Ann","role":"reviewer"}})"));
    frame_.time = Clock::time_point{} + 100s;
  }

  void tick(std::chrono::milliseconds later = 16ms) {
    frame_.time += later;
    frame_.repaint_after.reset();
    sync_live_collaboration(state_, frame_);
  }
  // Runs the held workers with these answers, in order.
  void run(std::vector<HttpResult> answers) {
    for (auto& a : answers) answers_.push_back(std::move(a));
    threads_.run_all();
  }
  const LiveFeed& feed() const { return state_.collaboration.feed; }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const Sent& s : sent_) out.push_back(s.method + " " + s.path);
    return out;
  }

  tallyport::testing::ScratchDir dir_{"live-session"};
  testing::HeldThreads threads_;
  std::shared_ptr<testing::FakeSecretStore> store_ = std::make_shared<testing::FakeSecretStore>();
  std::deque<HttpResult> answers_;
  std::vector<Sent> sent_;
  testing::TestFrame frame_;
  TeamState state_;
};

TEST_F(LiveSessionTest, EndingASessionSendsALeaveOnlyForAServerTokenAndAnAcceptedUrl) {
  std::string bad_digit = testing::team_token('a');
  bad_digit.back() = 'g';
  struct Case {
    std::string url;
    std::string token;
    bool leaves;
  };
  const std::vector<Case> cases = {
      {std::string(kSessionServer), testing::team_token('F'), true},
      {std::string(kSessionServer), bad_digit, false},
      {std::string(kSessionServer), testing::team_token('a') + "0", false},
      {"http://example.com", testing::team_token('a'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token + " at " + c.url);
    sent_.clear();
    const std::string session = state_.collaboration.session_id;
    const std::uint64_t generation = state_.collaboration.generation;
    const auto old_flag = state_.collaboration.stop_flag;
    end_live_session(state_, c.url, c.token);
    EXPECT_TRUE(old_flag->load());
    EXPECT_FALSE(state_.collaboration.stop_flag->load());
    EXPECT_EQ(state_.collaboration.generation, generation + 1);
    EXPECT_NE(state_.collaboration.session_id, session);
    EXPECT_EQ(state_.collaboration.session_id.size(), 36u);
    threads_.run_all();
    if (c.leaves) {
      ASSERT_EQ(paths(), std::vector<std::string>{"POST /api/collaboration/leave"});
      EXPECT_EQ(sent_[0].token, c.token);
      EXPECT_EQ(sent_[0].body, whole_json(R"({"session_id":")" + session + R"("})"));
    } else {
      EXPECT_TRUE(sent_.empty());
    }
  }
}

TEST_F(LiveSessionTest, TheTickPollsEveryTwoSecondsFromTheStartAndAppliesAnswersInOrder) {
  tick();
  ASSERT_EQ(threads_.held.size(), 1u);
  tick();
  EXPECT_EQ(frame_.repaint_after, 150ms) << "while the sync is in flight";
  run({ok(R"({"messages":[{"id":1,"text":"hi"}],"next_message":1,"next_activity":4,)"
          R"("presence":[{"session_id":"s","user_id":"u2"}]})")});
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].path, "/api/collaboration/sync");
  EXPECT_EQ(
      sent_[0].body,
      whole_json(R"({"session_id":")" + state_.collaboration.session_id +
                 R"(","workflow_id":null,"view":"review","selected_ioc":null,"after_activity":0,)"
                 R"("after_message":0,"after_edit":0,"read_up_to":null,"typing":false})"));

  tick();
  ASSERT_EQ(feed().messages.size(), 1u);
  EXPECT_EQ(feed().presence.size(), 1u);
  EXPECT_EQ(frame_.repaint_after, 0ms);  // the applied answer is drawn at once
  EXPECT_TRUE(threads_.held.empty()) << "the next sync waits out the two seconds";
  tick(1000ms);
  EXPECT_EQ(frame_.repaint_after, 500ms);
  EXPECT_TRUE(threads_.held.empty());

  // Two seconds after the previous start, in the chat view reading the newest messages while
  // typing: the cursors, the read mark and the typing flag go with the next sync.
  state_.current_section = TeamSection::messages;
  state_.collaboration.last_keystroke = frame_.time;
  tick(1000ms);
  ASSERT_EQ(threads_.held.size(), 1u);
  run({ok(R"({"has_more":true,"next_message":9})")});
  const Value& body = sent_.back().body;
  EXPECT_EQ(json_integer(json_member(body, "after_message")), 1);
  EXPECT_EQ(json_integer(json_member(body, "after_activity")), 4);
  EXPECT_EQ(json_integer(json_member(body, "read_up_to")), 1);
  EXPECT_TRUE(json_true(body, "typing"));
  EXPECT_EQ(json_text(body, "view"), "chat");

  // More to come: the next sync starts in the frame that applied the answer.
  tick();
  EXPECT_EQ(feed().after_message, 9);
  EXPECT_EQ(threads_.held.size(), 1u);
}

TEST_F(LiveSessionTest, AScopeChangeCancelsTheSyncInFlightAndStartsAfreshOnceItAnswers) {
  tick();
  run({ok(R"({"messages":[{"id":3}],"next_message":3,"rooms":[{"room_key":""}]})")});
  tick();
  tick(2000ms);
  ASSERT_EQ(threads_.held.size(), 1u);
  const auto in_flight_flag = state_.collaboration.stop_flag;
  const std::uint64_t generation = state_.collaboration.generation;

  // The same scope again changes nothing.
  switch_chat_room(state_, std::nullopt);
  EXPECT_EQ(state_.collaboration.generation, generation);
  EXPECT_FALSE(in_flight_flag->load());

  // Opening a workflow follows its room: the old sync is told to stop, the lists are emptied
  // but for the rooms, and nothing new starts until the old reply has come and gone.
  state_.workflow.id = "wf-1";
  tick();
  EXPECT_TRUE(in_flight_flag->load());
  EXPECT_EQ(state_.collaboration.generation, generation + 1);
  EXPECT_EQ(feed().scope_workflow_id, "wf-1");
  EXPECT_TRUE(feed().messages.empty());
  EXPECT_EQ(feed().after_message, 0);
  EXPECT_EQ(feed().rooms.size(), 1u);
  EXPECT_EQ(threads_.held.size(), 1u);

  run({});
  EXPECT_EQ(sent_.size(), 1u) << "the cancelled sync gives up before sending";
  tick();
  ASSERT_EQ(threads_.held.size(), 1u) << "the new scope's first sync starts at once";
  run({});
  EXPECT_EQ(json_text(sent_.back().body, "workflow_id"), "wf-1");
  EXPECT_EQ(json_integer(json_member(sent_.back().body, "after_message")), 0);
}

TEST_F(LiveSessionTest, WorkerFailuresBecomeTheirTexts) {
  struct Case {
    std::string name;
    std::vector<HttpResult> answers;
    bool stopped;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({"no answer",
                   {failure(base::http::FailureKind::connect)},
                   false,
                   std::string(kSyncInterruptedText)});
  cases.push_back({"timeout",
                   {failure(base::http::FailureKind::timeout)},
                   false,
                   std::string(kSyncInterruptedText)});
  cases.push_back({"declared too long",
                   {failure(base::http::FailureKind::refused_head)},
                   false,
                   std::string(kCollaborationTooLargeText)});
  cases.push_back({"read too long",
                   {failure(base::http::FailureKind::too_large)},
                   false,
                   std::string(kCollaborationTooLargeText)});
  cases.push_back({"unbuildable",
                   {failure(base::http::FailureKind::request)},
                   false,
                   std::string(kSyncInitFailedText)});
  cases.push_back({"401 not JSON",
                   {answer(401, "<html>")},
                   false,
                   "HTTP 401: The server returned an unreadable response."});
  cases.push_back({"500 with a message",
                   {answer(500, R"({"error":{"message":"Database busy"}})")},
                   false,
                   "HTTP 500: Database busy"});
  cases.push_back({"500 without one",
                   {answer(500, R"({"error":{"code":"x"}})")},
                   false,
                   "HTTP 500: Live collaboration is unavailable. Check the server version and "
                   "your access."});
  cases.push_back({"stopped before", {}, true, "Canceled"});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    for (auto& a : c.answers) answers_.push_back(std::move(a));
    auto job = build_sync_job(state_, frame_.time);
    ASSERT_TRUE(job);
    job->generation = 7;
    if (c.stopped) job->stop_flag = std::make_shared<std::atomic<bool>>(true);
    auto [sender, receiver] = SyncChannel::make(nullptr);
    live_collaboration_worker(*job, std::move(sender));
    auto received = receiver.try_receive();
    ASSERT_TRUE(std::holds_alternative<SyncReply>(received));
    const SyncReply& reply = std::get<SyncReply>(received);
    EXPECT_EQ(reply.generation, 7u);
    ASSERT_TRUE(std::holds_alternative<SyncFailed>(reply.outcome));
    EXPECT_EQ(live_failure_text(std::get<SyncFailed>(reply.outcome).failure), c.text);
    EXPECT_EQ(sent_.size(), c.stopped ? 0u : 1u);
    answers_.clear();
  }
}

TEST_F(LiveSessionTest, FailuresOfTheTickAndALostSignIn) {
  // A failing server: the text shows and the retry follows two seconds after the failed start.
  tick();
  run({answer(500, R"({"error":{"message":"Database busy"}})")});
  tick();
  EXPECT_EQ(feed().live_error, "HTTP 500: Database busy");
  tick(1984ms);
  ASSERT_EQ(threads_.held.size(), 1u);

  // A worker that ended without a word.
  threads_.held.clear();
  tick();
  EXPECT_EQ(feed().live_error, "Live update interrupted. Reconnecting…");

  // A worker that cannot start reads the same way on the next frame.
  state_.collaboration.feed.live_error.clear();
  threads_.refuse = true;
  tick(2000ms);
  tick();
  EXPECT_EQ(feed().live_error, "Live update interrupted. Reconnecting…");
  threads_.refuse = false;

  // A refused server URL: its text, no thread, tried again the next frame.
  state_.session.server_url = "ftp://example.com";
  tick(2000ms);
  EXPECT_TRUE(threads_.held.empty());
  EXPECT_EQ(feed().live_error,
            validate_server_url(state_.session.server_url, "/").error().message());
  state_.session.server_url = std::string(kSessionServer);

  // 403 in the chat view with a one-time credential on screen: the session ends, the
  // credential stays, and nothing syncs any more.
  state_.current_section = TeamSection::messages;
  state_.members.issued_credential =
      Account{std::string(kSessionServer), "u9", "Bo", "viewer", "tok", false};
  tick();
  run({answer(403, R"({"error":{"message":"Forbidden"}})")});
  tick();
  EXPECT_FALSE(state_.signed_in());
  EXPECT_EQ(state_.status_text,
            "This sign-in no longer has access to the team workbench. Reconnect using your "
            "existing team account.");
  EXPECT_TRUE(state_.members.issued_credential.has_value());
  EXPECT_TRUE(feed().messages.empty());
  EXPECT_TRUE(feed().live_error.empty());
  sent_.clear();
  threads_.run_all();
  EXPECT_EQ(paths(), std::vector<std::string>{"POST /api/collaboration/leave"});
  tick(5000ms);
  EXPECT_TRUE(threads_.held.empty());
  EXPECT_FALSE(frame_.repaint_after.has_value());
}

TEST_F(LiveSessionTest, TheGraphIsFetchedInTheRelationshipsSectionWhenItCouldHaveChanged) {
  state_.workflow.id = "wf 1";
  state_.current_section = TeamSection::relationships;
  state_.collaboration.graph.search = "  evil host\t";
  const std::string nodes =
      R"({"nodes":[{"id":"n1","kind":"ioc","label":"evil","indicator_id":"i-1"}],"edges":[],)"
      R"("workflow_revision":5})";
  tick();
  run({ok(R"({"workflow_revision":5,"next_activity":10})"), ok(nodes)});
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"POST /api/collaboration/sync",
                                      "GET /api/graph?workflow_id=wf+1&q=evil+host&limit=150"}));
  EXPECT_EQ(json_text(sent_[0].body, "view"), "graph");
  tick();
  const GraphModel& graph = state_.collaboration.graph;
  ASSERT_EQ(graph.document.nodes.size(), 1u);
  EXPECT_FALSE(graph.loading);
  EXPECT_EQ(graph.graph_loaded_revision, 5);
  EXPECT_EQ(graph.graph_activity_cursor, 10);

  // Only chat and agent activity, the same revision: no graph request. The selected node's
  // indicator goes with the sync.
  state_.collaboration.graph.selected_node = "n1";
  tick(2000ms);
  run({ok(R"({"workflow_revision":5,"activity":[{"id":11,"action":"chat.message",)"
          R"("workflow_id":"wf 1"},{"id":12,"action":"agent.job","workflow_id":"wf 1"}]})")});
  EXPECT_EQ(sent_.size(), 3u);
  EXPECT_EQ(json_text(sent_[2].body, "selected_ioc"), "i-1");
  tick();

  // A relevant change whose graph request times out: the sync answer still applies.
  tick(2000ms);
  run({ok(R"({"messages":[{"id":2}],"activity":[{"id":13,"action":"run.decide",)"
          R"("workflow_id":"wf 1"}]})"),
       failure(base::http::FailureKind::timeout)});
  EXPECT_EQ(sent_.size(), 5u);
  tick();
  EXPECT_EQ(feed().messages.size(), 1u);
  EXPECT_EQ(graph.graph_error, "The relationship graph could not refresh. Retrying…");
  EXPECT_TRUE(graph.loading);
  EXPECT_EQ(graph.document.nodes.size(), 1u);

  // A graph answer asked for before the graph's context changed is ignored, and the refresh
  // starts the next sync at once.
  tick(2000ms);
  state_.collaboration.graph.search = "evil";
  request_graph_refresh(state_.collaboration);
  run({ok("{}"), ok(R"({"nodes":[],"edges":[]})")});
  tick();
  EXPECT_EQ(graph.document.nodes.size(), 1u);
  EXPECT_TRUE(graph.loading);
  ASSERT_EQ(threads_.held.size(), 1u);
  run({ok("{}"), ok(R"({"nodes":[],"edges":[]})")});
  tick();
  EXPECT_TRUE(graph.document.nodes.empty());
  EXPECT_TRUE(graph.graph_error.empty());

  // Across workflows the scope is the team's and the query names no workflow.
  state_.collaboration.graph.across_workflows = true;
  tick();
  ASSERT_EQ(threads_.held.size(), 1u);
  run({ok("{}"), ok(R"({"nodes":[],"edges":[]})")});
  EXPECT_TRUE(json_member(sent_[sent_.size() - 2].body, "workflow_id")->is_null());
  EXPECT_EQ(sent_.back().path, "/api/graph?q=evil&limit=150");
}

TEST_F(LiveSessionTest, AnAnswerReachesTheIdentityTheWorkflowListTheAgentsAndTheReview) {
  state_.session.remember_signin = true;
  upsert_saved_signin(state_, *current_account(state_));
  state_.session.saved_signins[0].remembered = true;
  state_.workflow.id = "wf-1";
  hold_workflow_detail(state_.workflow, whole_json(R"({"revision":4})"));
  state_.publication.confirmed = true;
  tick();
  run({ok(R"({"user":{"id":"u1","name":"Ann","role":"publisher"},"workflow_id":"wf-1",)"
          R"("workflow_revision":5,"agent_catalog_revision":3,)"
          R"("activity":[{"id":2,"action":"release.publish"}]})")});
  tick();
  EXPECT_EQ(identity_user(state_).role, "publisher");
  ASSERT_EQ(state_.session.saved_signins.size(), 1u);
  EXPECT_EQ(state_.session.saved_signins[0].role, "publisher");
  EXPECT_EQ(store_->entries.size(), 1u) << "the remembered sign-in was written";
  EXPECT_FALSE(state_.publication.confirmed);
  EXPECT_TRUE(state_.workflow.revision_conflict);
  EXPECT_TRUE(state_.workflow.refresh_list);
  EXPECT_EQ(state_.agents.agent_catalog_revision, 3);
  EXPECT_TRUE(state_.agents.agents_reload_pending);

  // The catalog revision survives the end of a live session, not the end of the sign-in.
  end_live_session(state_, state_.session.server_url, state_.session.access_token);
  EXPECT_EQ(state_.agents.agent_catalog_revision, 3);
  reset_team_session(state_);
  EXPECT_FALSE(state_.agents.agent_catalog_revision.has_value());
}

}  // namespace
}  // namespace tallyport::gui
