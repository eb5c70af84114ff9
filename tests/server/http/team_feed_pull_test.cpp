// The team server end to end through the built program, `serve` on loopback: a workflow
// published through the API, `feed pull` from that server twice (the second revalidates with
// its ETag and reuses the snapshot), and `deploy plan/apply` of the pulled snapshot; and a
// managed agent, run by the server's own runner, answering a member in chat.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/process.h"
#include "main/binary_runner.h"
#include "model/json_record.h"
#include "server/http/server_process.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"
#include "support/test_http_server.h"
#include "support/test_support.h"
#include "workflow/records/documents.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::server::http {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using main::testing::ProgramRun;
using tallyport::testing::read_file;
using tallyport::testing::write_file;

// Quotes and escapes text as a JSON string, for splicing into the request bodies built by hand
// below. Multi-line inputs such as the notes and the CSV feed need it, since a raw line break or
// quote would end or break the literal.
std::string as_json_string(std::string_view text) {
  std::string out;
  base::json::append_quoted(out, text);
  return out;
}

// Gives each test its own server process, data directory and administrator. Members are destroyed
// in reverse order, so temp_, declared first, outlives server_, whose process works inside that
// directory.
class TeamServeIntegrationTest : public ::testing::Test {
 protected:
  // A skip or a fatal assertion in here returns at once, and GoogleTest then does not run the test
  // body, so the tests can rely on origin_ and admin_ being set.
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the programs run by this test are built without ThreadSanitizer's tree";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the programs run by this test are built without ThreadSanitizer's tree";
#endif
#endif
    base::SpawnOptions spawn;
    // The output file lies beside the data directory, not in it, so the search for the key in the
    // agent test has to read it by name.
    spawn.stdout_path = home() / "serve.out";
    server_.emplace(main::testing::tallyport_binary(), std::vector<std::string>{}, home() / "data",
                    spawn);
    // This has to hold before admin_token(), whose requests dereference the client that started()
    // checks for.
    ASSERT_TRUE(server_->started());
    origin_ = "http://127.0.0.1:" + std::to_string(server_->port());
    // Blocks until the credentials file parses and its token gets a 200 from /api/me, so the
    // server is known to answer from here on. It gives an empty string when the polling runs out.
    admin_ = server_->admin_token();
    ASSERT_FALSE(admin_.empty()) << "the server did not start";
  }

  fs::path home() const { return temp_.path(); }

  base::http::Response call(const std::string& method, const std::string& path,
                            const std::string& token, const std::string& body = {}) {
    return server_->call(method, path, token, body);
  }

  // Calls the API and parses the reply, expecting a 200. The check is a non-fatal EXPECT because a
  // fatal ASSERT cannot be used in a function that returns a value, so after another status the
  // body is still parsed and the test goes on.
  Value answer(const std::string& method, const std::string& path, const std::string& token,
               const std::string& body = {}) {
    const base::http::Response response = call(method, path, token, body);
    EXPECT_EQ(response.status, 200) << method << " " << path << ": " << response.body;
    return tallyport::testing::parse_json_text(response.body);
  }

  // Creates an account as the administrator and returns its token, or an empty string when the
  // answer has none. The name and role go into the JSON unescaped, so pass only text without
  // quotes or backslashes.
  std::string member(const std::string& name, const std::string& role) {
    const Value made = answer("POST", "/api/users", admin_,
                              "{\"name\":\"" + name + "\",\"role\":\"" + role + "\"}");
    const Value* token = made.find("token");
    return token != nullptr && token->is_string() ? token->as_string() : std::string();
  }

  // Runs the program with the scratch directory as its working directory, so relative names in the
  // arguments, such as first.json, are the files the tests read back through home().
  ProgramRun tp(const std::vector<std::string>& args) const {
    main::testing::ProgramSetup setup;
    setup.working_directory = home().native();
    setup.environment = {"HOME=" + home().native(), "PATH=/usr/bin:/bin"};
    return main::testing::run_tallyport(args, setup);
  }

  tallyport::testing::ScratchDir temp_{"team-feed-test-"};
  std::string origin_;
  std::optional<testing::ServerProcess> server_;
  std::string admin_;
};

TEST_F(TeamServeIntegrationTest, PublishedReleaseIsPulledRevalidatedAndDeployed) {
  const std::string rita = member("Rita", "reviewer");
  const std::string pia = member("Pia", "publisher");
  write_file(home() / "feed-token", member("Feed", "feed_reader") + "\n");

  answer("POST", "/api/workflows", admin_,
         "{\"config\":" + model::to_compact(workflow::testing::two_source_config()) + "}");
  // Every step names the workflow revision it expects: 1 here, 2 for the decisions and 3 for the
  // publish. Adding or dropping a step that changes the workflow shifts the numbers after it.
  const Value prepared = answer(
      "POST", "/api/workflows/wf/prepare", rita,
      "{\"expected_revision\":1,\"inputs\":[{\"name\":\"notes\",\"content\":" +
          as_json_string(workflow::testing::kNotes) + ",\"format\":\"text\"},{\"name\":\"feed\"," +
          "\"content\":" + as_json_string(workflow::testing::kFeed) + ",\"format\":\"csv\"}]}");
  std::string ids;
  std::vector<std::string> values;
  // Joins the quoted ids with commas, so ids a and b become "a","b", ready to stand inside the
  // brackets of the decisions body. The values are kept to check the counts and the deployed file
  // later.
  for (const Value& item : prepared.find("run")->find("review")->find("indicators")->as_array()) {
    ids += (ids.empty() ? "" : ",") + as_json_string(item.find("id")->as_string());
    values.push_back(item.find("value")->as_string());
  }
  const Value decided = answer("POST", "/api/workflows/wf/decisions", rita,
                               "{\"expected_revision\":2,\"ids\":[" + ids +
                                   "],\"state\":\"keep\",\"reason\":\"Seen in the capture\"}");
  // Publishing repeats the digest that the decisions answer returned, which ties the release to
  // the candidate just decided on.
  const Value published =
      answer("POST", "/api/workflows/wf/publish", pia,
             "{\"expected_revision\":3,\"expected_digest\":" +
                 as_json_string(decided.find("candidate_digest")->as_string()) + "}");
  const std::string release_id = published.find("release")->find("id")->as_string();

  const std::vector<std::string> pull = {"feed",       "pull", "--server",     origin_,
                                         "--workflow", "wf",   "--token-file", "feed-token"};
  // Takes the base arguments by value, so pull stays unchanged and serves both pulls.
  auto with = [&](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  ProgramRun run = tp(with(pull, {"-o", "first.json"}));
  ASSERT_EQ(run.status, 0) << run.err;
  Value result = tallyport::testing::parse_json_text(run.out);
  EXPECT_EQ(result.find("release_id")->as_string(), release_id);
  EXPECT_FALSE(result.find("cached")->as_bool());
  // All indicators were marked keep and this pull names no previous snapshot, so each one counts
  // as added.
  EXPECT_EQ(result.find("added")->as_u64(), values.size());
  auto first = workflow::parse_applied_snapshot(read_file(home() / "first.json"));
  ASSERT_TRUE(first.has_value());
  // The second pull can revalidate only if the first snapshot stored a tag. The assertion also
  // guards the comparison of the two tags below.
  ASSERT_TRUE(first->source_etag.has_value());
  EXPECT_EQ(first->published_indicators.size(), values.size());

  // The second pull sends the first one's tag, gets 304 and carries its indicators over.
  run = tp(with(pull, {"--previous", "first.json", "-o", "second.json"}));
  ASSERT_EQ(run.status, 0) << run.err;
  result = tallyport::testing::parse_json_text(run.out);
  EXPECT_TRUE(result.find("cached")->as_bool());
  EXPECT_EQ(result.find("release_id")->as_string(), release_id);
  auto second = workflow::parse_applied_snapshot(read_file(home() / "second.json"));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->source_etag, first->source_etag);
  EXPECT_EQ(second->published_indicators, first->published_indicators);

  run = tp({"deploy", "plan", "--snapshot", "second.json", "--target", "splunk", "--destination",
            "lookup.csv", "-o", "plan.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  auto plan = workflow::parse_deployment_plan(read_file(home() / "plan.json"));
  ASSERT_TRUE(plan.has_value());
  // Applying needs the approval digest of the plan as confirmation, so the plan file is parsed
  // first and the digest taken from it.
  run = tp({"deploy", "apply", "--plan", "plan.json", "--confirm", plan->approval_digest,
            "--receipt", "receipt.json"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string lookup = read_file(home() / "lookup.csv");
  EXPECT_EQ(lookup, plan->new_content);
  // A substring search is enough here, as the exact bytes were already compared with the plan;
  // this ties the file back to the values that were reviewed.
  for (const auto& value : values) {
    EXPECT_NE(lookup.find(value), std::string::npos) << value;
  }
}

// The runner that `serve` starts after its listening line: a member asks a managed agent in
// chat and the agent's reply, fetched from a chat-completions server on loopback, is in the
// room within two ticks of the runner's 750 ms grid (with slack for a loaded machine). The key
// goes only in the provider's Authorization header: no answer, nothing the server printed and
// no byte of the database holds it.
TEST_F(TeamServeIntegrationTest, AManagedAgentAnswersInChatThroughTheServersOwnRunner) {
  // A distinctive text, so that finding it anywhere in the collected output at the end can only
  // mean that the key got there.
  const std::string key = "sk-serve-runner-5150";
  tallyport::testing::TestHttpServer provider;
  provider.route(
      "POST", "/v1/chat/completions",
      tallyport::testing::ScriptedReply(
          200, R"({"model":"m-1","choices":[{"message":{"content":"Known sinkhole."}}]})"));
  // The endpoint ends in /v1 while the provider's route is /v1/chat/completions, so the reply
  // arrives only if the server adds /chat/completions to the configured endpoint.
  const Value agent =
      answer("POST", "/api/agents", admin_,
             R"({"name":"Helper","kind":"managed","endpoint":")" + provider.origin() +
                 R"(/v1","model":"m-1","api_key":")" + key + R"(","instructions":"Be brief."})");
  ASSERT_NE(agent.find("agent"), nullptr);
  const std::string agent_id = agent.find("agent")->find("id")->as_string();
  const std::string ann = member("Ann", "reviewer");
  ASSERT_FALSE(ann.empty());

  // Taken before the question is posted, so the measured time includes that request as well as the
  // runner's wait and the provider's answer.
  const auto asked = std::chrono::steady_clock::now();
  const Value sent = answer("POST", "/api/chat/messages", ann,
                            R"({"client_message_id":"c1e00000-0000-4000-8000-000000000001",)"
                            R"("body":"Is sinkhole.example bad?","agent_id":")" +
                                agent_id + R"("})");
  ASSERT_NE(sent.find("agent_job"), nullptr) << base::json::to_compact(sent);

  // The agent's reply, as the room's messages list it.
  std::vector<std::string> room;
  // Sleeps for up to 600 × 25 ms = 15 s, well past the limit of 4.5 s checked below. A late reply
  // therefore still shows up in the room and fails only the time check.
  for (int i = 0; i < 600; ++i) {
    const Value page = answer("GET", "/api/chat/messages", ann);
    // Each page lists the messages afresh, so without this the question would be counted again on
    // every round and end the loop before the agent had replied.
    room.clear();
    if (const Value* messages = page.find("messages"); messages != nullptr) {
      for (const Value& m : messages->as_array()) {
        room.push_back(m.find("actor_name")->as_string() + ": " + m.find("body")->as_string());
      }
    }
    if (room.size() >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  const auto answered = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(room,
            (std::vector<std::string>{"Ann: Is sinkhole.example bad?", "Helper: Known sinkhole."}));
  // 2 × 750 ms for the ticks plus 3,000 ms of slack gives 4,500 ms. The time also includes up to
  // one polling pause.
  EXPECT_LT(answered, std::chrono::milliseconds(2 * 750 + 3000));
  // Read once, without polling: by the time the reply is visible in the room, the job has to be
  // marked as succeeded.
  const Value jobs = answer("GET", "/api/agent-jobs", ann);
  ASSERT_EQ(jobs.find("jobs")->as_array().size(), 1u);
  EXPECT_EQ(jobs.find("jobs")->as_array()[0].find("status")->as_string(), "succeeded");

  // What the provider was sent.
  const std::vector<tallyport::testing::ReceivedRequest> calls = provider.requests();
  // Exactly one call also shows that the job was not run twice, and it makes the indexing below
  // valid.
  ASSERT_EQ(calls.size(), 1u);
  const Value body = tallyport::testing::parse_json_text(calls[0].body);
  EXPECT_EQ(body.find("model")->as_string(), "m-1");
  EXPECT_EQ(body.find("messages")->as_array().size(), 2u);
  EXPECT_NE(body.find("max_tokens"), nullptr);
  ASSERT_NE(calls[0].header("authorization"), nullptr);
  EXPECT_EQ(*calls[0].header("authorization"), "Bearer " + key);

  // Uses call() rather than answer() to search the bodies as raw text, before any parsing.
  std::string everything = call("GET", "/api/agents", admin_).body +
                           call("GET", "/api/agent-jobs", ann).body +
                           call("GET", "/api/chat/messages", ann).body +
                           call("GET", "/api/audit", admin_).body + read_file(home() / "serve.out");
  // Reads each regular file directly in the data directory, not just the main database, so side
  // files that SQLite may keep next to it, such as a write-ahead log, are searched too.
  for (const fs::directory_entry& entry : fs::directory_iterator(home() / "data")) {
    if (entry.is_regular_file()) everything += read_file(entry.path());
  }
  EXPECT_EQ(everything.find(key), std::string::npos);
}

}  // namespace
}  // namespace tallyport::server::http
