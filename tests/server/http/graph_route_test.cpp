/*
 * Sends GET /api/graph requests to a started team server and checks which refusal wins when
 * several apply, what a found graph reports and how many requests a member may make. The fixture's
 * SetUp starts the server and then writes one workflow row straight into the database; each test
 * creates its own members and passes their tokens to call(). The request budget runs on the
 * fixture's monotonic_ clock, which a test moves by hand.
 */
#include "server/http/team_server_fixture.h"

namespace tallyport::server::http {
namespace {

using testing::error_body;
using testing::Json;
using testing::parse;
using testing::Reply;

// `n` spaces, percent-encoded.
std::string blanks(int n) {
  // Each blank takes three characters in the URL and one after decoding: blanks(257) is 771
  // characters long but decodes to one over the 256 limit.
  std::string out;
  for (int i = 0; i < n; ++i) out += "%20";
  return out;
}

class GraphRouteTest : public testing::TeamServerFixture {
 protected:
  void SetUp() override {
    TeamServerFixture::SetUp();
    start();
    // The tests rely on this row's revision 4 and on its mixed-case indicator value.
    raw_sql(
        "INSERT INTO workflows(id,name,revision,config_json,run_json,actors_json,updated_at) "
        "VALUES('wf','Feed',4,'{\"id\":\"wf\",\"name\":\"Feed\"}',"
        "'{\"review\":{\"indicators\":[{\"id\":\"" +
        std::string(64, 'a') +
        "\",\"kind\":\"domain\",\"value\":\"Bad.Example\",\"observations\":[],\"decision\":"
        "{\"state\":\"keep\",\"reason\":\"\",\"updated_at\":\"t\"}}]}}','{}','2026-03-01')");
  }
};

// The request checks come before the permit, the access class and the budget; the budget is
// charged before the workflow is looked up.
TEST_F(GraphRouteTest, QueriesAreCheckedInOrder) {
  // Fay's role is refused with 403 on a well-formed request, so her 422 for an overlong search
  // shows that the length is checked first.
  const Member viewer = member("Vic");
  const Member feed = member("Fay", "feed_reader");
  const std::string unparsable =
      error_body("invalid_request",
                 "The request could not be parsed. Check the endpoint, path, and parameter types.");
  struct Case {
    std::string target;
    const Member* who;
    unsigned status;
    std::string body;
  } cases[] = {
      {"/api/graph?depth=2", &viewer, 400, unparsable},
      {"/api/graph?limit=-1", &viewer, 400, unparsable},
      {"/api/graph?q=a&q=b", &viewer, 400, unparsable},
      {"/api/graph?workflow_id=a%2Fb", &viewer, 422,
       error_body("invalid_request", "The workflow ID is invalid.")},
      {"/api/graph?q=" + blanks(257), &viewer, 422,
       error_body("invalid_request", "Graph search is limited to 256 characters.")},
      {"/api/graph?q=" + blanks(257), &feed, 422,
       error_body("invalid_request", "Graph search is limited to 256 characters.")},
      {"/api/graph", &feed, 403,
       error_body("forbidden", "Your team role does not permit this operation.")},
      {"/api/graph?workflow_id=nope", &viewer, 404,
       error_body("not_found", "The requested record was not found.")},
  };
  for (const Case& c : cases) {
    const Reply reply = call("GET", c.target, c.who->token);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }

  // 253 blanks and three letters make 256 characters, just within the limit. The match with
  // "Bad.Example" also needs the leading blanks and the letter case to be ignored.
  const Reply found =
      call("GET", "/api/graph?workflow_id=wf&q=" + blanks(253) + "BAD", viewer.token);
  ASSERT_EQ(found.status, 200u) << found.body;
  const Json answer = parse(found.body);
  EXPECT_EQ(base::json::to_compact(*answer.find("counts")),
            R"({"edges":1,"matched_iocs":1,"nodes":2,"scanned_workflows":1,"shown_iocs":1})");
  EXPECT_EQ(answer.find("workflow_id")->as_string(), "wf");
  EXPECT_EQ(answer.find("workflow_revision")->as_u64(), 4u);
}

TEST_F(GraphRouteTest, GraphRequestsHaveTheirOwnBudget) {
  const Member viewer = member("Vic");
  for (int i = 0; i < 60; ++i) {
    ASSERT_EQ(call("GET", "/api/graph?workflow_id=nope", viewer.token).status, 404u) << i;
  }
  const Reply refused = call("GET", "/api/graph", viewer.token);
  EXPECT_EQ(refused.status, 429u) << refused.body;
  // Other collaboration requests still have their own allowance.
  EXPECT_EQ(call("GET", "/api/chat/messages", viewer.token).status, 200u);
  // The clock is moved, not waited for.
  monotonic_.advance(std::chrono::seconds(60));
  EXPECT_EQ(call("GET", "/api/graph", viewer.token).status, 200u);
}

}  // namespace
}  // namespace tallyport::server::http
