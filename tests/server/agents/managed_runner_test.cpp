/*
 * Runs the managed agent runner against a team server and a scripted provider. A job begins with
 * `ask`, which posts a chat message over HTTP; the runner claims it from the store, calls the
 * provider through the function it was given, and records the reply or the failure, which the
 * tests read back over HTTP. Jobs are queued and the provider scripted before `run_agents`,
 * because the first tick comes at once. The last test adds a second process that holds the
 * database's write lock, to see how the runner and a member's write behave beside each other.
 */
#include "server/agents/managed_runner.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>

#include "base/process.h"
#include "server/http/team_server_fixture.h"
#include "server/http/workflow_routes_fixture.h"
#include "server/store/team_database.h"
#include "support/file_bytes.h"
#include "support/numbered_uuid.h"
#include "support/test_http_server.h"

namespace tallyport::server {
namespace {

using http::testing::Json;
using http::testing::parse;
using http::testing::Reply;
using http::testing::text_of;
using tallyport::testing::ReceivedRequest;
using tallyport::testing::ScriptedReply;
using tallyport::testing::TestHttpServer;
using Clock = std::chrono::steady_clock;

const std::string kRunnerKey = "sk-runner-secret-4711";
const std::string kPath = "/v1/chat/completions";
const std::string kAnswer =
    R"({"model":"m-2","choices":[{"message":{"content":"It is a sinkhole."}}]})";

std::int64_t integer(const Json& value) {
  return value.is_u64() ? static_cast<std::int64_t>(value.as_u64()) : value.as_i64();
}

TEST(RunnerGridTest, MissedTicksAreNotMadeUp) {
  const Clock::time_point start{};
  using std::chrono::milliseconds;
  // Times are milliseconds after `start`, on a grid of 750. The next tick is the first grid point
  // strictly after the moment the last was taken: 2000 gives 2250, while 2250, a grid point
  // itself, gives 3000.
  struct Case {
    int due, taken, next;
  } cases[] = {
      {0, 0, 750},         // the first tick, at once
      {750, 755, 1500},    // 5 ms late is on time
      {750, 756, 1500},    // later: the first grid point after it was taken
      {750, 2000, 2250},   // a long tick: the overdue one runs, the missed ones do not
      {1500, 2250, 3000},  // on a grid point exactly
  };
  for (const Case& c : cases) {
    EXPECT_EQ(next_tick_due(start, start + milliseconds(c.due), start + milliseconds(c.taken),
                            kRunnerPeriod),
              start + milliseconds(c.next))
        << c.due << " " << c.taken;
  }
}

class ManagedRunnerTest : public http::testing::TeamServerFixture {
 protected:
  void SetUp() override {
    TeamServerFixture::SetUp();
    start();
    ann_ = member("Ann");
    // The endpoint ends in a slash and the model has spaces around it; the provider must still be
    // reached at exactly `kPath` and asked for `m-1`.
    const Reply made = call("POST", "/api/agents", admin_token_,
                            R"({"name":"Helper","kind":"managed","endpoint":")" +
                                provider_.origin() + R"(/v1/","model":" m-1 ","api_key":")" +
                                kRunnerKey + R"(","instructions":"Be brief."})");
    ASSERT_EQ(made.status, 200u) << made.body;
    agent_id_ = text_of(*parse(made.body).find("agent"), "id");
  }

  void TearDown() override {
    // The runner works on `store_`, so its ticks have to end before the base fixture is taken
    // down. The pointer is null when set-up failed before `run_agents`.
    if (runner_) runner_->stop();
    TeamServerFixture::TearDown();
  }

  void run_agents() {
    runner_ = std::make_unique<ManagedAgentRunner>(
        store_, clock_, [this](agent_provider::ProviderCall c) {
          return agent_provider::call_chat_completions(std::move(c), settings_);
        });
    runner_->start();
  }

  // Ann asks the agent in the team room; the new job's id.
  std::int64_t ask(const std::string& text, std::string agent = {}) {
    if (agent.empty()) agent = agent_id_;
    // The counter gives each message a client id of its own. `text` goes into the JSON as it is,
    // so it must hold no quotation mark or backslash.
    const std::string id = tallyport::testing::numbered_uuid(++messages_);
    const Reply sent = call("POST", "/api/chat/messages", ann_.token,
                            R"({"client_message_id":")" + id + R"(","body":")" + text +
                                R"(","agent_id":")" + agent + R"("})");
    EXPECT_EQ(sent.status, 200u) << sent.body;
    return integer(*parse(sent.body).find("agent_job")->find("id"));
  }

  Json job(std::int64_t id) {
    const Json list = parse(call("GET", "/api/agent-jobs", ann_.token).body);
    for (const Json& j : list.find("jobs")->as_array()) {
      if (integer(*j.find("id")) == id) return j;
    }
    return Json();
  }

  // Waits for the job to leave `status`, at most `limit`.
  std::string wait_while(std::int64_t id, const std::string& status,
                         std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = Clock::now() + limit;
    // Starts out as `status` so that the loop is entered. When the limit passes, the unchanged
    // status is returned, and the caller's check fails on it instead of the test hanging.
    std::string now = status;
    while (now == status && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = text_of(job(id), "status");
    }
    return now;
  }

  // Waits for the job to end, at most 20 s; its last status.
  std::string settle(std::int64_t id) {
    // A job can pass through running between two polls, 20 ms apart, so an end reached straight
    // from queued is accepted too.
    const std::string now = wait_while(id, "queued");
    return now == "running" ? wait_while(id, "running") : now;
  }

  std::vector<std::string> messages() {
    const Json page = parse(call("GET", "/api/chat/messages", ann_.token).body);
    std::vector<std::string> out;
    for (const Json& m : page.find("messages")->as_array()) {
      out.push_back(text_of(m, "actor_name") + ": " + text_of(m, "body"));
    }
    return out;
  }

  // Every byte the tests could show: answers, the audit, the database file.
  void expect_key_nowhere() {
    const std::string everything = call("GET", "/api/agents", admin_token_).body +
                                   call("GET", "/api/agent-jobs", ann_.token).body +
                                   call("GET", "/api/chat/messages", ann_.token).body;
    EXPECT_EQ(everything.find(kRunnerKey), std::string::npos);
    for (const std::string& row : audit_rows()) EXPECT_EQ(row.find(kRunnerKey), std::string::npos);
    // SQLite in write-ahead mode keeps recent changes in the `-wal` file until a checkpoint, so
    // searching the main file alone could miss the key.
    for (const char* suffix : {"", "-wal"}) {
      std::ifstream file(team_database_path(data_).string() + suffix, std::ios::binary);
      const std::string bytes(std::istreambuf_iterator<char>(file), {});
      EXPECT_EQ(bytes.find(kRunnerKey), std::string::npos) << suffix;
    }
  }

  TestHttpServer provider_;
  agent_provider::ProviderSettings settings_;
  // Null until `run_agents`. Declared after `provider_` and `settings_`, so it is destroyed before
  // the two things its calls use.
  std::unique_ptr<ManagedAgentRunner> runner_;
  Member ann_;
  std::string agent_id_;
  unsigned messages_ = 0;
};

TEST_F(ManagedRunnerTest, AManagedAgentAnswersInChatWithinTwoTicks) {
  provider_.route("POST", kPath, ScriptedReply(200, kAnswer));
  const std::int64_t id = ask("Is sinkhole.example bad?");
  run_agents();
  const auto asked = Clock::now();
  EXPECT_EQ(settle(id), "succeeded");
  // With a period of 750 ms this allows 2.5 s. The job was queued before the runner started, so
  // the first tick can already take it.
  EXPECT_LT(Clock::now() - asked, 2 * kRunnerPeriod + std::chrono::seconds(1));
  EXPECT_EQ(messages(), (std::vector<std::string>{"Ann: Is sinkhole.example bad?",
                                                  "Helper: It is a sinkhole."}));

  ASSERT_EQ(provider_.requests().size(), 1u);
  const ReceivedRequest sent = provider_.requests().front();
  const Json body = parse(sent.body);
  EXPECT_EQ(text_of(body, "model"), "m-1");
  EXPECT_EQ(integer(*body.find("max_tokens")), 1024);
  const auto& conversation = body.find("messages")->as_array();
  ASSERT_EQ(conversation.size(), 2u);
  EXPECT_EQ(text_of(conversation[0], "role"), "system");
  EXPECT_NE(text_of(conversation[0], "content").find("Be brief."), std::string::npos);
  // The frozen context: the asking message as the snapshot wrote it.
  EXPECT_EQ(text_of(conversation[1], "role"), "user");
  EXPECT_EQ(text_of(parse(text_of(conversation[1], "content")), "text"),
            "Is sinkhole.example bad?");
  ASSERT_NE(sent.header("authorization"), nullptr);
  // The provider does receive the key, so the search that follows runs after the key was really in
  // use.
  EXPECT_EQ(*sent.header("authorization"), "Bearer " + kRunnerKey);
  expect_key_nowhere();
}

TEST_F(ManagedRunnerTest, FailuresAreRecordedWithTheirCodeAndNoText) {
  provider_.route("POST", kPath, ScriptedReply(429, "{}"));
  const std::int64_t id = ask("Anything?");
  run_agents();
  EXPECT_EQ(settle(id), "failed");
  const Json failed = job(id);
  EXPECT_EQ(base::json::to_compact(*failed.find("error")),
            R"({"code":"provider_rate_limit","message":"The provider's rate or quota limit was )"
            R"(reached. Wait or adjust the provider account before retrying."})");
  const std::vector<std::string> audit = audit_rows();
  ASSERT_FALSE(audit.empty());
  // The failure is the last row written and names the code but not the message. Attempt 1 shows
  // that the job ended without a second try.
  EXPECT_EQ(audit.back(),
            "agent.fail|Helper|{\"attempt\":1,\"code\":\"provider_rate_limit\","
            "\"job_id\":" +
                std::to_string(id) + "}");
  expect_key_nowhere();
}

// The lock is not held while the provider works, ticks wait for each other, and a member's
// cancel during the call keeps the job cancelled: no reply and no failure row.
TEST_F(ManagedRunnerTest, ACancelDuringTheCallWins) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> calls{0};
  // Holds the answer back until `release` is set. The flag stays true afterwards, so the second
  // job's call goes straight through. The handler and the test may be on different threads, hence
  // the atomic counter and the mutex.
  provider_.route("POST", kPath, [&](const ReceivedRequest&) {
    ++calls;
    std::unique_lock<std::mutex> lock(mutex);
    released.wait(lock, [&] { return release; });
    return ScriptedReply(200, kAnswer);
  });
  const std::int64_t first = ask("First?");
  const std::int64_t second = ask("Second?");
  run_agents();
  EXPECT_EQ(wait_while(first, "queued"), "running");
  // While the call waits, requests are served, no other tick starts and nothing else is
  // claimed.
  std::this_thread::sleep_for(3 * kRunnerPeriod);
  // Three periods would have room for ticks at 750, 1500 and 2250 ms. A count of one shows that a
  // tick is counted when it starts and that the next waits for its end.
  EXPECT_EQ(runner_->ticks(), 1u);
  EXPECT_EQ(text_of(job(second), "status"), "queued");
  const Reply cancelled = call("POST", "/api/agent-jobs/" + std::to_string(first) + "/cancel",
                               ann_.token, R"({"expected_attempt":1})");
  EXPECT_EQ(cancelled.status, 200u) << cancelled.body;
  {
    // Set under the mutex, so the handler cannot test the flag, miss the change and then sleep
    // past the notification.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  released.notify_all();
  // Ticks run one after another, so once the second job has ended the first call has come back and
  // been dealt with, and the status read next is final.
  EXPECT_EQ(settle(second), "succeeded");
  EXPECT_EQ(text_of(job(first), "status"), "cancelled");
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"Ann: First?", "Ann: Second?", "Helper: It is a sinkhole."}));
  for (const std::string& row : audit_rows()) EXPECT_FALSE(row.starts_with("agent.fail|"));
}

TEST_F(ManagedRunnerTest, ExternalJobsAreLeftToTheirWorkersAndStopEndsTheTicks) {
  const Reply external =
      call("POST", "/api/agents", admin_token_, R"({"name":"Worker","kind":"external"})");
  ASSERT_EQ(external.status, 200u);
  const std::int64_t theirs =
      ask("For the worker", text_of(*parse(external.body).find("agent"), "id"));
  provider_.route("POST", kPath, ScriptedReply(200, kAnswer));
  run_agents();
  std::this_thread::sleep_for(2 * kRunnerPeriod);
  // The 1500 ms waited cover the ticks at 0 and 750 ms, so the job was passed over at least twice.
  EXPECT_GE(runner_->ticks(), 2u);
  EXPECT_EQ(provider_.hits(kPath), 0);
  EXPECT_EQ(text_of(job(theirs), "status"), "queued");
  // `TearDown` calls `stop` again on the same runner, so a second stop must do no harm.
  runner_->stop();
  const std::uint64_t ticks = runner_->ticks();
  std::this_thread::sleep_for(2 * kRunnerPeriod);
  EXPECT_EQ(runner_->ticks(), ticks);
}

// Another process holding the team database's write lock, as long as the value lives.
class OutsideWriteLock {
 public:
  explicit OutsideWriteLock(const std::filesystem::path& database, const std::filesystem::path& log)
      : log_(log) {
    // `isolation_level=None` keeps Python from opening transactions by itself, so `BEGIN
    // EXCLUSIVE` is what takes the lock. `locked` is printed after that and flushed at once, since
    // output to a file is buffered and would otherwise not appear before the sleep. The sleep
    // bounds how long the lock can last if it is not released.
    static const std::string kHold =
        "import sqlite3, sys, time\n"
        "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
        "c.execute('BEGIN EXCLUSIVE')\n"
        "print('locked', flush=True)\n"
        "time.sleep(120)\n";
    auto child = base::ChildProcess::spawn("python3", {"-c", kHold, database.string()},
                                           base::SpawnOptions{.stdout_path = log});
    if (child) child_.emplace(std::move(*child));
  }

  // Whether the lock is held, waiting 10 s at most for the process to take it.
  bool held() const {
    for (int i = 0; child_ && i < 200; ++i) {
      if (tallyport::testing::read_file(log_) == "locked\n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Destroying the handle has to end the process, and with it the open transaction and its lock;
  // the test's last steps depend on that.
  void release() { child_.reset(); }

 private:
  std::filesystem::path log_;
  std::optional<base::ChildProcess> child_;
};

// With the database locked by another process, the runner's claims meet the lock on every tick;
// a member's write still meets it only for the one busy timeout, and answers as a storage
// failure. Once the lock is gone, the runner serves the job it could not claim before.
TEST_F(ManagedRunnerTest, AWriteMeetsALockedDatabaseForOneBusyTimeoutBesideTheRunner) {
  const Member rita = member("Rita", "reviewer");
  const Reply created = call(
      "POST", "/api/workflows", admin_token_,
      "{\"config\":" + http::routes_testing::config_json(workflow::testing::two_source_config()) +
          "}");
  ASSERT_EQ(created.status, 200u) << created.body;
  provider_.route("POST", kPath, ScriptedReply(200, kAnswer));
  // Asked before the lock is taken, because posting the message is itself a write.
  const std::int64_t id = ask("Is sinkhole.example bad?");

  OutsideWriteLock lock(team_database_path(data_), dir_.path() / "lock.out");
  ASSERT_TRUE(lock.held());
  run_agents();
  // Into the runner's first wait for the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto asked = Clock::now();
  const Reply prepared =
      call("POST", "/api/workflows/wf/prepare", rita.token, http::routes_testing::prepare_body(1));
  const auto waited = Clock::now() - asked;
  EXPECT_EQ(prepared.status, 500u);
  EXPECT_EQ(prepared.body,
            http::testing::error_body("internal_error", std::string(api::kInternalMessage)));
  // Queueing behind the runner's own wait for the lock could add most of another timeout, so this
  // bound shows that the two wait side by side.
  EXPECT_LT(waited, std::chrono::milliseconds(kTeamBusyTimeoutMs) + std::chrono::seconds(1))
      << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  // The lock neither stops the runner nor uses the job up: ticks go on and the job stays queued.
  // Its status can still be read, as the lock holds off writers.
  EXPECT_GE(runner_->ticks(), 2u);
  EXPECT_EQ(text_of(job(id), "status"), "queued");

  lock.release();
  EXPECT_EQ(settle(id), "succeeded");
  // The same request is accepted now, so the failed attempt left nothing behind that stands in its
  // way.
  EXPECT_EQ(
      call("POST", "/api/workflows/wf/prepare", rita.token, http::routes_testing::prepare_body(1))
          .status,
      200u);
}

}  // namespace
}  // namespace tallyport::server
