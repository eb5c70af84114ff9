// The shared-workflow routes and the audit routes through a real server on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

#include "base/sqlite.h"
#include "server/http/loopback_socket.h"
#include "server/http/workflow_routes_fixture.h"
#include "server/store/team_database.h"
#include "support/test_support.h"

namespace tallyport::server::http {
namespace {

using namespace routes_testing;

// Random ids (members, the run's review, lifecycles) as <id-1>, <id-2>, ... in order of first
// appearance, and the digests over them as <digest>, so two walks give the same text. Times
// come from the server's fixed clock.
std::string normalised(const std::string& raw) {
  // Digests are masked by key, so a 64-digit hex value under another key stays in the text and is
  // still compared.
  static const std::regex digest(
      "\"(candidate_digest|expected_digest|decision_hash)\":\"[0-9a-f]{64}\"");
  const std::string text = std::regex_replace(raw, digest, "\"$1\":\"<digest>\"");
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  std::map<std::string, std::string> names;
  std::string out;
  // The iterators refer to text, so it must be a named string that outlives the loop.
  auto begin = std::sregex_iterator(text.begin(), text.end(), uuid);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    const std::string found = it->str();
    // emplace inserts an unseen id with an empty name and otherwise finds the existing entry. The
    // number is the map's size after the insertion, so it follows first appearance and not the
    // map's sorted order: ids A, B, A become <id-1>, <id-2>, <id-1>.
    auto [entry, added] = names.emplace(found, "");
    if (added) entry->second = "<id-" + std::to_string(names.size()) + ">";
    // Copies the text between the previous match and this one. position() counts from the start of
    // text, as last does.
    out.append(text, last, static_cast<std::size_t>(it->position()) - last);
    out += entry->second;
    last = static_cast<std::size_t>(it->position()) + found.size();
  }
  // The rest after the last match, or the whole text when there was no match.
  out.append(text, last);
  return out;
}

// Compares an answer with tests/fixtures/server/NAME; TALLYPORT_UPDATE_GOLDEN=1 writes it.
void expect_golden(const std::string& name, const std::string& body) {
  const std::string path = std::string(TALLYPORT_SOURCE_DIR) + "/tests/fixtures/server/" + name;
  // The stored files end with a newline, which the replies do not have.
  const std::string actual = normalised(body) + "\n";
  // It is enough that the variable is set; its value is not looked at, so 0 writes the files as
  // well. In that mode nothing is compared and the expectation passes.
  if (std::getenv("TALLYPORT_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // ASSERT leaves this helper and not the test that called it, so a missing file is reported and
  // the walk continues.
  ASSERT_TRUE(in.good()) << path;
  const std::string expected((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(actual, expected) << name;
}

// Admin creates and configures; a reviewer prepares from two snapshots, decides and renews; a
// publisher verifies the reviewer's decisions. Each answer is the workflow detail, whole.
TEST_F(WorkflowRoutesTest, ThreeMembersWalkIntegration) {
  // Accepted writes raise the revision by one: create 1, configure 2, prepare 3, decide 4, renew
  // 5, verify 6. The numbers passed to the body builders below follow this count, so a step added
  // in the middle shifts the ones after it as well as the golden files.
  EXPECT_EQ(call("GET", "/api/workflows", vic_.token).body, R"({"workflows":[]})");
  workflow::WorkflowConfig config = workflow::testing::two_source_config();
  const Reply created =
      call("POST", "/api/workflows", admin_.token, "{\"config\":" + config_json(config) + "}");
  ASSERT_EQ(created.status, 200u) << created.body;
  expect_golden("walk-1-created.json", created.body);
  // The refused duplicate does not raise the revision, since the configuration below still
  // succeeds with expected_revision 1.
  const Reply again =
      call("POST", "/api/workflows", admin_.token, "{\"config\":" + config_json(config) + "}");
  EXPECT_EQ(again.body, error_body("workflow_exists", "A workflow with this ID already exists."));

  config.name = "Daily feed (team)";
  const Reply configured = call("PUT", "/api/workflows/wf", admin_.token,
                                "{\"expected_revision\":1,\"config\":" + config_json(config) + "}");
  ASSERT_EQ(configured.status, 200u) << configured.body;
  expect_golden("walk-2-configured.json", configured.body);

  const Reply prepared = call("POST", "/api/workflows/wf/prepare", rita_.token, prepare_body(2));
  ASSERT_EQ(prepared.status, 200u) << prepared.body;
  expect_golden("walk-3-prepared.json", prepared.body);

  const Reply decided =
      call("POST", "/api/workflows/wf/decisions", rita_.token,
           decide_body(3, {kC2, kHost, kFeedHost}, "keep", "Seen beaconing in the capture"));
  ASSERT_EQ(decided.status, 200u) << decided.body;
  expect_golden("walk-4-decided.json", decided.body);

  // A renewal extends validity from the server's time, a day later here.
  clock_.set(base::Timestamp{1772366400 + 86400, 0});
  const Reply renewed =
      call("POST", "/api/workflows/wf/renew", rita_.token, renew_body(4, {kC2}, "Still active"));
  ASSERT_EQ(renewed.status, 200u) << renewed.body;
  expect_golden("walk-5-renewed.json", renewed.body);

  // The digest is taken from the renewed detail, the newest state at this point and the one that
  // revision 5 stands for.
  const std::string digest = text_of(parse(renewed.body), "candidate_digest");
  const Reply verified = call("POST", "/api/workflows/wf/verify", pia_.token,
                              verify_body(5, {kC2, kHost}, digest, "Checked against the capture"));
  ASSERT_EQ(verified.status, 200u) << verified.body;
  expect_golden("walk-6-verified.json", verified.body);
  // The viewer gets the same bytes as the publisher got from the verification, so the detail does
  // not depend on who asks. That also lets the later comparison after the stale writes detect a
  // change.
  EXPECT_EQ(call("GET", "/api/workflows/wf", vic_.token).body, verified.body);
  expect_golden("walk-7-validation.json",
                call("GET", "/api/workflows/wf/validate", vic_.token).body);
  expect_golden("walk-8-list.json", call("GET", "/api/workflows", vic_.token).body);

  // Every write names the revision it read: a stale one changes nothing.
  const struct {
    const char* method;
    const char* path;
    // A pointer into the fixture, which supplies the token of a member whose role admits the
    // write. Without that the answer would be forbidden and not the conflict.
    const Member* member;
    std::string body;
  } stale[] = {
      {"PUT", "/api/workflows/wf", &admin_,
       "{\"expected_revision\":5,\"config\":" + config_json(config) + "}"},
      {"POST", "/api/workflows/wf/prepare", &rita_, prepare_body(5)},
      {"POST", "/api/workflows/wf/decisions", &rita_, decide_body(5, {kC2}, "exclude", "")},
      {"POST", "/api/workflows/wf/renew", &rita_, renew_body(5, {kC2}, "again")},
      {"POST", "/api/workflows/wf/verify", &pia_, verify_body(5, {kHost}, digest, "")},
  };
  // All five writes name revision 5 while the workflow is at 6, and the answer reports 6. The
  // bodies are otherwise well formed, so the revision is what stops them.
  for (const auto& write : stale) {
    EXPECT_EQ(call(write.method, write.path, write.member->token, write.body).body,
              conflict_body(6))
        << write.path;
  }
  EXPECT_EQ(call("GET", "/api/workflows/wf", vic_.token).body, verified.body);

  // The audit routes page over what the walk wrote, oldest first.
  const Json first = parse(call("GET", "/api/workflows/wf/audit?limit=4", vic_.token).body);
  // The walk wrote six events for this workflow, so a limit of 4 leaves two for the next page and
  // has_more is true.
  ASSERT_EQ(first.find("events")->as_array().size(), 4u);
  EXPECT_TRUE(first.find("has_more")->as_bool());
  // The cursor is an event id to continue after, not a count. The log is shared with the member
  // changes made in SetUp, so a workflow's first event does not have id 1.
  const std::int64_t cursor = integer_of(first.find("next_after"));
  const Json rest =
      parse(call("GET", "/api/workflows/wf/audit?after=" + std::to_string(cursor) + "&limit=500",
                 vic_.token)
                .body);
  EXPECT_FALSE(rest.find("has_more")->as_bool());
  std::vector<std::string> actions;
  // Joining both pages before comparing shows that no event is lost or repeated at the page
  // boundary.
  for (const Json* page : {&first, &rest}) {
    for (const Json& event : page->find("events")->as_array()) {
      actions.push_back(text_of(event, "action") + "@" +
                        std::to_string(integer_of(event.find("revision"))) + " by " +
                        text_of(event, "actor_name"));
    }
  }
  EXPECT_EQ(actions,
            (std::vector<std::string>{"workflow.create@1 by Administrator",
                                      "workflow.configure@2 by Administrator",
                                      "workflow.prepare@3 by Rita", "review.decide@4 by Rita",
                                      "review.renew@5 by Rita", "review.verify@6 by Pia"}));
  // Details keep what the request said: the digest, the selected ids and the note.
  const Json verify_event = rest.find("events")->as_array().back();
  EXPECT_EQ(base::json::to_compact(*verify_event.find("details")),
            R"({"candidate_digest":")" + digest + R"(","indicator_ids":[")" + kC2 + R"(",")" +
                kHost + R"("],"note":"Checked against the capture"})");
  // The team log holds the member changes too; after the newest id a page is empty.
  const Json team = parse(call("GET", "/api/audit?limit=0", vic_.token).body);
  // A limit of 0 does not give an empty page; it is answered with one event, the oldest.
  ASSERT_EQ(team.find("events")->as_array().size(), 1u);
  EXPECT_EQ(text_of(team.find("events")->as_array()[0], "action"), "user.bootstrap");
  // An id 100 past the workflow's last event lies beyond the end of the log. The empty page
  // returns the same id as next_after, so a reader that polls keeps its place.
  const std::string after_all = "/api/audit?after=" + std::to_string(cursor + 100);
  EXPECT_EQ(call("GET", after_all, vic_.token).body,
            R"({"events":[],"has_more":false,"next_after":)" + std::to_string(cursor + 100) + "}");
  EXPECT_EQ(call("GET", "/api/workflows/nope/audit", vic_.token).body,
            error_body("not_found", "The requested record was not found."));
  // The feed reader is a valid member but has no access to the audit log.
  EXPECT_EQ(call("GET", "/api/audit", fay_.token).status, 403u);
}

// Beyond its first event a page stops before the stored details pass 8 MiB; reaching exactly
// 8 MiB still fits, and one event larger than the cap comes alone.
TEST_F(WorkflowRoutesTest, AuditPageStopsAtEightMebibytesOfDetailsIntegration) {
  ASSERT_EQ(call("POST", "/api/workflows", admin_.token,
                 "{\"config\":" + config_json(workflow::testing::two_source_config()) + "}")
                .status,
            200u);
  // Creating the workflow wrote one event. Its id is where paging starts, so the pages below hold
  // just the inserted rows.
  const std::int64_t created =
      integer_of(parse(call("GET", "/api/workflows/wf/audit", vic_.token).body).find("next_after"));
  {
    // The rows go straight into the server's database through a second connection, which allows
    // details of an exact size. The enclosing block closes the statement and the connection before
    // the server is asked for pages.
    auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                           base::sqlite_open::kReadWrite);
    ASSERT_TRUE(db.has_value());
    // The three parameters are the actor id, the action and the details; the fixed values 't' and
    // 'h' merely fill columns that this test does not compare.
    auto insert = db->prepare(
        "INSERT INTO audit(workflow_id,actor_id,actor_name,action,revision,created_at,"
        "content_hash,details_json) VALUES('wf',?1,'Administrator',?2,1,'t','h',?3)");
    ASSERT_TRUE(insert.has_value());
    // Details of exactly `bytes` bytes: {"b":"..."} around the padding.
    const std::pair<const char*, std::size_t> rows[] = {
        {"a", 4u << 20}, {"b", 4u << 20}, {"c", 9u << 20}, {"d", 100}};
    // {"b":""} is 8 bytes long, so bytes - 8 letters of padding give the exact size. Rows a and b
    // have 4 MiB each and together reach 8 MiB exactly, c has 9 MiB, and d has 100 bytes.
    for (const auto& [action, bytes] : rows) {
      ASSERT_OK(
          insert->bind_all(admin_.id, action, "{\"b\":\"" + std::string(bytes - 8, 'x') + "\"}"));
      ASSERT_OK(insert->run());
      // SQLite does not accept new bindings on a statement that has been stepped until it is
      // reset.
      insert->reset();
    }
  }
  std::int64_t after = created;
  std::vector<std::string> pages;
  // Three pages are expected. The fourth turn ends the loop should has_more stay true, and the
  // extra entry then fails the comparison.
  for (int page = 0; page < 4; ++page) {
    const Json answer = parse(
        call("GET", "/api/workflows/wf/audit?after=" + std::to_string(after), vic_.token).body);
    std::string actions;
    for (const Json& event : answer.find("events")->as_array()) actions += text_of(event, "action");
    const bool more = answer.find("has_more")->as_bool();
    // A plus marks a page with more to follow and a dot the last one.
    pages.push_back(actions + (more ? "+" : "."));
    after = integer_of(answer.find("next_after"));
    if (!more) break;
  }
  // Page one takes a and b, 8 MiB together, and stops before c. Page two holds c, which is over
  // the cap by itself but is the first event of its page; adding d would go further past the cap.
  // Page three holds d and ends the log.
  EXPECT_EQ(pages, (std::vector<std::string>{"ab+", "c+", "d."}));
}

// After the configuration changes, review actions wait for a new preparation.
TEST_F(WorkflowRoutesTest, ChangedConfigurationRequiresPreparationIntegration) {
  // Leaves the workflow at revision 2; the decision makes it 3 and the changed configuration 4.
  const Json prepared = create_and_prepare();
  ASSERT_EQ(
      call("POST", "/api/workflows/wf/decisions", rita_.token, decide_body(2, {kC2}, "keep", "c2"))
          .status,
      200u);
  workflow::WorkflowConfig config = workflow::testing::two_source_config();
  // One policy value is changed while the sources stay the same, and that already makes the
  // preparation stale.
  config.policy.ttl_days = 7;
  const Reply configured = call("PUT", "/api/workflows/wf", admin_.token,
                                "{\"expected_revision\":3,\"config\":" + config_json(config) + "}");
  ASSERT_EQ(configured.status, 200u) << configured.body;
  const Json detail = parse(configured.body);
  EXPECT_TRUE(detail.find("config_stale")->as_bool());
  // This digest belongs to the first preparation. The verification below that sends it is still
  // answered with prepare_required.
  const std::string digest = text_of(prepared, "candidate_digest");
  const std::string required = error_body(
      "prepare_required",
      "Prepare complete source snapshots using the changed configuration before making further "
      "review decisions.");
  // Revision 4 is the current one, so the refusal comes from the stale preparation and not from a
  // revision conflict. The three refused calls leave the revision at 4, which the new preparation
  // names.
  EXPECT_EQ(
      call("POST", "/api/workflows/wf/decisions", rita_.token, decide_body(4, {kHost}, "keep", "x"))
          .body,
      required);
  EXPECT_EQ(call("POST", "/api/workflows/wf/renew", rita_.token, renew_body(4, {kC2}, "x")).body,
            required);
  EXPECT_EQ(
      call("POST", "/api/workflows/wf/verify", pia_.token, verify_body(4, {kC2}, digest, "")).body,
      required);
  // A new preparation carries the kept decision and its author over, and review goes on.
  const Reply again = call("POST", "/api/workflows/wf/prepare", rita_.token, prepare_body(4));
  ASSERT_EQ(again.status, 200u) << again.body;
  const Json fresh = parse(again.body);
  EXPECT_FALSE(fresh.find("config_stale")->as_bool());
  // The whole object is compared: kC2 is there with Rita as its author, and kHost is absent
  // because its decision was refused.
  EXPECT_EQ(base::json::to_compact(*fresh.find("decision_actors")),
            "{\"" + kC2 + "\":\"" + rita_.id + "\"}");
  // The same indicator that was refused above is accepted now, at revision 5. An exclusion may
  // have an empty reason.
  EXPECT_EQ(call("POST", "/api/workflows/wf/decisions", rita_.token,
                 decide_body(5, {kHost}, "exclude", ""))
                .status,
            200u);
}

// Each route's access class across the five roles and an external agent. Callers that pass
// meet the route's next refusal (an unknown workflow or an invalid configuration).
TEST_F(WorkflowRoutesTest, AccessClassesPerRoleIntegration) {
  // A configuration without sources is refused with 422 after the role check. An administrator's
  // call therefore creates nothing, and the other rows still find "nope" unknown.
  const std::string bad_config = R"({"config":)" + [] {
    workflow::WorkflowConfig config = workflow::testing::two_source_config();
    config.sources.clear();
    return config_json(config);
  }() + "}";
  // The columns are feed_reader, viewer, reviewer, publisher, admin. Reading starts at viewer;
  // prepare, decisions and renew start at reviewer; verify starts at publisher; creating and
  // configuring are for the administrator. The PUT row sends a full configuration and meets 422,
  // where the other requests on the unknown workflow meet 404. A new route needs its own row here,
  // with a request that changes nothing when it is admitted.
  expect_access({
      {"GET", "/api/workflows", "", {false, true, true, true, true}, 200},
      {"POST", "/api/workflows", bad_config, {false, false, false, false, true}, 422},
      {"GET", "/api/workflows/nope", "", {false, true, true, true, true}, 404},
      {"PUT",
       "/api/workflows/nope",
       R"({"expected_revision":1,"config":)" + config_json(workflow::testing::two_source_config()) +
           "}",
       {false, false, false, false, true},
       422},
      {"GET", "/api/workflows/nope/validate", "", {false, true, true, true, true}, 404},
      {"POST",
       "/api/workflows/nope/prepare",
       prepare_body(1),
       {false, false, true, true, true},
       404},
      {"POST",
       "/api/workflows/nope/decisions",
       decide_body(1, {kC2}, "keep", "x"),
       {false, false, true, true, true},
       404},
      {"POST",
       "/api/workflows/nope/renew",
       renew_body(1, {kC2}, "x"),
       {false, false, true, true, true},
       404},
      {"POST",
       "/api/workflows/nope/verify",
       verify_body(1, {kC2}, "d", ""),
       {false, false, false, true, true},
       404},
      {"GET", "/api/audit", "", {false, true, true, true, true}, 200},
      {"GET", "/api/workflows/nope/audit", "", {false, true, true, true, true}, 404},
  });
}

// Body rules at their boundaries, each checked before the workflow is loaded where the
// routes say so.
TEST_F(WorkflowRoutesTest, BodyRulesAtTheirBoundariesIntegration) {
  // "wf" is at revision 2 from here on. No request in the table below is accepted, so the rows can
  // all name that revision, apart from those that need a stale one.
  create_and_prepare();
  // One id repeated 50,001 times is still refused, so the limit counts the entries sent and not
  // the distinct ids.
  std::vector<std::string> many(50'001, kC2);
  const std::string select = "The number of selected indicators must be from 1 to 50,000.";
  const std::string dots = "Choose a workflow ID other than '.' or '..'.";
  // Builds a creation request that differs from a valid one in id and name alone. With the name "
  // " both the id and the name break a rule, and the reply shows which is checked first; it also
  // shows that a blank name counts as empty.
  const auto create_body = [](const char* id, const char* name = "Dots") {
    workflow::WorkflowConfig config = workflow::testing::two_source_config();
    config.id = id;
    config.name = name;
    return "{\"config\":" + config_json(config) + "}";
  };
  const struct {
    const char* path;
    // The member has a role that the route admits, so the request gets past the role check to the
    // rule under test.
    const Member* member;
    std::string body;
    unsigned status;
    // Many rules share status 422, so the message is what tells which of them refused the request.
    // It also fixes the order of the checks: a bad selection for an unknown workflow gives the
    // selection message and not the 404.
    std::string message;
  } cases[] = {
      // An empty or over-long selection is refused even for an unknown workflow.
      {"/api/workflows/nope/decisions", &rita_, decide_body(2, {}, "keep", ""), 422, select},
      {"/api/workflows/nope/decisions", &rita_, decide_body(2, many, "keep", ""), 422, select},
      {"/api/workflows/nope/renew", &rita_, renew_body(2, many, "x"), 422, select},
      {"/api/workflows/nope/verify", &pia_, verify_body(2, {}, "d", ""), 422, select},
      {"/api/workflows/nope/verify", &pia_, verify_body(2, {kC2}, "d", std::string(8'001, 'n')),
       422, "Verification notes are limited to 8,000 bytes."},
      {"/api/workflows/nope/prepare", &rita_, R"({"expected_revision":2,"inputs":[]})", 422,
       "The number of configured source snapshots must be from 1 to 200."},
      // 50,000 ids pass the count; the workflow is then looked up.
      {"/api/workflows/nope/decisions", &rita_,
       decide_body(2, std::vector<std::string>(50'000, kC2), "keep", "x"), 404,
       "The requested record was not found."},
      // A reason one byte over the engine's limit, and one at it.
      {"/api/workflows/wf/decisions", &rita_,
       decide_body(2, {kC2}, "keep", std::string(8'001, 'r')), 422,
       "Decision reason exceeds 8,000 bytes"},
      // as_of is refused only after the workflow and its revision were found.
      {"/api/workflows/nope/prepare", &rita_,
       prepare_body(2, workflow::testing::kNotes, ",\"as_of\":\"2026-01-01T00:00:00Z\""), 404,
       "The requested record was not found."},
      {"/api/workflows/wf/prepare", &rita_,
       prepare_body(1, workflow::testing::kNotes, ",\"as_of\":\"2026-01-01T00:00:00Z\""), 409,
       kConflict},
      {"/api/workflows/wf/prepare", &rita_,
       prepare_body(2, workflow::testing::kNotes, ",\"as_of\":\"2026-01-01T00:00:00Z\""), 422,
       "Shared workflows use the server's current UTC time. Omit as_of; historical evaluation is "
       "available in the local workflow CLI."},
      {"/api/workflows/wf/decisions", &rita_, R"({"expected_revision":2,"ids":[],"extra":1})", 422,
       "The request must contain a valid JSON object matching this endpoint's schema."},
      {"/api/workflows/wf/decisions", &rita_, R"({"expected_revision":2,"ids":[)", 400,
       "The request must contain a valid JSON object matching this endpoint's schema."},
      // "." and ".." would be segments of the feed's path; the configuration's rules come first.
      {"/api/workflows", &admin_, create_body("."), 422, dots},
      {"/api/workflows", &admin_, create_body(".."), 422, dots},
      {"/api/workflows", &admin_, create_body("..", " "), 422,
       "Workflow name must be from 1 to 256 bytes."},
  };
  // The reply is cut to 300 characters in the failure message, as some of these requests carry
  // tens of thousands of ids.
  for (const auto& c : cases) {
    const Reply reply = call("POST", c.path, c.member->token, c.body);
    EXPECT_EQ(reply.status, c.status) << c.path << ": " << reply.body.substr(0, 300);
    EXPECT_EQ(text_of(*parse(reply.body).find("error"), "message"), c.message) << c.path;
  }
  // Exactly 8,000 bytes are accepted, one fewer than in the refused row above. This is the first
  // accepted write after the preparation and takes "wf" to revision 3.
  const Reply at_limit = call("POST", "/api/workflows/wf/decisions", rita_.token,
                              decide_body(2, {kC2}, "keep", std::string(8'000, 'r')));
  EXPECT_EQ(at_limit.status, 200u) << at_limit.body.substr(0, 300);
  // Just one dot or two are reserved as ids; three make an ordinary one.
  const Reply three_dots = call("POST", "/api/workflows", admin_.token, create_body("..."));
  EXPECT_EQ(three_dots.status, 200u) << three_dots.body.substr(0, 300);

  // The body is valid JSON with the current revision, so the content type is the reason for the
  // refusal.
  EXPECT_EQ(
      call("POST", "/api/workflows/wf/renew", rita_.token, renew_body(3, {kC2}, "x"), "text/plain")
          .body,
      error_body("unsupported_media_type", "This endpoint requires application/json."));
  // The server answers before the body ends and closes: what it wrote is read all the same.
  Reply too_large;
  {
    // A socket of its own is used because sending may fail halfway, which this test has to
    // tolerate.
    boost::asio::io_context io;
    auto socket = testing::loopback_connect(io, client_.port());
    boost::system::error_code ignored;
    // The body is 32 x 1,048,576 + 1 = 33,554,433 bytes, one over the limit. The server may close
    // before it has taken them all, so the write's error goes into a variable; the overload
    // without one would throw.
    boost::asio::write(socket,
                       boost::asio::buffer(request("POST", "/api/workflows/wf/prepare",
                                                   "Authorization: Bearer " + rita_.token +
                                                       "\r\nContent-Type: application/json\r\n",
                                                   std::string((std::size_t{32} << 20) + 1, ' '))),
                       ignored);
    boost::beast::flat_buffer buffer;
    too_large = testing::read_reply(socket, buffer);
  }
  EXPECT_EQ(too_large.body,
            error_body("payload_too_large", "The request exceeds the 32 MiB HTTP body limit."));
  // Still 3: neither the wrong content type nor the oversized body changed the workflow, and
  // creating "..." did not touch it.
  EXPECT_EQ(revision_of(call("GET", "/api/workflows/wf", rita_.token).body), 3);
}

// A write whose client has gone still commits.
TEST_F(WorkflowRoutesTest, WriteCommitsAfterTheClientLeavesIntegration) {
  create_and_prepare();
  {
    // The block limits the life of the socket: it is closed at the closing brace without the reply
    // having been read.
    boost::asio::io_context io;
    auto socket = testing::loopback_connect(io, client_.port());
    const std::string body = decide_body(2, {kC2}, "keep", "gone");
    // write() returns after the whole request has been handed to the system, so the client leaves
    // after sending and not in the middle of the body.
    boost::asio::write(socket,
                       boost::asio::buffer(request("POST", "/api/workflows/wf/decisions",
                                                   "Authorization: Bearer " + rita_.token +
                                                       "\r\nContent-Type: application/json\r\n",
                                                   body)));
  }
  // Nothing tells the test when the write is done, so it polls the revision as another member. The
  // 400 pauses of 25 ms allow about ten seconds, and the loop ends early once the decision has
  // moved the workflow from 2 to 3.
  std::int64_t revision = 0;
  for (int i = 0; i < 400 && revision != 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    revision = revision_of(call("GET", "/api/workflows/wf", vic_.token).body);
  }
  EXPECT_EQ(revision, 3);
}

}  // namespace
}  // namespace tallyport::server::http
