// The shared-investigation routes through a real server on loopback.
#include <gtest/gtest.h>

#include "base/digest.h"
#include "base/sqlite.h"
#include "engine/analysis.h"
#include "server/http/workflow_routes_fixture.h"
#include "server/store/team_database.h"
#include "support/test_support.h"

namespace tallyport::server::http {
namespace {

using namespace routes_testing;

// The fixture's clock starts at this instant: a save made before any clock_.set shows 12:00:00 in
// updated_at, and one made at kStart + 60 shows 12:01:00.
constexpr std::int64_t kStart = 1772366400;  // 2026-03-01T12:00:00Z
// The ceiling on the summed bytes of stored review texts; a sum of exactly this much is still
// accepted.
constexpr std::int64_t kGiB = std::int64_t{1} << 30;

class InvestigationRoutesTest : public WorkflowRoutesTest {
 protected:
  // A review as this engine makes it, so that the server's deep check reproduces it.
  model::Review team_review(const std::string& id, const std::string& title,
                            const std::string& notes = workflow::testing::kNotes) {
    // The engine runs on the fixture's own clock_, so the times it reads are those the test
    // controls.
    const engine::EngineServices engine(clock_, tallyport::testing::test_executor());
    auto review =
        engine.analyse_sources({model::SourceInput::make("notes", notes, model::InputFormat::text)},
                               model::Profile::default_profile(), title);
    // EXPECT_OK records the failure but does not stop, and the ASSERT forms cannot be used in a
    // function that returns a value. The empty review lets the caller run on to its own checks.
    EXPECT_OK(review);
    if (!review) return {};
    review->id = id;
    return std::move(review).value();
  }

  // `extra` is pasted just before the closing brace, so it must start with a comma, as in
  // `,"submit_for_review":false`.
  static std::string save_body(std::int64_t expected, const model::Review& review,
                               const std::string& extra = {}) {
    return "{\"expected_revision\":" + std::to_string(expected) +
           ",\"review\":" + model::to_compact(review) + extra + "}";
  }

  Reply save(const Member& who, std::int64_t expected, const model::Review& review,
             const std::string& extra = {}) {
    return call("POST", "/api/investigations", who.token, save_body(expected, review, extra));
  }

  // A connection of its own to the server's database, for what the routes cannot show.
  base::SqliteConnection database() {
    // Opened for writing as well, because the limit tests seed rows and totals through it.
    // Failures throw, which googletest reports as a failure of the running test.
    auto db = base::SqliteConnection::open(team_database_path(data_).string(),
                                           base::sqlite_open::kReadWrite);
    if (!db) throw std::runtime_error(db.error().to_string());
    return std::move(db).value();
  }

  std::int64_t number(const std::string& sql) {
    base::SqliteConnection db = database();
    auto value = db.query_int64(sql);
    if (!value) throw std::runtime_error(value.error().to_string());
    return *value;
  }

  // The pattern takes in both investigation.save and investigation.submit and leaves out audit
  // rows of other kinds. A refused save must leave this count unchanged.
  std::int64_t investigation_audit_rows() {
    return number("SELECT COUNT(*) FROM audit WHERE action LIKE 'investigation.%'");
  }
};

// Replies are compared as whole strings, so the key order and the lack of spaces here are part of
// what the tests pin.
std::string saved(const std::string& id, std::int64_t revision, bool submitted) {
  return "{\"id\":\"" + id + "\",\"revision\":" + std::to_string(revision) +
         ",\"submitted\":" + (submitted ? "true" : "false") + "}";
}

// The limit on the number of versions and the limit on total bytes both answer with this body.
const std::string kLimitReached =
    error_body("invalid_request", "Shared review storage limit reached");

// Takes one investigation through revisions 1, 2 and 3, saved by three different members, then
// checks that the list, the load, the audit trail and the tables agree on what was stored.
TEST_F(InvestigationRoutesTest, SaveAtEachRevisionLoadAndListIntegration) {
  EXPECT_EQ(call("GET", "/api/investigations", vic_.token).body, "[]");
  EXPECT_EQ(call("GET", "/api/investigations/inv-1", vic_.token).body,
            error_body("not_found", "The requested record was not found."));

  const model::Review first = team_review("inv-1", "Beacon");
  // An expected revision of 0 claims that the investigation is not stored yet; the save then
  // creates revision 1.
  Reply reply = save(rita_, 0, first);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, saved("inv-1", 1, false));
  // The revision the client expected is stale, or never existed.
  reply = save(pia_, 0, first);
  EXPECT_EQ(reply.status, 409u);
  EXPECT_EQ(reply.body, conflict_body(1));
  // Nothing is stored under inv-2, so the conflict reports revision 0, where the one above
  // reported inv-1's current 1. Neither a number too high nor a negative one may create the
  // record.
  for (const std::int64_t expected : {std::int64_t{5}, std::int64_t{-1}}) {
    reply = save(rita_, expected, team_review("inv-2", "Other"));
    EXPECT_EQ(reply.status, 409u);
    EXPECT_EQ(reply.body, conflict_body(0));
  }

  // Keys the body does not declare are skipped; the review may come with its keys sorted, as
  // the desktop sends it.
  model::Review second = first;
  second.title = "Beacon, submitted";
  reply = call("POST", "/api/investigations", pia_.token,
               R"({"client":{"build":[1,{"x":null}]},"expected_revision":1,"review":)" +
                   model::to_value_compact(second) + R"(,"submit_for_review":true})");
  EXPECT_EQ(reply.body, saved("inv-1", 2, true));
  EXPECT_EQ(call("GET", "/api/investigations", vic_.token).body,
            R"([{"id":"inv-1","revision":2,"submitted":true,"title":"Beacon, submitted",)"
            R"("updated_at":"2026-03-01T12:00:00+00:00"}])");

  // Moving the clock shows that updated_at follows the latest save: the list goes from 12:00:00 to
  // 12:01:00.
  clock_.set(base::Timestamp{kStart + 60, 0});
  model::Review third = second;
  third.title = "Beacon, third";
  // Titles and decisions may differ from what the engine produced and the review is still
  // accepted, unlike the edited source text in the next test.
  third.indicators.front().decision.state = model::DecisionState::exclude;
  third.indicators.front().decision.reason = "Documentation range";
  // Revision 2 was submitted and revision 3 is not, so the listed flag goes back to false: it
  // describes the current revision alone.
  EXPECT_EQ(save(admin_, 2, third, R"(,"submit_for_review":false)").body, saved("inv-1", 3, false));
  EXPECT_EQ(call("GET", "/api/investigations", vic_.token).body,
            R"([{"id":"inv-1","revision":3,"submitted":false,"title":"Beacon, third",)"
            R"("updated_at":"2026-03-01T12:01:00+00:00"}])");
  reply = call("GET", "/api/investigations/inv-1", vic_.token);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, "{\"review\":" + model::to_value_compact(third) + ",\"revision\":3}");

  // One audit row per stored revision, of no workflow, hashing the stored text.
  const Json audit = parse(call("GET", "/api/audit", vic_.token).body);
  std::vector<std::string> rows;
  for (const Json& event : audit.find("events")->as_array()) {
    const std::string action = text_of(event, "action");
    if (!action.starts_with("investigation.")) continue;
    rows.push_back(action + " " + std::to_string(integer_of(event.find("revision"))) + " " +
                   text_of(event, "actor_id") + " " +
                   base::json::to_compact(*event.find("details")) + " " +
                   (event.find("workflow_id")->is_null() ? "none" : "workflow") + " " +
                   text_of(event, "content_hash"));
  }
  const std::string details = R"({"investigation_id":"inv-1"})";
  // Revision 2 was sent with its keys sorted, yet its hash is taken over to_compact(second). The
  // hash therefore covers the server's own rendering of the review, not the bytes it received.
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "investigation.save 1 " + rita_.id + " " + details + " none " +
                          base::sha256_hex(model::to_compact(first)),
                      "investigation.submit 2 " + pia_.id + " " + details + " none " +
                          base::sha256_hex(model::to_compact(second)),
                      "investigation.save 3 " + admin_.id + " " + details + " none " +
                          base::sha256_hex(model::to_compact(third)),
                  }));
  // The submission of revision 2 stays on record after the later plain save, and the three
  // conflicts above added no version.
  EXPECT_EQ(number("SELECT COUNT(*) FROM shared_review_submissions WHERE id='inv-1'"), 1);
  EXPECT_EQ(number("SELECT COUNT(*) FROM shared_review_versions"), 3);
}

TEST_F(InvestigationRoutesTest, RefusedReviewsAndBodiesIntegration) {
  // Copying the first indicator gives two entries with the same ID.
  model::Review duplicated = team_review("inv-1", "Twice");
  duplicated.indicators.push_back(duplicated.indicators.front());
  model::Review changed = team_review("inv-1", "Changed");
  // Only the text changes; the rest of the review still describes the old text, which is how the
  // server can tell that a rescan is due.
  changed.sources.front().content = std::string("Beacon to c2.badcorp.net, edited.\n");
  // The wrapper cases embed this good review, so that only the fractional revision or the string
  // given for a boolean can be the cause of the refusal.
  const model::Review valid = team_review("inv-1", "Valid");
  const struct {
    std::string body;
    unsigned status;
    std::string answer;
  } cases[] = {
      {save_body(0, duplicated), 422, error_body("invalid_request", "Duplicate indicator ID")},
      {save_body(0, changed), 422,
       error_body("invalid_request", "Source notes changed since its review; rescan it")},
      {R"({"expected_revision":0})", 422, error_body("invalid_json", api::kInvalidJsonMessage)},
      {R"({"expected_revision":0.5,"review":)" + model::to_compact(valid) + "}", 422,
       error_body("invalid_json", api::kInvalidJsonMessage)},
      {R"({"expected_revision":0,"submit_for_review":"yes","review":)" + model::to_compact(valid) +
           "}",
       422, error_body("invalid_json", api::kInvalidJsonMessage)},
  };
  for (const auto& c : cases) {
    const Reply reply = call("POST", "/api/investigations", rita_.token, c.body);
    // The message shows just the start of the body, since a whole review would swamp the output.
    EXPECT_EQ(reply.status, c.status) << c.body.substr(0, 80);
    EXPECT_EQ(reply.body, c.answer);
  }
  EXPECT_EQ(investigation_audit_rows(), 0);
  EXPECT_EQ(number("SELECT COUNT(*) FROM shared_reviews"), 0);
}

// An indicator keeps the same ID in every investigation that contains it, so the history of one ID
// gathers sightings from both. The clock moves between saves to give each a distinct time.
TEST_F(InvestigationRoutesTest, SightingsAcrossTwoInvestigationsIntegration) {
  const model::Review alpha = team_review("inv-a", "Alpha");
  ASSERT_EQ(save(rita_, 0, alpha).status, 200u);
  clock_.set(base::Timestamp{kStart + 60, 0});
  model::Review alpha2 = alpha;
  alpha2.title = "Alpha two";
  for (model::Indicator& indicator : alpha2.indicators) {
    // The decision changes on this indicator alone, so its two inv-a sightings must differ: keep
    // at revision 2, needs_review at revision 1.
    if (indicator.id != kC2) continue;
    indicator.decision.state = model::DecisionState::keep;
    indicator.decision.reason = "Confirmed beacon";
  }
  ASSERT_EQ(save(rita_, 1, alpha2).status, 200u);
  clock_.set(base::Timestamp{kStart + 120, 0});
  ASSERT_EQ(
      save(pia_, 0, team_review("inv-b", "Beta", "Callback to c2.badcorp.net twice.\n")).status,
      200u);

  const Reply found = call("GET", "/api/investigation-history/" + kC2, vic_.token);
  EXPECT_EQ(found.status, 200u);
  // The latest save comes first. Each row has the decision of its own revision but the current
  // title of its investigation, so revision 1 of inv-a reads "Alpha two" although it was saved as
  // "Alpha".
  EXPECT_EQ(found.body,
            R"([{"decision":"needs_review","id":"inv-b","observations":1,"revision":1,)"
            R"("title":"Beta"},{"decision":"keep","id":"inv-a","observations":1,"revision":2,)"
            R"("title":"Alpha two"},{"decision":"needs_review","id":"inv-a","observations":1,)"
            R"("revision":1,"title":"Alpha two"}])");
  // Only in the first investigation.
  const Json host = parse(call("GET", "/api/investigation-history/" + kHost, vic_.token).body);
  ASSERT_TRUE(host.is_array());
  // One row for each of inv-a's two revisions.
  EXPECT_EQ(host.as_array().size(), 2u);

  // Upper-case digits pass the format check but match nothing, as the stored IDs are compared with
  // their case. The cast matters because toupper is undefined for negative char values.
  std::string upper = kC2;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The length stays right and only the last character falls outside the hex digits; the cases
  // below also try 63 and 65 characters.
  std::string not_hex = kC2;
  not_hex.back() = 'g';
  const struct {
    std::string id;
    unsigned status;
    std::string answer;
  } ids[] = {
      {upper, 200, "[]"},
      {std::string(64, '0'), 200, "[]"},
      {kC2.substr(1), 422, error_body("invalid_request", "Invalid indicator ID")},
      {not_hex, 422, error_body("invalid_request", "Invalid indicator ID")},
      {kC2 + "0", 422, error_body("invalid_request", "Invalid indicator ID")},
  };
  for (const auto& c : ids) {
    const Reply reply = call("GET", "/api/investigation-history/" + c.id, vic_.token);
    EXPECT_EQ(reply.status, c.status) << c.id;
    EXPECT_EQ(reply.body, c.answer) << c.id;
  }
}

TEST_F(InvestigationRoutesTest, VersionLimitAtItsBoundaryIntegration) {
  // 9,999 stored versions of another investigation, written beside the server.
  ASSERT_OK(database().execute(
      "BEGIN;INSERT INTO shared_reviews VALUES('seed',9999,'Seed','2026-01-01T00:00:00+00:00');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<9999) "
      "INSERT INTO shared_review_versions SELECT 'seed',i,'{}' FROM n;COMMIT;"));
  // This save brings the total from 9,999 to 10,000 versions, the last number allowed. The seeding
  // wrote no totals itself, yet they read 10000 below, so rows inserted beside the server are
  // counted too.
  const Reply accepted = save(rita_, 0, team_review("inv-1", "Ten thousandth"));
  EXPECT_EQ(accepted.status, 200u);
  EXPECT_EQ(accepted.body, saved("inv-1", 1, false));
  EXPECT_EQ(number("SELECT versions FROM shared_review_totals"), 10000);

  // Both expected revisions are correct, so the limit is the reason for the refusal, not a
  // conflict. It counts versions across investigations: a second revision of inv-1 and a first one
  // of inv-2 fail alike.
  for (const auto& [expected, id] : {std::pair<std::int64_t, std::string>{1, "inv-1"},
                                     std::pair<std::int64_t, std::string>{0, "inv-2"}}) {
    const Reply refused = save(rita_, expected, team_review(id, "One too many"));
    EXPECT_EQ(refused.status, 422u) << id;
    EXPECT_EQ(refused.body, kLimitReached) << id;
  }
  EXPECT_EQ(number("SELECT COUNT(*) FROM shared_review_versions"), 10000);
  EXPECT_EQ(investigation_audit_rows(), 1);
}

TEST_F(InvestigationRoutesTest, StorageBytesLimitAtItsBoundaryIntegration) {
  const model::Review review = team_review("inv-1", "Last bytes");
  // The server counts the compact text, so its length gives the exact boundary. For a size of
  // 1,000, a total of kGiB - 999 would end one byte over and is refused, while kGiB - 1,000 ends
  // exactly at kGiB and is accepted.
  const auto size = static_cast<std::int64_t>(model::to_compact(review).size());
  // The kept totals stand for a gibibyte of stored texts that the test does not write.
  ASSERT_OK(database().execute("UPDATE shared_review_totals SET bytes=" +
                               std::to_string(kGiB - size + 1)));
  Reply reply = save(rita_, 0, review);
  EXPECT_EQ(reply.status, 422u);
  EXPECT_EQ(reply.body, kLimitReached);
  EXPECT_EQ(investigation_audit_rows(), 0);

  ASSERT_OK(
      database().execute("UPDATE shared_review_totals SET bytes=" + std::to_string(kGiB - size)));
  reply = save(rita_, 0, review);
  EXPECT_EQ(reply.body, saved("inv-1", 1, false));
  EXPECT_EQ(number("SELECT bytes FROM shared_review_totals"), kGiB);
  // Saving the same review again adds its full size once more, because earlier versions stay
  // stored.
  EXPECT_EQ(save(rita_, 1, review).body, kLimitReached);
}

TEST_F(InvestigationRoutesTest, ReviewOfExactlyTwentyFourMebibytesIntegration) {
  model::Review review = team_review("inv-1", "");
  // Measured with an empty title, so the padding can fill the rest. The letter t needs no JSON
  // escape, hence each one adds exactly one byte; the ASSERT below confirms the sum before
  // anything is sent.
  const std::size_t base = model::to_compact(review).size();
  review.title = std::string(24u * 1024 * 1024 - base, 't');
  ASSERT_EQ(model::to_compact(review).size(), 25165824u);
  Reply reply = save(rita_, 0, review);
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.body, saved("inv-1", 1, false));

  // One byte over, at 25,165,825. The refusal must leave revision 1 as the current one and add no
  // audit row.
  review.title += 't';
  reply = save(rita_, 1, review);
  EXPECT_EQ(reply.status, 422u);
  EXPECT_EQ(reply.body, error_body("invalid_request", "Shared review exceeds 24 MiB"));
  EXPECT_EQ(number("SELECT revision FROM shared_reviews WHERE id='inv-1'"), 1);
  EXPECT_EQ(investigation_audit_rows(), 1);
}

TEST_F(InvestigationRoutesTest, AccessClassesPerRoleIntegration) {
  // The space makes the ID invalid, so an admitted save answers 422 and stores nothing. The same
  // body thus works for each caller, where a valid review would succeed once and then conflict.
  model::Review invalid = team_review("inv-1", "Bad id");
  invalid.id = "bad id";
  expect_access({
      {"GET", "/api/investigations", "", {false, true, true, true, true}, 200},
      {"POST", "/api/investigations", save_body(0, invalid), {false, false, true, true, true}, 422},
      {"GET", "/api/investigations/nope", "", {false, true, true, true, true}, 404},
      {"GET", "/api/investigation-history/nope", "", {false, true, true, true, true}, 422},
  });
  // What a refused review says when the role admits the save.
  EXPECT_EQ(call("POST", "/api/investigations", rita_.token, save_body(0, invalid)).body,
            error_body("invalid_request", "Invalid document ID"));
}

}  // namespace
}  // namespace tallyport::server::http
