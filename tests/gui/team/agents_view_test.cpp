// The AI agents section and the chat's agent requests in the headless App, driven by clicks:
// cancel and retry of jobs with the attempt they were seen at, the worker credential that
// survives a refused sign-in until it is dismissed, and the provider key wiped from the form
// and from the text field's own buffers once the form closes.

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "base/json/reader.h"
#include "base/json/writer.h"
#include "gui/app_fixture.h"
#include "gui/team/http/team_requests.h"
#include "gui/team/team_answer_records.h"
#include "gui/walkthrough.h"
#include "support/json_text.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using testing::team_token;

// Nothing has to listen here: requests go to the AgentServer exchange, and the address matters
// only for the URLs and texts compared.
constexpr const char* kServer = "http://127.0.0.1:4783";

using tallyport::testing::whole_json;

// The App's request workers run on their own threads: both sides lock.
struct AgentServer {
  std::mutex mutex;
  std::vector<TeamRequestJob> jobs;
  // Left empty, it makes the exchange answer with an empty object. It is called with the mutex
  // held, so it must not call of(), which takes the same lock. The tests set it before the App
  // starts or once requests have settled.
  std::function<TeamOutcome(const TeamRequestJob&)> answer;

  TeamRequestExchange exchange() {
    return [this](const TeamRequestJob& job) -> TeamOutcome {
      std::lock_guard lock(mutex);
      // Recorded before the answer is made, so a request that is refused counts as sent too.
      jobs.push_back(job);
      if (answer) return answer(job);
      return Value(Value::Object{});
    };
  }
  // Returns copies of the jobs of one request type, in the order they arrived, so the test can
  // read them after the lock is released.
  template <typename Request>
  std::vector<TeamRequestJob> of() {
    std::lock_guard lock(mutex);
    std::vector<TeamRequestJob> out;
    for (const auto& job : jobs) {
      if (std::holds_alternative<Request>(job.request)) out.push_back(job);
    }
    return out;
  }
};

// Ana's and Bo's agent requests, newest last: failed, running, failed at its last attempt,
// queued, answered and in a state this desktop does not know.
std::vector<server::api::AgentJob> jobs_of_each_state() {
  // Ids rise with the position, so index 0 is job 4 and index 1 is job 5, while the window draws
  // them from job 9 down. The user u1 is the one start_team signs in; job 7 belongs to somebody
  // else.
  return agent_job_records(whole_json(R"([
    {"id":4,"agent_name":"Scout","status":"failed","attempt":2,"requested_by":{"id":"u1","name":"Ana"},
     "error":{"code":"provider_failed","message":"The provider did not answer."},"updated_at":"2026-12-16T10:00:00Z"},
    {"id":5,"agent_name":"Scout","status":"running","attempt":1,"requested_by":{"id":"u1","name":"Ana"},
     "updated_at":"2026-12-16T10:00:00Z","context_truncated":true},
    {"id":6,"agent_name":"Scout","status":"failed","attempt":3,"requested_by":{"id":"u1","name":"Ana"}},
    {"id":7,"agent_name":"Scout","status":"queued","attempt":1,"requested_by":{"id":"u2","name":"Bo"}},
    {"id":8,"agent_name":"Scout","status":"succeeded","attempt":1,"requested_by":{"id":"u1","name":"Ana"}},
    {"id":9,"agent_name":"Scout","status":"paused","attempt":1,"requested_by":{"id":"u1","name":"Ana"}}
  ])"));
}

class AgentsViewTest : public testing::AppTest {
 protected:
  // Starts the App with the recording exchange and puts a signed-in session for u1 straight into
  // its state, so no sign-in request is needed. The exchange is part of the options and has to be
  // set before the start; the frames and settle() after it let the opening requests finish.
  App& start_team(ViewId view, std::string role) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
    AppOptions o = options();
    o.team_exchange = server_.exchange();
    App& app = harness_.start(std::move(o));
    // Tall enough for the sections under test, since the clicks go to the positions of drawn
    // items.
    ImGui::GetIO().DisplaySize = ImVec2(1360.0f, 2400.0f);
    TeamState& team = app.for_testing().team;
    team.services.live_exchange = testing::no_live_server();
    team.session.server_url = kServer;
    team.session.session_server = kServer;
    team.session.access_token = team_token('a');
    team.session.identity = identity_record(Value::Object{
        {"user", Value::Object{{"id", "u1"}, {"name", "Ana"}, {"role", std::move(role)}}}});
    app.for_testing().shell.view = view;
    harness_.frames(2);
    settle();
    return app;
  }
  TeamState& team() { return harness_.app().for_testing().team; }
  // Frames until no team request runs or is due; the workers are real threads, so the limit is
  // generous.
  void settle() {
    // Running out of time is not reported here; the checks that follow in the test would fail
    // instead. The two extra frames draw what the last answer changed, so that the probe shows it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      harness_.frame();
      if (team().idle() && !team().agents.agents_reload_pending) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    harness_.frames(2);
  }
  // Finds the item by its visible text, counted from 0 in drawing order, among windows whose name
  // begins with the given text. Gives nothing if there are fewer such items, which the tests also
  // use to show that a button is absent.
  std::optional<ProbedItem> nth(std::string_view label, std::size_t n,
                                std::string_view window = "##central") const {
    for (const ProbedItem& item : harness_.probe.items()) {
      if (item.shown() != label || !item.window.starts_with(window)) continue;
      // Counts down over the matches: for n = 1 the first match lowers n to 0 and the second one
      // is returned.
      if (n-- == 0) return item;
    }
    return std::nullopt;
  }
  void click_nth(std::string_view label, std::size_t n, std::string_view window = "##central") {
    std::optional<ProbedItem> item = nth(label, n, window);
    ASSERT_TRUE(item) << label << " " << n;
    // The mouse rests on the item for one frame before the click, so that the item is already
    // hovered when the button goes down.
    ImGui::GetIO().MousePos = item->centre();
    harness_.frame();
    harness_.click(item->centre());
    harness_.frames(3);
  }
  void click(std::string_view label, std::string_view window = "##central") {
    // A failed click is reported but does not stop the test, unlike in click_nth.
    EXPECT_TRUE(harness_.click_item(label, window)) << label;
  }

  AgentServer server_;
};

TEST_F(AgentsViewTest, JobsAreCancelledAndRetriedAtTheAttemptTheyWereSeenAt) {
  start_team(ViewId::team, "reviewer");
  open_team_section(team(), TeamSection::messages);
  settle();
  // Placed into the feed after settling, so that an answer from opening the section cannot
  // overwrite these jobs.
  team().collaboration.feed.agent_jobs = jobs_of_each_state();
  team().collaboration.agent_requests_open = true;
  harness_.frames(3);
  constexpr std::string_view kWindow = "Agent requests";
  // Active are the running job 5 and the queued job 7, failed are 4 and 6. The answered job 8 and
  // the unknown state of job 9 count in neither number.
  ASSERT_TRUE(harness_.item("Agent requests · 2 active · 2 failed", kWindow));
  // Newest first: Bo's queued job 7, then Ana's running job 5; job 6 at its last attempt.
  ASSERT_TRUE(nth("Cancel", 0, kWindow));
  EXPECT_TRUE(nth("Cancel", 0, kWindow)->disabled) << "not Ana's request";
  EXPECT_FALSE(nth("Cancel", 1, kWindow)->disabled);
  EXPECT_FALSE(nth("Cancel", 2, kWindow)) << "no button for answered or unknown states";
  ASSERT_TRUE(nth("Retry", 1, kWindow));
  // Job 6 is newer than job 4 and so comes first. Its attempts are used up, while job 4 is at its
  // second and may be tried again.
  EXPECT_TRUE(nth("Retry", 0, kWindow)->disabled) << "attempt 3 of 3";
  EXPECT_FALSE(nth("Retry", 1, kWindow)->disabled);

  // A retry is answered with a conflict and a cancel with the changed job 5, so both outcomes run
  // through the same view.
  server_.answer = [](const TeamRequestJob& job) -> TeamOutcome {
    if (job.url.ends_with("/retry")) {
      return TeamFailure{409, "job_attempt_changed", "The job moved to another attempt."};
    }
    return whole_json(R"({"job":{"id":5,"agent_name":"Scout","status":"cancelled","attempt":1,
                   "requested_by":{"id":"u1","name":"Ana"},"updated_at":"2026-12-16T10:00:05Z"}})");
  };
  click_nth("Cancel", 1, kWindow);
  settle();
  auto sent = server_.of<ActOnAgentJob>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, std::string(kServer) + "/api/agent-jobs/5/cancel");
  ASSERT_TRUE(sent[0].body);
  // The attempt shown in the row goes along with the request, so the server can refuse when the
  // job has moved on since, as it does for the retry below.
  EXPECT_EQ(base::json::to_compact(*sent[0].body), R"({"expected_attempt":1})");
  // The answer replaces job 5 where it stands: it is still at index 1.
  EXPECT_EQ(team().collaboration.feed.agent_jobs.at(1).status, "cancelled");
  EXPECT_EQ(team().status_text, "Ready");

  // Job 5 is cancelled now, so its row offers Retry too: the failed job 4 is the third Retry.
  harness_.frames(2);
  ASSERT_TRUE(nth("Retry", 2, kWindow));
  click_nth("Retry", 2, kWindow);
  settle();
  sent = server_.of<ActOnAgentJob>();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].url, std::string(kServer) + "/api/agent-jobs/4/retry");
  EXPECT_EQ(base::json::to_compact(*sent[1].body), R"({"expected_attempt":2})");
  EXPECT_EQ(team().status_text,
            "HTTP 409 Conflict: [job_attempt_changed] The job moved to another attempt.");
  // The refusal is shown in the status, and the job keeps the state it had.
  EXPECT_EQ(team().collaboration.feed.agent_jobs.at(0).status, "failed");
}

// The agent requests are one stop of Tab, a list the keys walk, passing over the requests that
// offer no enabled button: of the newest four none does, so Home reaches the fifth.
TEST_F(AgentsViewTest, TheListKeysPassOverAgentRequestsWithoutAnEnabledButton) {
  start_team(ViewId::team, "reviewer");
  open_team_section(team(), TeamSection::messages);
  settle();
  team().collaboration.feed.agent_jobs = jobs_of_each_state();
  team().collaboration.agent_requests_open = true;
  harness_.frames(3);
  constexpr std::string_view kWindow = "Agent requests";
  // The buttons are looked up before any key is pressed; their ids are what the focus is compared
  // with. They are the only two enabled buttons in the list.
  const std::optional<ProbedItem> cancel = nth("Cancel", 1, kWindow);  // job 5's
  const std::optional<ProbedItem> retry = nth("Retry", 1, kWindow);    // job 4's
  ASSERT_TRUE(cancel && retry);
  // The bound ends the search if Tab does not reach the list, and the check after it then reports
  // the failure.
  for (int i = 0; i < 80 && harness_.focused() != cancel->id; ++i) harness_.tab();
  ASSERT_EQ(harness_.focused(), cancel->id) << "Tab enters the list at its first enabled button";
  // One sequence, not separate cases: each key starts where the one before it left the focus. The
  // second Up finds nothing above job 5 and stays there, with no jump round to the end.
  const std::pair<int, ImGuiID> cases[] = {
      {keys::kDown, retry->id},    {keys::kUp, cancel->id},   {keys::kUp, cancel->id},
      {keys::kEnd, retry->id},     {keys::kHome, cancel->id}, {keys::kPageDown, retry->id},
      {keys::kPageUp, cancel->id},
  };
  for (const auto& [key, reached] : cases) {
    harness_.press(key);
    EXPECT_EQ(harness_.focused(), reached) << key;
  }
  harness_.tab();
  const std::optional<ProbedItem> after = harness_.focused_item();
  // Having nothing in focus passes as well; what matters is that Tab does not stop at another
  // place inside the list.
  EXPECT_FALSE(after && after->window.find("team_agent_job_list") != std::string::npos)
      << "Tab goes on past the list";
}

TEST_F(AgentsViewTest, AWorkerCredentialOutlivesARefusedSignInUntilItIsDismissed) {
  const std::string token = team_token('7');
  server_.answer = [&](const TeamRequestJob& job) -> TeamOutcome {
    if (std::holds_alternative<ListAgents>(job.request)) {
      return whole_json(R"({"agents":[{"id":"a2","name":"Relay","kind":"external","enabled":true},
                                {"id":"a1","name":"Scout","kind":"managed","enabled":true,
                                 "endpoint":"https://llm.example/v1","model":"m1"}]})");
    }
    if (std::holds_alternative<ResetWorkerToken>(job.request)) {
      return Value::Object{{"user", Value::Object{{"id", "a2"}, {"name", "Relay"}}},
                           {"token", token}};
    }
    // Of the requests answered here this one alone is refused, so the test chooses when the
    // session ends by asking for the members.
    if (std::holds_alternative<ListMembers>(job.request))
      return TeamFailure{401, "unauthorized", "Sign in again."};
    return Value(Value::Object{});
  };
  start_team(ViewId::team, "admin");
  open_team_section(team(), TeamSection::ai_agents);
  settle();
  ASSERT_TRUE(harness_.item("Reset worker token"));
  // A second Edit exists, so both agents have a row, and it is enabled while no credential is
  // waiting.
  EXPECT_EQ(nth("Edit", 1)->disabled, false);
  // The first click only asks for confirmation; the second sends the request.
  click("Reset worker token");
  click("Confirm worker token reset");
  settle();
  auto rotated = server_.of<ResetWorkerToken>();
  ASSERT_EQ(rotated.size(), 1u);
  EXPECT_EQ(rotated[0].url, std::string(kServer) + "/api/users/a2/rotate");
  // The agent is named in the URL, so there is nothing to send in a body.
  EXPECT_FALSE(rotated[0].body);
  ASSERT_TRUE(team().agents.worker_credential_notice);
  EXPECT_EQ(team().status_text,
            "External worker token reset. Save the replacement credential; its previous token no "
            "longer works.");
  EXPECT_TRUE(harness_.item("Save worker credential"));
  EXPECT_TRUE(nth("Edit", 0)->disabled) << "row buttons wait for the notice";
  EXPECT_TRUE(harness_.item("Add an agent")->disabled);

  // The next request finds the sign-in refused: the session ends, the notice stays.
  click("Refresh agents");
  settle();
  // The refresh above was answered normally; it is this request that brings the 401.
  team_request(team(), ListMembers{});
  settle();
  ASSERT_FALSE(team().signed_in());
  ASSERT_TRUE(team().agents.worker_credential_notice);
  ASSERT_TRUE(harness_.item("Save worker credential"));

  // The path is queued before the click, because the click opens the chooser and needs its answer.
  const std::filesystem::path file = path("relay.json");
  dialogs_->answers.push_back(file);
  click("Save worker credential");
  EXPECT_EQ(dialogs_->default_names.back(), "tallyport-agent-a2.json");
  EXPECT_FALSE(dialogs_->replace_offered.back()) << "the credential file is never replaced";
  EXPECT_EQ(dialogs_->filters.back(), "Tallyport agent credential|json");
  EXPECT_EQ(team().status_text, "Worker credential saved to " + base::path_text(file));
  std::ifstream in(file, std::ios::binary);
  const std::string written(std::istreambuf_iterator<char>(in), {});
  // Compared as a whole, with its order of keys and its spacing. The origin is still there
  // although the session has ended, because the notice keeps the address itself.
  EXPECT_EQ(written,
            "{\n  \"origin\": \"" + std::string(kServer) +
                "\",\n  \"schema_version\": 1,\n  \"token\": \"" + token +
                "\",\n  \"user\": {\n    \"id\": \"a2\",\n    \"kind\": \"external_agent\","
                "\n    \"name\": \"Relay\",\n    \"role\": \"viewer\"\n  }\n}");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The same name again is refused and leaves the file as it was.
  dialogs_->answers.push_back(file);
  click("Save worker credential");
  // The message names the path and asks for another one, and the notice stays open, so the token
  // can still be saved elsewhere.
  EXPECT_EQ(team().status_text, "A file already exists at " + base::path_text(file) +
                                    ". Choose a new filename for the worker credential.");
  click("Done — credential saved");
  EXPECT_FALSE(team().agents.worker_credential_notice);
  EXPECT_FALSE(harness_.item("Save worker credential"));
}

// Searches up to the capacity and not just the size: shortening a buffer leaves the old characters
// behind it, and these are what a wipe has to remove.
bool holds(const ImVector<char>& buffer, std::string_view text) {
  return std::string_view(buffer.Data, static_cast<std::size_t>(buffer.Capacity)).find(text) !=
         std::string_view::npos;
}
// Narrows wide characters one by one, which is exact for the ASCII keys searched for here.
bool holds(const ImVector<ImWchar>& buffer, std::string_view text) {
  std::string narrow;
  for (int i = 0; i < buffer.Capacity; ++i) narrow += static_cast<char>(buffer.Data[i]);
  return narrow.find(text) != std::string::npos;
}
// Looks through the state ImGui keeps for the text field being edited: the wide and the UTF-8
// text, the text from before the edit, and the whole undo storage, where deleted characters can
// remain.
bool widget_holds(std::string_view text) {
  const ImGuiInputTextState& s = GImGui->InputTextState;
  bool undo = false;
  std::string undone;
  for (ImWchar c : s.Stb.undostate.undo_char) undone += static_cast<char>(c);
  undo = undone.find(text) != std::string::npos;
  return holds(s.TextW, text) || holds(s.TextA, text) || holds(s.InitialTextA, text) || undo;
}

// The API help copies the two addresses an integration needs.
TEST_F(AgentsViewTest, TheApiHelpCopiesTheApiAndTheOpenApiDocumentEndpoints) {
  start_team(ViewId::team, "reviewer");
  open_team_section(team(), TeamSection::ai_agents);
  settle();
  click("API access & integrations");
  harness_.frames(2);
  click("Copy API endpoint");
  // Checked before the second copy, which replaces what the clipboard holds.
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), std::string(kServer) + "/api");
  click("Copy specification endpoint");
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), std::string(kServer) + "/api/openapi.json");
}

TEST_F(AgentsViewTest, ATypedProviderKeyIsWipedWhenTheFormIsCancelledOrSaved) {
  // Like a server's record, this says that a key is configured without containing it.
  const std::string saved_agent =
      R"({"id":"a3","name":"Local","kind":"managed","enabled":true,"api_key_configured":true})";
  // Turned on by the save, so the list is empty on the first round and holds the agent once it has
  // been created.
  bool created = false;
  server_.answer = [&](const TeamRequestJob& job) -> TeamOutcome {
    if (std::holds_alternative<ListAgents>(job.request)) {
      return whole_json(created ? R"({"agents":[)" + saved_agent + "]}" : R"({"agents":[]})");
    }
    if (std::holds_alternative<SaveAgent>(job.request)) {
      created = true;
      return whole_json(R"({"agent":)" + saved_agent + "}");
    }
    return Value(Value::Object{});
  };
  start_team(ViewId::team, "admin");
  open_team_section(team(), TeamSection::ai_agents);
  settle();
  ASSERT_TRUE(harness_.item("Add an agent"));
  // Both ways of leaving the form run in one App. Cancelling comes first, so the second round also
  // shows that the form opens clean after it.
  for (const char* leave : {"Cancel settings", "Create agent"}) {
    click("Add an agent");
    ASSERT_TRUE(team().agents.agent_form);
    EXPECT_TRUE(harness_.item("Save agent")->disabled) << "no name yet";
    click("##agent_name");
    harness_.type("Local");
    harness_.frames(2);
    click("##agent_endpoint");
    harness_.type("http://localhost:1234/v1");
    harness_.frames(2);
    click("##agent_model");
    harness_.type("qwen");
    harness_.frames(2);
    click("##agent_api_key");
    harness_.type("sk-typed-secret");
    harness_.frames(2);
    ASSERT_EQ(team().agents.agent_form->api_key.text(), "sk-typed-secret");
    // Without this the later check would prove nothing, since it would also pass if the field had
    // not held the key at all.
    ASSERT_TRUE(widget_holds("sk-typed-secret")) << "the field's own copy, before";
    click(leave);
    settle();
    EXPECT_FALSE(team().agents.agent_form) << leave;
    // Searches for a shorter piece than was typed, so a buffer overwritten only in part is found
    // too.
    EXPECT_FALSE(widget_holds("sk-typed")) << leave;
    EXPECT_EQ(team().status_text.find("sk-"), std::string::npos);
  }
  auto saved = server_.of<SaveAgent>();
  // Two rounds but one request: cancelling the form sends nothing.
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].method, "POST");
  ASSERT_TRUE(saved[0].body);
  // The key reaches the request whole, so wiping the form does not come before the body is built.
  EXPECT_EQ(base::json::to_compact(*saved[0].body->find("api_key")), R"("sk-typed-secret")");
  EXPECT_EQ(base::json::to_compact(*saved[0].body->find("endpoint")),
            R"("http://localhost:1234/v1")");
  EXPECT_EQ(team().agents.agent_list.size(), 1u);
}

}  // namespace
}  // namespace tallyport::gui
