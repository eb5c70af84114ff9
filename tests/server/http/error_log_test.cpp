// The causes of the server's 500 answers: one line each on its error stream.
#include "server/http/error_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "server/http/team_server_fixture.h"
#include "server/http/workflow_routes_fixture.h"
#include "workflow/workflow_fixture.h"

namespace tallyport::server::http {
namespace {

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

// A stored document that does not read is logged by its column and workflow, never with its
// text.
TEST_F(InternalErrorLogIntegrationTest, AStoredDocumentThatDoesNotReadIsNamedByColumnAndWorkflow) {
  start();
  const testing::TeamServerFixture::Member reviewer = member("Rita", "reviewer");
  const std::string config =
      "{\"config\":" + model::to_compact(workflow::testing::two_source_config()) + "}";
  ASSERT_EQ(call("POST", "/api/workflows", admin_token_, config).status, 200u);
  const testing::Reply prepared =
      call("POST", "/api/workflows/wf/prepare", reviewer.token, routes_testing::prepare_body(1));
  ASSERT_EQ(prepared.status, 200u) << prepared.body;

  for (const char* column : {"config_json", "run_json", "actors_json"}) {
    const std::string log = errors_.text();
    // A new time too, so that nothing the server remembers of the row stands in for it.
    raw_sql(std::string("CREATE TABLE kept AS SELECT * FROM workflows;") +
            "UPDATE workflows SET updated_at='2026-03-02T00:00:00+00:00'," + column +
            "='{\"marker\":\"not a record\"'");
    const testing::Reply failed = call("GET", "/api/workflows/wf", reviewer.token);
    EXPECT_EQ(failed.status, 500u) << column;
    const std::string line = errors_.text().substr(log.size());
    const std::regex expected("Tallyport team server: internal error in getWorkflow: The stored " +
                              std::string(column) +
                              " of workflow \"wf\" does not read as its record \\(at "
                              "server/workflows/shared_workflow\\.cpp:[0-9]+\\)\n");
    EXPECT_TRUE(std::regex_match(line, expected)) << line;
    EXPECT_EQ(line.find("marker"), std::string::npos) << line;
    raw_sql(std::string("UPDATE workflows SET updated_at=(SELECT updated_at FROM kept),") + column +
            "=(SELECT " + column + " FROM kept); DROP TABLE kept");
    EXPECT_EQ(call("GET", "/api/workflows/wf", reviewer.token).status, 200u) << column;
  }
}

}  // namespace
}  // namespace tallyport::server::http
