// The causes of the server's 500 answers: one line each on its error stream.
#include "server/http/error_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "server/http/team_server_fixture.h"
#include "server/http/workflow_routes_fixture.h"
#include "server/store/team_database.h"
#include "support/numbered_uuid.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::server::http {
namespace {

namespace fs = std::filesystem;

TEST(InternalErrorLogTest, OneEscapedLinePerInternalErrorAndNoneForOtherAnswers) {
  std::ostringstream out;
  InternalErrorLog log(out);
  log.record("getWorkflow", api::ApiError::not_found());
  log.record("createWorkflow", api::ApiError::invalid_request("Workflow ID must contain"));
  EXPECT_EQ(out.str(), "");
  // A cause that could start a line of its own, or move the cursor, is escaped.
  log.record(
      "createWorkflow",
      api::ApiError::internal(
          base::Error("disk I/O error\n\x1b[2JTallyport team server: forged", base::ErrorKind::io)
              .context("Commit the transaction"),
          "/build/src/server/workflows/workflow_catalog.cpp", 88));
  log.record("", api::ApiError::internal("../src/server/http/app_state.h", 7));
  EXPECT_EQ(out.str(),
            "Tallyport team server: internal error in createWorkflow: Commit the transaction: disk "
            "I/O error\\x0a\\x1b[2JTallyport team server: forged (at "
            "server/workflows/workflow_catalog.cpp:88)\n"
            "Tallyport team server: internal error in the request guard: failed at "
            "server/http/app_state.h:7\n");
  // The cause is the operator's alone: the answer is the same fixed 500.
  EXPECT_EQ(api::ApiError::internal(base::Error("disk full", base::ErrorKind::io)),
            api::ApiError::internal());
}

class InternalErrorLogIntegrationTest : public testing::TeamServerFixture {};

TEST_F(InternalErrorLogIntegrationTest, AStorageFailureIsLoggedWithItsCauseAndNoSecret) {
  start();
  const testing::TeamServerFixture::Member reviewer = member("Rita", "reviewer");
  // A trigger stands in for a full disk: the insert fails with SQLite's message, which here
  // also holds a line break.
  raw_sql(
      "CREATE TRIGGER no_room BEFORE INSERT ON workflows BEGIN "
      "SELECT RAISE(ABORT, 'database or disk is full\nno room'); END;");
  workflow::WorkflowConfig config = workflow::testing::two_source_config();
  config.name = "Feed of the night shift";
  const std::string body = "{\"config\":" + model::to_compact(config) + "}";
  const testing::Reply failed = call("POST", "/api/workflows", admin_token_, body);
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, testing::error_body("internal_error", std::string(api::kInternalMessage)));

  const std::string log = errors_.text();
  static const std::regex line(
      "Tallyport team server: internal error in createWorkflow: database or disk is "
      "full\\\\x0ano room \\(at server/workflows/workflow_catalog\\.cpp:[0-9]+\\)\n");
  EXPECT_TRUE(std::regex_match(log, line)) << log;
  for (const std::string& secret :
       {admin_token_, reviewer.token, std::string("tlpt_"), config.name, std::string("Bearer")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }

  // Other answers write nothing.
  raw_sql("DROP TRIGGER no_room");
  EXPECT_EQ(call("POST", "/api/workflows", admin_token_, body).status, 200u);
  EXPECT_EQ(call("POST", "/api/workflows", admin_token_, body).status, 409u);
  EXPECT_EQ(call("GET", "/api/workflows/none", reviewer.token).status, 404u);
  EXPECT_EQ(call("POST", "/api/workflows", reviewer.token, body).status, 403u);
  EXPECT_EQ(errors_.text(), log);
}

// The columns of the team database that hold JSON documents: every column whose name ends in
// "_json", as the schema of a new database has them.
std::set<std::string> json_columns(const std::filesystem::path& database) {
  auto db = base::SqliteConnection::open(database.string(), base::sqlite_open::kReadOnly);
  EXPECT_TRUE(db.has_value());
  std::set<std::string> columns;
  if (!db) return columns;
  auto query = db->prepare(
      "SELECT m.name||'.'||c.name FROM sqlite_master m, pragma_table_info(m.name) c "
      "WHERE m.type='table' AND c.name LIKE '%\\_json' ESCAPE '\\'");
  EXPECT_TRUE(query.has_value());
  while (query && query->step().value_or(false)) columns.insert(query->column_text(0));
  return columns;
}

// Every stored document that does not read, in every table that holds one, is logged by its
// table, its column and its row's key, never with its text; the answer stays the fixed 500,
// and the row reads again once the document is put back.
TEST_F(InternalErrorLogIntegrationTest, AStoredDocumentThatDoesNotReadIsNamedByTableColumnAndRow) {
  start();
  const testing::TeamServerFixture::Member reviewer = member("Rita", "reviewer");
  const testing::TeamServerFixture::Member publisher = member("Pia", "publisher");
  const std::string config =
      "{\"config\":" + model::to_compact(workflow::testing::two_source_config()) + "}";
  ASSERT_EQ(call("POST", "/api/workflows", admin_token_, config).status, 200u);
  const testing::Reply prepared =
      call("POST", "/api/workflows/wf/prepare", reviewer.token, routes_testing::prepare_body(1));
  ASSERT_EQ(prepared.status, 200u) << prepared.body;
  // Every indicator kept and the candidate published: a release.
  std::vector<std::string> ids;
  const testing::Json run = *testing::parse(prepared.body).find("run");
  for (const testing::Json& indicator : run.find("review")->find("indicators")->as_array()) {
    ids.push_back(testing::text_of(indicator, "id"));
  }
  const testing::Reply decided =
      call("POST", "/api/workflows/wf/decisions", reviewer.token,
           routes_testing::decide_body(2, ids, "keep", "Seen in the capture"));
  ASSERT_EQ(decided.status, 200u) << decided.body;
  const testing::Reply published =
      call("POST", "/api/workflows/wf/publish", publisher.token,
           "{\"expected_revision\":3,\"expected_digest\":\"" +
               testing::text_of(testing::parse(decided.body), "candidate_digest") +
               "\",\"note\":\"Weekly drop\"}");
  ASSERT_EQ(published.status, 200u) << published.body;
  const std::string release =
      testing::text_of(*testing::parse(published.body).find("release"), "id");
  // An external agent asked in the team room: a message that names it, and the agent's job.
  const testing::Reply agent =
      call("POST", "/api/agents", admin_token_, R"({"name":"Runner","kind":"external"})");
  ASSERT_EQ(agent.status, 200u) << agent.body;
  const std::string agent_id = testing::text_of(*testing::parse(agent.body).find("agent"), "id");
  const std::string agent_token = testing::text_of(testing::parse(agent.body), "token");
  const testing::Reply asked =
      call("POST", "/api/chat/messages", reviewer.token,
           R"({"client_message_id":")" + tallyport::testing::numbered_uuid(1) +
               R"(","body":"@Runner what is this?","agent_id":")" + agent_id +
               R"(","mention_user_ids":[")" + agent_id + R"("]})");
  ASSERT_EQ(asked.status, 200u) << asked.body;
  const testing::Json asked_answer = testing::parse(asked.body);
  const std::string message = std::to_string(asked_answer.find("message")->find("id")->as_u64());
  const std::string job = std::to_string(asked_answer.find("agent_job")->find("id")->as_u64());
  // The oldest event of the team's audit, which its first page always holds.
  auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                         base::sqlite_open::kReadOnly);
  ASSERT_TRUE(db.has_value());
  auto oldest_event = db->query_int64("SELECT MIN(id) FROM audit");
  ASSERT_TRUE(oldest_event.has_value());
  const std::string event = std::to_string(*oldest_event);
  // Rows whose documents only a lookup or a member's save makes are written in place, and go
  // again afterwards.
  const std::string lookup =
      "INSERT INTO workflow_enrichment(workflow_id,job_id,actor_id,actor_name,review_sha256,"
      "review_revision,status,requested_at,finished_at,report_json) VALUES('wf','job-1','" +
      admin_id_ +
      "','Admin','',4,'succeeded','2026-03-01T12:00:00.000Z','2026-03-01T12:00:01.000Z','{}')";
  const std::string investigation =
      "INSERT INTO shared_reviews(id,revision,title,updated_at) VALUES('inv-1',1,'Mail',"
      "'2026-03-01T12:00:00+00:00');"
      "INSERT INTO shared_review_versions(id,revision,review_json) VALUES('inv-1',1,'{}')";

  const struct {
    std::string column;  // table.column
    std::string row;     // the SQL condition that picks the row
    std::string key;     // the row's key as the log names it; empty where no request reads it
    std::string method;
    std::string path;
    std::string token;
    std::string body;
    std::string operation;
    std::string make = {};    // SQL that writes the row first
    std::string unmake = {};  // SQL that removes it again
    unsigned again = 200;     // the answer once the document is back, or the row gone
  } cases[] = {
      {"workflows.config_json", "id='wf'", "id \"wf\"", "GET", "/api/workflows/wf", reviewer.token,
       "", "getWorkflow"},
      {"workflows.run_json", "id='wf'", "id \"wf\"", "GET", "/api/workflows/wf", reviewer.token, "",
       "getWorkflow"},
      {"workflows.actors_json", "id='wf'", "id \"wf\"", "GET", "/api/workflows/wf", reviewer.token,
       "", "getWorkflow"},
      {"releases.release_json", "id='" + release + "'", "id \"" + release + "\"", "GET",
       "/api/workflows/wf/releases", reviewer.token, "", "listReleases"},
      // The run a release was made of is kept with it for the record; no request reads it.
      {"releases.run_json", "id='" + release + "'", "", "GET", "/api/workflows/wf/releases",
       reviewer.token, "", "listReleases"},
      {"audit.details_json", "id=" + event, "id " + event, "GET", "/api/audit", admin_token_, "",
       "listTeamAudit"},
      {"chat_messages.indicator_json", "id=" + message, "id " + message, "GET",
       "/api/chat/messages", reviewer.token, "", "getChatHistory"},
      {"chat_messages.mentions_json", "id=" + message, "id " + message, "GET", "/api/chat/messages",
       reviewer.token, "", "getChatHistory"},
      {"chat_messages.agent_json", "id=" + message, "id " + message, "GET", "/api/chat/messages",
       reviewer.token, "", "getChatHistory"},
      {"chat_messages.agent_request_json", "id=" + message, "id " + message, "GET",
       "/api/chat/messages", reviewer.token, "", "getChatHistory"},
      {"agent_jobs.context_json", "id=" + job, "id " + job, "POST", "/api/agent-jobs/claim",
       agent_token, R"({"client_claim_id":")" + tallyport::testing::numbered_uuid(2) + R"("})",
       "claimAssignedAgentJob"},
      {"workflow_enrichment.report_json", "workflow_id='wf'", "workflow_id \"wf\"", "GET",
       "/api/workflows/wf/enrichment", reviewer.token, "", "getWorkflowEnrichment", lookup,
       "DELETE FROM workflow_enrichment"},
      {"shared_review_versions.review_json", "id='inv-1' AND revision=1",
       "id \"inv-1\", revision 1", "GET", "/api/investigations/inv-1", reviewer.token, "",
       "loadSharedInvestigation", investigation,
       "DELETE FROM shared_review_versions; DELETE FROM shared_reviews", 404},
  };
  // A column the schema gains is a row of this table too.
  std::set<std::string> listed;
  for (const auto& c : cases) listed.insert(c.column);
  EXPECT_EQ(listed, json_columns(team_database_path(data_)));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    const std::string table = c.column.substr(0, c.column.find('.'));
    const std::string column = c.column.substr(c.column.find('.') + 1);
    if (!c.make.empty()) raw_sql(c.make);
    ASSERT_EQ(call(c.method, c.path, c.token, c.body).status, c.make.empty() ? 200u : 500u);
    // A workflow gets a new time too, so that nothing the server remembers of the row stands in
    // for it.
    const bool workflow = table == "workflows";
    raw_sql(std::string("CREATE TABLE kept AS SELECT rowid AS r,") +
            (workflow ? "updated_at" : "NULL") + " AS t," + column + " AS v FROM " + table +
            " WHERE " + c.row + ";UPDATE " + table + " SET " +
            (workflow ? "updated_at='2026-03-02T00:00:00+00:00'," : "") + column +
            "='{\"marker\":\"not a record\"' WHERE " + c.row);
    const std::string log = errors_.text();
    const testing::Reply failed = call(c.method, c.path, c.token, c.body);
    const std::string line = errors_.text().substr(log.size());
    if (c.key.empty()) {
      EXPECT_EQ(failed.status, 200u) << failed.body;
      EXPECT_EQ(line, "");
    } else {
      EXPECT_EQ(failed.status, 500u) << failed.body;
      EXPECT_EQ(failed.body,
                testing::error_body("internal_error", std::string(api::kInternalMessage)));
      const std::regex expected("Tallyport team server: internal error in " + c.operation +
                                ": The stored " + column + " of " + table + " row " + c.key +
                                " does not read as its record \\(at server/[a-z_/]+\\.cpp:[0-9]+"
                                "\\)\n");
      EXPECT_TRUE(std::regex_match(line, expected)) << line;
      EXPECT_EQ(line.find("marker"), std::string::npos) << line;
    }
    const std::string kept = " FROM kept WHERE r=" + table + ".rowid)";
    raw_sql("UPDATE " + table + " SET " + (workflow ? "updated_at=(SELECT t" + kept + "," : "") +
            column + "=(SELECT v" + kept + " WHERE " + c.row + ";DROP TABLE kept");
    if (!c.unmake.empty()) raw_sql(c.unmake);
    const testing::Reply again = call(c.method, c.path, c.token, c.body);
    EXPECT_EQ(again.status, c.again) << again.body;
  }
}

}  // namespace
}  // namespace tallyport::server::http
