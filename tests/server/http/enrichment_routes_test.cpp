// The workflow enrichment routes on a real loopback server whose lookups go to fake providers
// on loopback: admission, the running job, its outcome, and the single job of the server.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "enrichment/fake_providers.h"
#include "server/http/workflow_routes_fixture.h"
#include "server/intel/enrichment_endpoints.h"

namespace tallyport::server::http::routes_testing {
namespace {

using tallyport::testing::ReceivedRequest;
using tallyport::testing::ScriptedReply;

// A door the fake provider's answers wait behind until the test opens it.
class Gate {
 public:
  // Opening is one-way: nothing sets open_ back to false, so a later wait() returns at once and a
  // second open() does no harm. TearDown relies on this, as most tests that use the gate have
  // already opened it.
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Gives up after 60 seconds without telling the caller, so a handler then answers as if the gate
  // were open. That limit is shorter than the 90-second total_timeout set in configure(), so a
  // forgotten gate does not by itself run a lookup out of time.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The server's environment: provider keys a test may change while the server runs.
class Keys {
 public:
  // Replaces the whole map rather than merging into it: a name left out is unset from then on, and
  // set({}) leaves the server with no provider key at all.
  void set(std::map<std::string, std::string> values) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = std::move(values);
  }
  // Returns a copy made under the lock, because a server thread may read a key while the test
  // thread swaps the map in set().
  std::optional<std::string> get(const char* name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  // A test that never calls set() therefore runs with VirusTotal as its one configured provider.
  std::map<std::string, std::string> values_{{"TALLYPORT_VT_API_KEY", "vt-key"}};
};

const std::string kVirusTotalDomain = "/api/v3/domains/c2.badcorp.net";
const std::string kNoPositive = R"({"data":{"attributes":{}}})";

// Builds the POST body by joining strings, so start_body(2, {kC2}, false) gives expected_revision
// 2, the id list and consent false. The ids go through id_list() unchecked, which lets tests send
// duplicates, none or unknown ones.
std::string start_body(std::int64_t revision, const std::vector<std::string>& ids,
                       bool consent = true) {
  return "{\"expected_revision\":" + std::to_string(revision) + ",\"ids\":" + id_list(ids) +
         ",\"consent\":" + (consent ? "true" : "false") + "}";
}

class EnrichmentRoutesIntegrationTest : public WorkflowRoutesTest {
 protected:
  // The lambda holds its own share of keys_ and looks a name up when the server asks, so a later
  // keys_->set() takes effect without a restart. permit_ shares the server's pool, which lets the
  // tests see whether a job still holds the permit.
  void configure(AppState& state) override {
    auto settings = std::make_shared<EnrichmentSettings>();
    settings->variable = [keys = keys_](const char* name) { return keys->get(name); };
    settings->client = fakes_.client_options();
    // A loaded machine's handshakes fit; the gate never holds an answer this long.
    settings->total_timeout = std::chrono::seconds(90);
    state.enrichment = std::move(settings);
    permit_ = state.enrichment_permit;
  }

  // The gate is opened first, since a worker whose lookup waits behind it could not give its
  // permit back. The loop then polls for up to 60 seconds (6000 waits of 10 ms) until the permit
  // is free, and only then is the base fixture torn down.
  void TearDown() override {
    gate_.open();
    // A worker still running would outlive the server it writes to.
    for (int i = 0; i < 6000 && permit_ && permit_->available() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    WorkflowRoutesTest::TearDown();
  }

  // The workflow's job once it is no longer running (60 s at most).
  Json finished_job(const std::string& token) {
    for (int i = 0; i < 6000; ++i) {
      const Reply status = call("GET", "/api/workflows/wf/enrichment", token);
      // This has to be EXPECT: a fatal ASSERT returns without a value, which does not compile in a
      // function that returns Json.
      EXPECT_EQ(status.status, 200u) << status.body;
      Json answer = parse(status.body);
      const Json* job = answer.find("job");
      // A null job counts as not finished yet and is polled again. The job is returned by value
      // because it points into answer, which ends with this pass of the loop.
      if (job != nullptr && job->is_object() && text_of(*job, "status") != "running") return *job;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The failure is not fatal and the caller gets a null Json, so callers check is_object()
    // before they follow find() into the job's fields.
    ADD_FAILURE() << "the job did not finish";
    return Json();
  }

  // The fake counts a request before its handler has answered, so this returns while the answer is
  // still held behind the gate. The ASSERT ends this helper only; the calling test goes on with
  // its failure recorded.
  void wait_for_lookup(int hits) {
    for (int i = 0; i < 6000 && fakes_.hits() < hits; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(fakes_.hits(), hits) << "the worker never asked the provider";
  }

  // Gives one string for each matching event, its content hash, a space and its compact details,
  // so a test can compare whole rows exactly. It reads the one page that the route returns and
  // follows no further pages.
  std::vector<std::string> audit_rows(const std::string& action) {
    const Reply audit = call("GET", "/api/workflows/wf/audit", admin_.token);
    EXPECT_EQ(audit.status, 200u) << audit.body;
    std::vector<std::string> out;
    const Json page = parse(audit.body);
    const Json* events = page.find("events");
    if (events == nullptr || !events->is_array()) return out;
    for (const Json& event : events->as_array()) {
      if (text_of(event, "action") != action) continue;
      const Json* details = event.find("details");
      out.push_back(text_of(event, "content_hash") + " " +
                    (details ? base::json::to_compact(*details) : "(none)"));
    }
    return out;
  }

  std::shared_ptr<Keys> keys_ = std::make_shared<Keys>();
  // Before the fake, so that its answering threads are joined while the gate exists.
  Gate gate_;
  enrichment::testing::FakeProviders fakes_;
  // Shared with the server's state, so the count can still be read after the server has stopped.
  std::shared_ptr<PermitPool> permit_;
};

TEST_F(EnrichmentRoutesIntegrationTest, OneJobRunsAtATimeAndEndsWithItsReport) {
  // Runs on a thread of the fake provider. The key is checked here because a wrong one gets a 401,
  // and the no_positive_reports signal expected below would then not appear.
  fakes_.server.route("GET", kVirusTotalDomain, [this](const ReceivedRequest& r) {
    gate_.wait();
    if (r.header("x-apikey") == nullptr || *r.header("x-apikey") != "vt-key") {
      return ScriptedReply(401, "{}");
    }
    return ScriptedReply(200, kNoPositive);
  });
  // Creating the workflow gives revision 1 and preparing it gives revision 2, which is why the
  // starts below expect 2.
  create_and_prepare();
  const Reply started =
      call("POST", "/api/workflows/wf/enrichment", rita_.token, start_body(2, {kC2, kHost}));
  ASSERT_EQ(started.status, 202u) << started.body;
  EXPECT_EQ(started.header("content-type"), "application/json");
  const Json answer = parse(started.body);
  const std::string job_id = text_of(*answer.find("job"), "id");
  EXPECT_EQ(started.body,
            R"({"job":{"id":")" + job_id + R"(","status":"running"},"workflow_id":"wf"})");
  // From here until the gate opens the job cannot finish, so the checks of its running state do
  // not race with the worker.
  wait_for_lookup(1);

  // Running, as every member who may read sees it.
  const Reply running = call("GET", "/api/workflows/wf/enrichment", vic_.token);
  ASSERT_EQ(running.status, 200u) << running.body;
  const Json status = parse(running.body);
  const Json* job = status.find("job");
  ASSERT_TRUE(job != nullptr && job->is_object()) << running.body;
  EXPECT_EQ(text_of(*job, "id"), job_id);
  EXPECT_EQ(text_of(*job, "status"), "running");
  EXPECT_EQ(text_of(*job, "actor_name"), "Rita");
  // The three fields must be present as JSON null, not left out: find() is dereferenced without a
  // check.
  EXPECT_TRUE(job->find("finished_at")->is_null());
  EXPECT_TRUE(job->find("report")->is_null());
  EXPECT_TRUE(job->find("error")->is_null());
  EXPECT_EQ(integer_of(job->find("review_revision")), 2);
  EXPECT_FALSE(job->find("stale")->as_bool());
  EXPECT_EQ(base::json::to_compact(*status.find("providers")), R"(["VirusTotal"])");

  // The one job of the server: any second start is refused and changes nothing, while a
  // stale revision is still told as such.
  const Reply busy = call("POST", "/api/workflows/wf/enrichment", pia_.token, start_body(2, {kC2}));
  EXPECT_EQ(busy.status, 429u);
  EXPECT_EQ(busy.body, error_body("enrichment_busy",
                                  "Another enrichment job is running. Retry after it completes."));
  EXPECT_EQ(busy.header("retry-after"), "(none)");
  const Reply stale =
      call("POST", "/api/workflows/wf/enrichment", pia_.token, start_body(1, {kC2}));
  // The permit is still taken at this point, so a 409 instead of a 429 shows that the revision is
  // compared before the permit is tried.
  EXPECT_EQ(stale.status, 409u);
  EXPECT_EQ(stale.body, conflict_body(2));
  EXPECT_EQ(audit_rows("enrichment.request").size(), 1u);

  // Must come before finished_job(), which would otherwise poll until the gate's own 60-second
  // limit ran out.
  gate_.open();
  const Json done = finished_job(vic_.token);
  ASSERT_TRUE(done.is_object());
  EXPECT_EQ(text_of(done, "id"), job_id);
  EXPECT_EQ(text_of(done, "status"), "succeeded");
  EXPECT_TRUE(done.find("error")->is_null());
  EXPECT_TRUE(done.find("finished_at")->is_string());
  const Json* report = done.find("report");
  ASSERT_TRUE(report != nullptr && report->is_object());
  // Two indicators were selected but one lookup was made, because kHost is not sent to a provider;
  // it still gets its entry below, with an empty signal list.
  EXPECT_EQ(integer_of(report->find("lookups")), 1);
  EXPECT_EQ(text_of(*report, "review_sha256"), text_of(done, "review_sha256"));
  const Json* indicators = report->find("indicators");
  ASSERT_TRUE(indicators != nullptr && indicators->is_array());
  ASSERT_EQ(indicators->as_array().size(), 2u);
  // In the body's order; the documentation address was screened out and never sent.
  const Json& c2 = indicators->as_array()[0];
  EXPECT_EQ(text_of(c2, "indicator_id"), kC2);
  ASSERT_EQ(c2.find("signals")->as_array().size(), 1u);
  EXPECT_EQ(text_of(c2.find("signals")->as_array()[0], "provider"), "VirusTotal");
  EXPECT_EQ(text_of(c2.find("signals")->as_array()[0], "status"), "no_positive_reports");
  EXPECT_EQ(text_of(indicators->as_array()[1], "indicator_id"), kHost);
  EXPECT_TRUE(indicators->as_array()[1].find("signals")->as_array().empty());
  EXPECT_EQ(fakes_.hits(), 1);

  const std::string digest = text_of(done, "review_sha256");
  // Comparing the whole vector also proves that the refused starts left no row. The
  // indicator_count of 2 is the number of ids selected, not the single lookup made.
  EXPECT_EQ(audit_rows("enrichment.request"),
            std::vector<std::string>{digest +
                                     R"( {"external_disclosure_consent":true,"indicator_count":2,)"
                                     R"("job_id":")" +
                                     job_id + R"(","providers":["VirusTotal"]})"});
  EXPECT_EQ(audit_rows("enrichment.complete"),
            std::vector<std::string>{digest + R"( {"advisory_only":true,"job_id":")" + job_id +
                                     R"(","status":"succeeded"})"});

  // The permit is back: the same request is admitted again, as a new job.
  const Reply again =
      call("POST", "/api/workflows/wf/enrichment", pia_.token, start_body(2, {kC2}));
  ASSERT_EQ(again.status, 202u) << again.body;
  EXPECT_NE(text_of(*parse(again.body).find("job"), "id"), job_id);
  EXPECT_EQ(text_of(finished_job(pia_.token), "status"), "succeeded");
}

TEST_F(EnrichmentRoutesIntegrationTest, ProviderFailuresAreRecorded) {
  // A provider that fails is part of the report; the job still succeeds.
  fakes_.server.route("GET", kVirusTotalDomain, ScriptedReply(500, "{}"));
  create_and_prepare();
  ASSERT_EQ(call("POST", "/api/workflows/wf/enrichment", rita_.token, start_body(2, {kC2})).status,
            202u);
  const Json unavailable = finished_job(rita_.token);
  ASSERT_TRUE(unavailable.is_object());
  EXPECT_EQ(text_of(unavailable, "status"), "succeeded");
  const Json* signals =
      unavailable.find("report")->find("indicators")->as_array()[0].find("signals");
  ASSERT_EQ(signals->as_array().size(), 1u);
  EXPECT_EQ(text_of(signals->as_array()[0], "status"), "unavailable");
  EXPECT_EQ(text_of(signals->as_array()[0], "description"),
            "Lookup failed or was rate limited; no verdict inferred");

  // A run that cannot start its lookups fails the job with the run's own message.
  keys_->set({{"TALLYPORT_VT_API_KEY", "vt\nkey"}});
  // The start is still admitted with 202, since a key with a line break in it counts as
  // configured. Its characters are checked only when the job runs, so the error shows up in the
  // job and not in this answer.
  ASSERT_EQ(call("POST", "/api/workflows/wf/enrichment", rita_.token, start_body(2, {kC2})).status,
            202u);
  const Json failed = finished_job(rita_.token);
  ASSERT_TRUE(failed.is_object());
  EXPECT_EQ(text_of(failed, "status"), "failed");
  EXPECT_EQ(text_of(failed, "error"),
            "TALLYPORT_VT_API_KEY holds a control character; set it to the key alone");
  EXPECT_TRUE(failed.find("report")->is_null());
  EXPECT_TRUE(failed.find("finished_at")->is_string());
  // One row for each job: a failed run is recorded as complete just like a successful one.
  EXPECT_EQ(audit_rows("enrichment.complete").size(), 2u);
  // The single hit belongs to the first job. The 500 was not retried, and the second run failed
  // before it sent anything.
  EXPECT_EQ(fakes_.hits(), 1);
}

TEST_F(EnrichmentRoutesIntegrationTest, RefusalsComeInOrderAndChangeNothing) {
  const std::string consent =
      "Explicit consent is required before submitting indicators to external providers.";
  const std::string variables =
      "Configure TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or "
      "TALLYPORT_URLHAUS_AUTH_KEY on the team server before starting enrichment.";
  ASSERT_EQ(call("POST", "/api/workflows", admin_.token,
                 "{\"config\":" + config_json(workflow::testing::two_source_config()) + "}")
                .status,
            200u);
  // Joins status and body into one string, such as "403 {...}", so that a single comparison covers
  // both.
  const auto post = [&](const std::string& path, const std::string& token,
                        const std::string& body) {
    const Reply reply = call("POST", path, token, body);
    return std::to_string(reply.status) + " " + reply.body;
  };
  // The revision, the consent and the default key are all in order here, which leaves the missing
  // snapshot as the only reason to refuse.
  EXPECT_EQ(post("/api/workflows/wf/enrichment", rita_.token, start_body(1, {kC2})),
            "422 " + error_body("invalid_request",
                                "Prepare a workflow snapshot before enriching indicators."));
  ASSERT_EQ(call("POST", "/api/workflows/wf/prepare", rita_.token, prepare_body(1)).status, 200u);

  // With no keys set, the first request below is wrong in three ways: no consent, no provider and
  // an unknown workflow. It is told about consent. The second has consent and is told about the
  // keys, so both checks come before the workflow is looked up.
  keys_->set({});
  EXPECT_EQ(post("/api/workflows/nope/enrichment", rita_.token, start_body(1, {kC2}, false)),
            "422 " + error_body("invalid_request", consent));
  EXPECT_EQ(post("/api/workflows/nope/enrichment", rita_.token, start_body(1, {kC2})),
            "422 " + error_body("invalid_request", variables));
  // The URLhaus key gets the cases past the provider check. The VirusTotal key is only spaces and
  // counts as not set, which is why the status answer further down lists URLhaus alone.
  keys_->set({{"TALLYPORT_URLHAUS_AUTH_KEY", "uh"}, {"TALLYPORT_VT_API_KEY", "  "}});
  const struct {
    std::string path;
    const Member* member;
    std::string body;
    std::string expected;
  } cases[] = {
      {"/api/workflows/wf/enrichment", &vic_, start_body(2, {kC2}),
       "403 " + error_body("forbidden", "Your team role does not permit this operation.")},
      {"/api/workflows/nope/enrichment", &rita_, start_body(2, {kC2}),
       "404 " + error_body("not_found", "The requested record was not found.")},
      {"/api/workflows/wf/enrichment", &rita_, start_body(3, {kC2}), "409 " + conflict_body(2)},
      {"/api/workflows/wf/enrichment", &rita_, start_body(2, {kC2, kC2}),
       "422 " + error_body("invalid_request", "Select each indicator only once.")},
      {"/api/workflows/wf/enrichment", &rita_, start_body(2, {}),
       "422 " +
           error_body("invalid_request",
                      "The number of indicators selected for enrichment must be from 1 to 100.")},
      {"/api/workflows/wf/enrichment", &rita_, start_body(2, {std::string(64, 'f')}),
       "422 " + error_body("invalid_request",
                           "An indicator is not present in this workflow's current review.")},
      {"/api/workflows/wf/enrichment", &rita_,
       R"({"expected_revision":2,"ids":[],"consent":true,"note":"x"})",
       "422 " + error_body("invalid_json",
                           "The request must contain a valid JSON object matching this "
                           "endpoint's schema.")},
  };
  // The last case has both an empty id list and an unknown field, and expects invalid_json: the
  // body's shape is checked before the number of ids.
  for (const auto& c : cases) {
    EXPECT_EQ(post(c.path, c.member->token, c.body), c.expected) << c.body;
  }
  const Reply status = call("GET", "/api/workflows/wf/enrichment", vic_.token);
  EXPECT_EQ(status.status, 200u);
  // The null job shows that no refused start left a row behind. The reader is vic_, who may see
  // the status although the same member's start was refused with 403.
  EXPECT_EQ(status.body, R"({"job":null,"providers":["URLhaus"],"workflow_id":"wf"})");
  EXPECT_EQ(call("GET", "/api/workflows/nope/enrichment", vic_.token).status, 404u);
  EXPECT_EQ(call("GET", "/api/workflows/wf/enrichment", fay_.token).status, 403u);
  EXPECT_TRUE(audit_rows("enrichment.request").empty());
  // A refusal that kept the permit would leave 0 here and block later starts.
  EXPECT_EQ(permit_->available(), 1);
  EXPECT_EQ(fakes_.hits(), 0);
}

TEST_F(EnrichmentRoutesIntegrationTest, AJobLeftRunningIsFailedByTheNextRead) {
  create_and_prepare();
  {
    // The row a worker that never ran would leave behind.
    auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                           base::sqlite_open::kReadWrite);
    ASSERT_OK(db);
    // The row says running while no job holds the permit. The block closes this connection before
    // the server is asked to read the row.
    ASSERT_OK(db->execute(
        "INSERT INTO workflow_enrichment(workflow_id,job_id,actor_id,actor_name,review_sha256,"
        "review_revision,status,requested_at) VALUES('wf','lost','" +
        rita_.id + "','Rita','abc',2,'running','2026-03-01T10:00:00+00:00')"));
  }
  const Reply status = call("GET", "/api/workflows/wf/enrichment", vic_.token);
  ASSERT_EQ(status.status, 200u) << status.body;
  const Json answer = parse(status.body);
  const Json* job = answer.find("job");
  ASSERT_TRUE(job != nullptr && job->is_object());
  EXPECT_EQ(text_of(*job, "status"), "failed");
  EXPECT_EQ(text_of(*job, "error"), "The enrichment worker was interrupted.");
  // The finish time is that of the read, taken from the test's clock, and not the requested_at
  // stored in the row.
  EXPECT_EQ(text_of(*job, "finished_at"), base::now_rfc3339(clock_));
  // Unlike a job whose own run fails, one failed by a read gets no completion event in the audit.
  EXPECT_TRUE(audit_rows("enrichment.complete").empty());
}

// The second provider is what gives the final hit count its meaning: with one provider the count
// would be 1 even if the worker ignored the stop.
TEST_F(EnrichmentRoutesIntegrationTest, TheServersStopWaitsForARunningJob) {
  // Two providers for the one indicator; the first answer waits behind the gate.
  keys_->set({{"TALLYPORT_VT_API_KEY", "vt-key"}, {"TALLYPORT_URLHAUS_AUTH_KEY", "uh-key"}});
  fakes_.server.route("GET", kVirusTotalDomain, [this](const ReceivedRequest&) {
    gate_.wait();
    return ScriptedReply(200, kNoPositive);
  });
  create_and_prepare();
  ASSERT_EQ(call("POST", "/api/workflows/wf/enrichment", rita_.token, start_body(2, {kC2})).status,
            202u);
  // The stop must find the worker inside its first lookup; an earlier stop could end the job
  // before it asked any provider.
  wait_for_lookup(1);

  // stop() blocks until the job lets go, so it runs on its own thread while this one opens the
  // gate. The flag is atomic because both threads use it.
  std::atomic<bool> stopped{false};
  std::thread stopping([&] {
    stop();
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Not an ASSERT: returning from the test here would destroy a thread that has not been joined,
  // which ends the whole program.
  EXPECT_FALSE(stopped.load()) << "the stop did not wait for the lookup";
  gate_.open();
  stopping.join();
  // Once the stop returns the job has let go of the store and the permit, and it asked no
  // provider after the stop: its row stays running for the next start to fail.
  EXPECT_EQ(permit_->available(), 1);
  EXPECT_EQ(fakes_.hits(), 1);
  // The server is down by now, so the row is read straight from the database file.
  auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                         base::sqlite_open::kReadOnly);
  ASSERT_OK(db);
  auto status = db->prepare("SELECT status FROM workflow_enrichment WHERE workflow_id='wf'");
  ASSERT_OK(status);
  // A failed step and a missing row both become false here, so column_text() is only reached with
  // a row to read.
  ASSERT_TRUE(status->step().value_or(false));
  EXPECT_EQ(status->column_text(0), "running");
}

}  // namespace
}  // namespace tallyport::server::http::routes_testing
