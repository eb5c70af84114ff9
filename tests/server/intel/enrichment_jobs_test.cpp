/*
 * Exercises enrichment jobs from the choice of indicators to the end of the worker. The selection
 * check is tested as a plain function over reviews built in memory. The other tests run against
 * the fixture's database: a start writes a running row, a finish turns it into succeeded or failed
 * and adds an audit row, and the status answer reads the row back. The last test sends the same
 * row through the worker, which must return its permit whether the lookup throws, is refused, or
 * the store can no longer be locked.
 */
#include "server/intel/enrichment_jobs.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "base/json/writer.h"
#include "server/intel/enrichment_endpoints.h"
#include "server/workflows/team_workflow_fixture.h"

namespace tallyport::server {
namespace {

using testing::TeamWorkflowTest;
using Json = base::json::Value;

// Flattens a result into one string so that a single comparison covers status, code and message. A
// refusal starts with its status number, so it cannot be mistaken for "(admitted)".
template <typename T>
std::string refusal(const api::ApiResult<T>& result) {
  if (result) return "(admitted)";
  return std::to_string(result.error().status) + " " + std::string(result.error().code) + " " +
         result.error().message;
}

// Each id is derived from the kind and the value, so the numbered host names are what keep the ids
// apart. A count of 0 gives a review without indicators.
model::Review review_with(std::size_t count) {
  model::Review review;
  review.id = "r1";
  for (std::size_t i = 0; i < count; ++i) {
    model::Indicator indicator;
    indicator.kind = model::IndicatorKind::domain;
    indicator.value = "host" + std::to_string(i) + ".example.com";
    indicator.id = model::indicator_identity(indicator.kind, indicator.value);
    review.indicators.push_back(std::move(indicator));
  }
  return review;
}

// Takes the first count ids in review order. The index is not checked, so count must not exceed
// the number of indicators in the review.
std::vector<std::string> ids_of(const model::Review& review, std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(review.indicators[i].id);
  return out;
}

// The order of the checks decides which message a doubly wrong selection gets. The size is judged
// before repeats, so the 101 entries of repeated_101 get the count message although one id is
// there twice. The upper-case case shows that ids are matched exactly, letter case included.
TEST(EnrichmentSelectionTest, CountThenRepeatsThenMembership) {
  const model::Review review = review_with(120);
  const std::string a = review.indicators[0].id;
  std::string upper = a;
  // std::toupper is undefined for negative values other than EOF, hence the step through unsigned
  // char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // One hundred different ids plus the first again: 101 entries, breaking both the size rule and
  // the repeat rule.
  std::vector<std::string> repeated_101 = ids_of(review, 100);
  repeated_101.push_back(a);

  const std::string count =
      "422 invalid_request The number of indicators selected for enrichment must be from 1 to 100.";
  const std::string once = "422 invalid_request Select each indicator only once.";
  const std::string absent =
      "422 invalid_request An indicator is not present in this workflow's current review.";
  const struct {
    model::Review review;
    std::vector<std::string> ids;
    std::string expected;
  } cases[] = {
      {review, ids_of(review, 100), "(admitted)"},
      {review, {review.indicators[7].id, a}, "(admitted)"},
      {review, {}, count},
      {review, ids_of(review, 101), count},
      {review, repeated_101, count},
      {review, {a, review.indicators[1].id, a}, once},
      {review, {a, std::string(64, '0')}, absent},
      {review, {upper}, absent},
      {review_with(0), {a}, absent},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(validate_enrichment_selection(c.review, c.ids)), c.expected)
        << c.ids.size() << " ids";
  }
}

// The helpers fix the workflow "wf", the actor Rita and a hash of 64 letters 'a', so the tests
// vary only the job id, the revision and the outcome.
class EnrichmentJobTest : public TeamWorkflowTest {
 protected:
  // The row is written inside an immediate transaction and committed here, so later calls see it.
  // The requested time is "t-" plus the job id, which the status test looks for. A failed ASSERT
  // leaves only this helper; the calling test goes on.
  void start_job(const std::string& job_id, std::int64_t revision = 1) {
    auto transaction = base::SqliteTransaction::begin(db(), base::TransactionMode::immediate);
    ASSERT_OK(transaction);
    ASSERT_TRUE(write_running_enrichment_job(
                    db(), rita_, {"wf", job_id, std::string(64, 'a'), revision, "t-" + job_id})
                    .has_value());
    ASSERT_OK(transaction->commit());
  }

  // status, finished_at, report_json and error_message of the row, NULL where null.
  std::vector<std::string> row() {
    std::vector<std::string> out;
    for (const char* column : {"job_id", "status", "finished_at", "report_json", "error_message"}) {
      // Each column is read by its own query without a filter, so the table must hold exactly one
      // row. With any other number the text names it, for example "(rows: 2)" if a new start added
      // a row instead of taking the old one's place.
      auto found = texts(std::string("SELECT ") + column + " FROM workflow_enrichment");
      out.push_back(found.size() == 1 ? found[0] : "(rows: " + std::to_string(found.size()) + ")");
    }
    return out;
  }

  // Counts over all jobs, so an unwanted second completion shows up whichever job it names.
  std::int64_t completions() {
    return count("SELECT COUNT(*) FROM audit WHERE action='enrichment.complete'");
  }

  // The outcome's type picks the ending: a report ends the job succeeded, a string ends it failed
  // with that text as the error.
  api::ApiResult<void> finish(const std::string& job_id, const EnrichmentOutcome& outcome) {
    return finish_enrichment_job(db(), "wf", job_id, rita_, std::string(64, 'a'), outcome, clock_);
  }

  // A function that returns a value cannot use ASSERT, so a refusal is recorded with ADD_FAILURE
  // and a default value is returned.
  Json status(const std::vector<std::string>& providers = {}) {
    auto answer = workflow_enrichment_status(db(), "wf", providers);
    if (!answer) {
      ADD_FAILURE() << refusal(answer);
      return Json();
    }
    return std::move(*answer);
  }
};

// A finish must match both the job id and the running status. A finish that matches nothing still
// returns success, so the row and the audit count are what prove that it did nothing.
TEST_F(EnrichmentJobTest, AFinishChangesOnlyItsOwnRunningRow) {
  model::ReputationReport report;
  report.review_id = "r1";
  report.review_sha256 = std::string(64, 'a');
  report.checked_at = "2025-03-01T09:00:00+00:00";
  std::string report_json;
  report.write_json(report_json);

  start_job("job-1");
  ASSERT_TRUE(finish("job-1", report).has_value());
  // Read after the finish and still equal to the stored time, so the test depends on clock_
  // standing still. The same value is expected again for the interrupted job below.
  const std::string now = base::now_rfc3339(clock_);
  EXPECT_EQ(row(), (std::vector<std::string>{"job-1", "succeeded", now, report_json, "NULL"}));
  EXPECT_EQ(completions(), 1);
  EXPECT_EQ(
      texts("SELECT details_json FROM audit WHERE action='enrichment.complete'"),
      std::vector<std::string>{R"({"advisory_only":true,"job_id":"job-1","status":"succeeded"})"});
  // The audit row of a completion carries no revision. IFNULL is needed because joining a NULL
  // with || would turn the whole text into NULL.
  EXPECT_EQ(texts("SELECT content_hash||' '||actor_id||' '||IFNULL(revision,'NULL') FROM audit "
                  "WHERE action='enrichment.complete'"),
            std::vector<std::string>{std::string(64, 'a') + " u-rita NULL"});

  // A late finish of the same job, and one of an older job after a newer start, change
  // nothing and write no audit row.
  ASSERT_TRUE(finish("job-1", std::string("late")).has_value());
  start_job("job-2");
  ASSERT_TRUE(finish("job-1", std::string("older")).has_value());
  EXPECT_EQ(row(), (std::vector<std::string>{"job-2", "running", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(completions(), 1);

  // Repaired as interrupted first: the worker's finish is then a no-op.
  ASSERT_TRUE(fail_interrupted_enrichment(db(), "wf", clock_).has_value());
  ASSERT_TRUE(finish("job-2", report).has_value());
  EXPECT_EQ(row(), (std::vector<std::string>{"job-2", "failed", now, "NULL",
                                             std::string(kEnrichmentInterrupted)}));
  // Still 1: the repair of an interrupted job writes no enrichment.complete row either.
  EXPECT_EQ(completions(), 1);
}

// The limit counts characters, not bytes. 600 letters are cut to 500, while 500 two-byte
// characters, 1000 bytes in all, are kept whole.
TEST_F(EnrichmentJobTest, FailureTextsAreCutToFiveHundredCharacters) {
  const struct {
    std::string given;
    std::string stored;
  } cases[] = {
      {std::string(600, 'x'), std::string(500, 'x')},
      {[] {
         std::string two_bytes;
         for (int i = 0; i < 500; ++i) two_bytes += "\xc3\xa9";
         return two_bytes;
       }(),
       ""},
      {"short", "short"},
  };
  int job = 0;
  for (const auto& c : cases) {
    const std::string id = "job-" + std::to_string(++job);
    start_job(id);
    ASSERT_TRUE(finish(id, c.given).has_value());
    // An empty stored text in the table of cases means that the given text is expected back
    // unchanged.
    const std::string expected = c.stored.empty() ? c.given : c.stored;
    EXPECT_EQ(row(), (std::vector<std::string>{id, "failed", base::now_rfc3339(clock_), "NULL",
                                               expected}));
  }
  // The audit details hold the job id and its status, but not the failure text.
  EXPECT_EQ(
      texts("SELECT details_json FROM audit WHERE action='enrichment.complete' LIMIT 1"),
      std::vector<std::string>{R"({"advisory_only":true,"job_id":"job-1","status":"failed"})"});
}

// An unknown workflow is refused with 404, while a known one without a job answers with a null
// job. The provider names come back in the order given.
TEST_F(EnrichmentJobTest, StatusAnswersTheRowAndItsStaleness) {
  EXPECT_EQ(refusal(workflow_enrichment_status(db(), "nope", {})),
            "404 not_found The requested record was not found.");
  EXPECT_EQ(base::json::to_compact(status()), R"({"job":null,"providers":[],"workflow_id":"wf"})");

  start_job("job-1");
  EXPECT_EQ(base::json::to_compact(status({"VirusTotal", "URLhaus"})),
            R"({"job":{"actor_name":"Rita","error":null,"finished_at":null,"id":"job-1",)"
            R"("report":null,"requested_at":"t-job-1","review_revision":1,"review_sha256":")" +
                std::string(64, 'a') +
                R"(","stale":false,"status":"running"},"providers":["VirusTotal","URLhaus"],)"
                R"("workflow_id":"wf"})");

  model::ReputationReport report;
  report.review_id = "r1";
  report.lookups = 2;
  ASSERT_TRUE(finish("job-1", report).has_value());
  // Saving moves the workflow past revision 1, for which the job was started. That turns stale to
  // true, while the report and the succeeded status stay readable.
  SharedWorkflow workflow = load();
  save(workflow, admin_, api::AuditAction::workflow_configure);
  const Json after = status();
  const Json* job = after.find("job");
  ASSERT_TRUE(job != nullptr && job->is_object());
  EXPECT_EQ(base::json::to_compact(*job->find("report")),
            base::json::to_compact(report.to_json_value()));
  EXPECT_EQ(job->find("stale")->as_bool(), true);
  EXPECT_EQ(job->find("status")->as_string(), "succeeded");

  // A report stored in a form that cannot be read fails the whole answer.
  ASSERT_OK(db().execute("UPDATE workflow_enrichment SET report_json='{\"schema_version\":1}'"));
  EXPECT_EQ(refusal(workflow_enrichment_status(db(), "wf", {})),
            "500 internal_error " + std::string(api::kInternalMessage));
}

// The store as the worker sees it, over the fixture's database.
class BorrowedDatabase final : public http::TeamAccess {
 public:
  // Keeps a reference and owns nothing, so the connection must outlive the store built on this
  // object.
  explicit BorrowedDatabase(base::SqliteConnection& db) : db_(db) {}
  api::ApiResult<std::string> authenticate_request(const http::Headers&) override {
    return std::string("u1");
  }
  base::SqliteConnection* database() override { return &db_; }

 private:
  base::SqliteConnection& db_;
};

// The pool holds a single permit, so available() returning to 1 after each run proves that the
// permit came back. A lost one would also make the next try_acquire fail.
TEST_F(EnrichmentJobTest, TheWorkerAlwaysGivesItsPermitBack) {
  auto store = std::make_shared<http::SharedStore>(std::make_unique<BorrowedDatabase>(db()));
  auto pool = http::PermitPool::create(1);
  auto settings = std::make_shared<const EnrichmentSettings>();
  // The lookup parameter is generic so that it takes either a lambda or nullptr; with nullptr the
  // worker uses the real lookups.
  const auto input = [&](const std::string& job_id, auto lookup) {
    auto permit = pool->try_acquire();
    EXPECT_TRUE(permit.has_value());
    EnrichmentWorkerInput in;
    in.job.actor = rita_;
    in.job.job_id = job_id;
    in.job.review_sha256 = std::string(64, 'a');
    // Moved into the job, so the permit travels with the worker's input instead of ending with
    // this lambda.
    if (permit) in.job.permit = std::move(*permit);
    // No indicator of the review has the id "x". The throwing lookup ignores it, but the real
    // lookups refuse it, which gives job-2 its message.
    in.ids = {"x"};
    in.workflow_id = "wf";
    in.store = store;
    in.settings = settings;
    in.clock = &clock_;
    in.lookup = lookup;
    return in;
  };

  // A lookup that fails abnormally ends the job failed.
  start_job("job-1");
  // The exception's own text, "lost", does not reach the row; a fixed sentence is stored instead.
  run_enrichment_worker(input(
      "job-1",
      [](const model::Review&, const std::vector<std::string>&, const enrichment::LookupSettings&)
          -> base::Result<model::ReputationReport> { throw std::runtime_error("lost"); }));
  EXPECT_EQ(row(), (std::vector<std::string>{"job-1", "failed", base::now_rfc3339(clock_), "NULL",
                                             "The enrichment worker terminated unexpectedly."}));
  EXPECT_EQ(pool->available(), 1);

  // The real lookups' own refusal is the job's message: the top line alone.
  start_job("job-2");
  run_enrichment_worker(input("job-2", nullptr));
  EXPECT_EQ(row(), (std::vector<std::string>{"job-2", "failed", base::now_rfc3339(clock_), "NULL",
                                             "Indicator does not exist in this review"}));
  EXPECT_EQ(pool->available(), 1);

  // With the store lock poisoned the finish is skipped; the row stays running.
  start_job("job-3");
  // The exception passes through with_lock and leaves the store poisoned for good, so this case
  // has to come last.
  EXPECT_ANY_THROW((void)store->with_lock<void>(
      [](http::TeamAccess&) -> api::ApiResult<void> { throw std::runtime_error("poison"); }));
  run_enrichment_worker(input("job-3", nullptr));
  EXPECT_EQ(row(), (std::vector<std::string>{"job-3", "running", "NULL", "NULL", "NULL"}));
  EXPECT_EQ(pool->available(), 1);
  // Only this test still holds the store, so no worker input kept its share. The input lambda
  // captures by reference and adds none.
  EXPECT_EQ(store.use_count(), 1);
}

}  // namespace
}  // namespace tallyport::server
