// A server process killed with SIGKILL while its enrichment job waits on a provider: the real
// `tallyport serve` started next on the same data directory shows that job failed, and nothing
// else in the team database changed.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http.h"
#include "base/json/writer.h"
#include "base/process.h"
#include "base/sqlite.h"
#include "enrichment/fake_providers.h"
#include "main/binary_runner.h"
#include "model/json_record.h"
#include "server/http/server_process.h"
#include "server/store/team_database.h"
#include "support/file_bytes.h"
#include "support/json_text.h"
#include "support/scratch_dir.h"
#include "support/test_support.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::server::http {
namespace {

namespace fs = std::filesystem;
using base::json::Value;
using tallyport::testing::ReceivedRequest;
using tallyport::testing::ScriptedReply;

// The rows `sql` selects, each as its columns' texts.
std::vector<std::string> rows_of(base::SqliteConnection& db, const std::string& sql) {
  std::vector<std::string> lines;
  auto rows = db.prepare(sql);
  // A statement that cannot be prepared gives one line with its text, so the failure shows up in
  // the comparison of rows.
  if (!rows) return {"(" + sql + " failed)"};
  while (rows->step().value_or(false)) {
    std::string line;
    for (int c = 0; c < rows->column_count(); ++c) {
      line += rows->column_is_null(c) ? std::string("NULL") : rows->column_text(c);
      // The bar follows each column, the last one too: a row of w1 and a null reads w1|NULL|.
      line += '|';
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Every row of every table but the job's, by table; and the job's columns that a restart
// must not touch.
std::map<std::string, std::vector<std::string>> dump(base::SqliteConnection& db) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& line :
       rows_of(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    // Takes off the bar that rows_of puts after the name.
    const std::string table = line.substr(0, line.size() - 1);
    if (table == "workflow_enrichment") continue;
    out[table] = rows_of(db, "SELECT * FROM \"" + table + "\"");
  }
  // The columns missing from this list, status, finished_at and error_message, are those the
  // restart writes; the test checks them on their own at the end. The key has spaces and brackets
  // to keep it apart from the plain table names.
  out["workflow_enrichment (kept columns)"] =
      rows_of(db,
              "SELECT workflow_id,job_id,actor_id,actor_name,review_sha256,review_revision,"
              "requested_at,report_json FROM workflow_enrichment");
  return out;
}

// Gives the text as a quoted JSON string, so that notes and feeds with newlines or quotes can be
// pasted into a request body.
std::string json_string(const std::string& text) {
  std::string out;
  base::json::append_quoted(out, text);
  return out;
}

TEST(EnrichmentRestartIntegrationTest, AJobKilledWithItsServerIsFailedAtTheNextStart) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the programs run by this test are built without ThreadSanitizer's tree";
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "the programs run by this test are built without ThreadSanitizer's tree";
#endif
#endif
  tallyport::testing::ScratchDir temp{"enrichment-restart-"};
  const fs::path data = temp.path() / "data";

  // The provider holds its answer until the test ends: the job is running when the kill comes.
  // Declared before the fake, so that its answering threads are joined while these exist.
  std::mutex mutex;
  std::condition_variable released;
  bool done = false;
  enrichment::testing::FakeProviders fakes;
  fakes.server.route("GET", "/api/v3/domains/c2.badcorp.net", [&](const ReceivedRequest&) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate makes the wait right even if `done` was set before it began or the thread
    // wakes for no reason. The limit of 120 seconds ends the handler in any case.
    released.wait_for(lock, std::chrono::seconds(120), [&] { return done; });
    return ScriptedReply(200, "{}");
  });
  // Lets the held answer go when the test is left, also through a failed ASSERT, which returns
  // early. It is declared after the fakes and so destroyed before them; the other way round,
  // joining the answering thread would have to wait for the handler's time limit.
  struct Release {
    std::mutex& mutex;
    std::condition_variable& released;
    bool& done;
    ~Release() {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      released.notify_all();
    }
  } release{mutex, released, done};
  const fs::path ca = temp.path() / "ca.pem";
  // The stream is a temporary and closes at the end of this statement, so the certificate is
  // written out before the server is started with its path.
  std::ofstream(ca) << fakes.ca.certificate_pem();

  testing::ServerProcess first(std::string(TALLYPORT_BINARY_DIR) + "/tallyport-fake-providers",
                               {std::to_string(fakes.server.port()), ca.string(), "vt-key"}, data);
  ASSERT_TRUE(first.started());
  const std::string admin = first.admin_token();
  ASSERT_FALSE(admin.empty()) << "the first server did not start";
  ASSERT_EQ(
      first
          .call("POST", "/api/workflows", admin,
                "{\"config\":" + model::to_compact(workflow::testing::two_source_config()) + "}")
          .status,
      200);
  // A new workflow is at revision 1 and preparing it makes that 2, which is why the enrichment
  // request below expects 2.
  const std::string prepare =
      "{\"expected_revision\":1,\"inputs\":[{\"name\":\"notes\",\"content\":" +
      json_string(workflow::testing::kNotes) +
      ",\"format\":\"text\"},{\"name\":\"feed\",\"content\":" +
      json_string(workflow::testing::kFeed) + ",\"format\":\"csv\"}]}";
  ASSERT_EQ(first.call("POST", "/api/workflows/wf/prepare", admin, prepare).status, 200);
  const std::string c2 =
      workflow::testing::indicator_id(model::IndicatorKind::domain, "c2.badcorp.net");
  const base::http::Response started =
      first.call("POST", "/api/workflows/wf/enrichment", admin,
                 "{\"expected_revision\":2,\"ids\":[\"" + c2 + "\"],\"consent\":true}");
  ASSERT_EQ(started.status, 202) << started.body;
  const std::string job_id =
      tallyport::testing::parse_json_text(started.body).find("job")->find("id")->as_string();
  // The 202 says only that the job was accepted. Waiting for the provider's first hit, for 6000
  // steps of 10 ms or about a minute at most, makes sure that the lookup is under way when the
  // kill comes.
  for (int i = 0; i < 6000 && fakes.hits() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(fakes.hits(), 1) << "the worker never asked the provider";
  const base::http::Response running = first.call("GET", "/api/workflows/wf/enrichment", admin);
  ASSERT_EQ(running.status, 200);
  EXPECT_EQ(
      tallyport::testing::parse_json_text(running.body).find("job")->find("status")->as_string(),
      "running");

  const fs::path database = team_database_path(data);
  // Taken while the job is running, this is the state that the killed server leaves behind. The
  // block closes the connection before the kill.
  std::map<std::string, std::vector<std::string>> before;
  {
    auto db = base::SqliteConnection::open(database.string(), base::sqlite_open::kReadOnly);
    ASSERT_OK(db);
    before = dump(*db);
  }
  ASSERT_EQ(before["workflow_enrichment (kept columns)"].size(), 1u);
  // SIGKILL cannot be caught, so the first server has no chance to mark its job as failed;
  // whatever changes that row later is the work of the next start.
  ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
  // The first process must be gone before another server opens the same data directory. The
  // outcome also confirms that the signal ended it and not an exit of its own.
  auto killed = first.child().wait(base::WaitLimits{std::chrono::seconds(60)});
  ASSERT_OK(killed);
  EXPECT_EQ(killed->end, base::ProcessOutcome::End::signalled);
  EXPECT_EQ(killed->code, SIGKILL);

  // The real program, without any provider key, on the same data directory.
  testing::ServerProcess next(main::testing::tallyport_binary(), {}, data);
  ASSERT_TRUE(next.started());
  // The same token shows that the second server serves the same team data. Since `admin` is known
  // not to be empty, a server that failed to start and has no token fails here as well.
  ASSERT_EQ(next.admin_token(), admin) << "the second server did not start";
  const base::http::Response status = next.call("GET", "/api/workflows/wf/enrichment", admin);
  ASSERT_EQ(status.status, 200) << status.body;
  const Value answer = tallyport::testing::parse_json_text(status.body);
  const Value* job = answer.find("job");
  ASSERT_TRUE(job != nullptr && job->is_object()) << status.body;
  EXPECT_EQ(job->find("id")->as_string(), job_id);
  EXPECT_EQ(job->find("status")->as_string(), "failed");
  EXPECT_EQ(job->find("error")->as_string(),
            "The team server restarted before this lookup completed.");
  EXPECT_TRUE(job->find("report")->is_null());
  const std::string finished = job->find("finished_at")->as_string();
  // 24 characters ending in Z is the length of a UTC time with milliseconds, such as
  // 2026-03-01T12:00:00.000Z. The value itself depends on the real clock and is only checked for
  // its form.
  EXPECT_EQ(finished.size(), 24u) << finished;
  EXPECT_EQ(finished.back(), 'Z') << finished;
  // This server was given no provider key, so it offers no providers, yet it still reports the old
  // job.
  EXPECT_EQ(base::json::to_compact(*answer.find("providers")), "[]");
  // The server is stopped and waited for before the database is read, so that nothing writes to it
  // during the last checks.
  ASSERT_EQ(::kill(next.pid(), SIGTERM), 0);
  auto stopped = next.child().wait(base::WaitLimits{std::chrono::seconds(60)});
  ASSERT_OK(stopped);

  auto db = base::SqliteConnection::open(database.string(), base::sqlite_open::kReadOnly);
  ASSERT_OK(db);
  EXPECT_EQ(db->pragma_text("integrity_check").value_or("(failed)"), "ok");
  // The stored time must be the very text the endpoint gave, and the single expected line also
  // shows that no second job was added.
  EXPECT_EQ(rows_of(*db, "SELECT status,finished_at,error_message FROM workflow_enrichment"),
            std::vector<std::string>{"failed|" + finished +
                                     "|The team server restarted before this lookup completed.|"});
  // Covers the tables left alone as well as the job's kept columns; a row added, lost or changed
  // anywhere else by the restart would show here.
  EXPECT_EQ(dump(*db), before);
}

}  // namespace
}  // namespace tallyport::server::http
