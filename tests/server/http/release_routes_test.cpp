// Publication, the release views, the frozen bundle and the published feed through a real
// server on loopback.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <regex>

#include "base/digest.h"
#include "base/json/writer.h"
#include "base/sqlite.h"
#include "base/zip.h"
#include "server/http/workflow_routes_fixture.h"
#include "server/store/team_database.h"
#include "server/workflows/release_archive.h"
#include "support/test_executor.h"
#include "support/test_support.h"
#include "workflow/records/documents.h"
#include "workflow/release_bundle.h"

namespace tallyport::server::http {
namespace {

using namespace routes_testing;

constexpr std::string_view kPublished =
    "This exact candidate has already been published. Download the existing release or prepare a "
    "new candidate.";

// The revision is written as a bare number, while digest and note go through json_string, so a
// test can pass awkward text. publish_body(3, "ab", "") gives
// {"expected_revision":3,"expected_digest":"ab","note":""}. The note is always present in the
// body; filing a publication request and approving one take the same shape.
std::string publish_body(std::int64_t revision, const std::string& digest,
                         const std::string& note = "Weekly drop") {
  return "{\"expected_revision\":" + std::to_string(revision) +
         ",\"expected_digest\":" + json_string(digest) + ",\"note\":" + json_string(note) + "}";
}

// The ids come back in document order, so front() names the same indicator whenever the same
// detail is passed. The results of find are dereferenced unchecked: the detail must come from a
// workflow that has been prepared and so has a run with a review.
std::vector<std::string> indicator_ids(const Json& detail) {
  std::vector<std::string> ids;
  for (const Json& indicator : detail.find("run")->find("review")->find("indicators")->as_array()) {
    ids.push_back(text_of(indicator, "id"));
  }
  return ids;
}

// Each byte goes through unsigned char first; where char is signed, a byte of 0x80 or more would
// otherwise spread its sign over the upper bits. The bytes 21 00 read as 0x0021. Nothing checks
// the range, so at + 1 must lie inside the string.
std::uint16_t le16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// The checks a STIX 2.1 consumer makes of a bundle of indicators: the bundle's own properties,
// and for each indicator every required property with its id form and timestamp form.
void expect_valid_stix_bundle(const Json& bundle, std::size_t indicators) {
  // Static, so the patterns are compiled on the first call and not again for each bundle.
  static const std::regex rfc4122(
      "[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  static const std::regex timestamp(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]+)?Z");
  // rfind with position 0 is a prefix test. It must stand before the substr, which would throw on
  // an id shorter than the prefix; the && keeps that order. For "indicator--" followed by a UUID,
  // 11 characters are cut and the remaining 36 must match in full.
  auto id_of = [&](const Json& object, const std::string& type) {
    const std::string id = text_of(object, "id");
    return id.rfind(type + "--", 0) == 0 && std::regex_match(id.substr(type.size() + 2), rfc4122);
  };
  EXPECT_EQ(text_of(bundle, "type"), "bundle");
  EXPECT_TRUE(id_of(bundle, "bundle")) << text_of(bundle, "id");
  // A failed ASSERT returns from this helper only, and the calling test carries on. It is needed
  // here because the next line dereferences the member.
  ASSERT_TRUE(bundle.find("objects") && bundle.find("objects")->is_array());
  const auto& objects = bundle.find("objects")->as_array();
  EXPECT_EQ(objects.size(), indicators);
  for (const Json& object : objects) {
    EXPECT_EQ(text_of(object, "type"), "indicator");
    EXPECT_EQ(text_of(object, "spec_version"), "2.1");
    EXPECT_TRUE(id_of(object, "indicator")) << text_of(object, "id");
    for (const char* time : {"created", "modified", "valid_from", "valid_until"}) {
      EXPECT_TRUE(std::regex_match(text_of(object, time), timestamp)) << time;
    }
    // The times are compared as text, which follows time order because the form runs from year to
    // second with fixed widths. That holds for fractions of equal length: "00.5Z" sorts before
    // "00Z", since '.' is less than 'Z'.
    EXPECT_LE(text_of(object, "created"), text_of(object, "modified"));
    EXPECT_LT(text_of(object, "valid_from"), text_of(object, "valid_until"));
    EXPECT_EQ(text_of(object, "pattern_type"), "stix");
    // regex_match has to cover the whole text, so the pattern must open with a bracket, hold a
    // quoted value after " = ", and close with a bracket.
    EXPECT_TRUE(std::regex_match(text_of(object, "pattern"), std::regex("\\[.+ = '.+'\\]")))
        << text_of(object, "pattern");
  }
}

// Adds to the workflow fixture the steps the release tests share: a workflow ready to publish, a
// direct look at the stored rows, and feed requests with a chosen token. The tests lean on the
// members' different rights: Rita decides and files requests but may not publish, Pia publishes,
// Vic reads releases, and Fay reads the feed but is refused the release views.
class ReleaseRoutesTest : public WorkflowRoutesTest {
 protected:
  // "wf" prepared and every indicator kept by the reviewer; answers the decision's detail.
  Json decided() {
    // Preparation leaves the workflow at revision 2, which the decision has to name. The decision
    // moves it to 3, and that is the revision callers pass when they publish or file a request
    // next.
    const Json prepared = create_and_prepare();
    const Reply reply =
        call("POST", "/api/workflows/wf/decisions", rita_.token,
             decide_body(2, indicator_ids(prepared), "keep", "Seen in the capture"));
    // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
    // function that returns Json. The body is printed so that a refusal explains the failures that
    // follow.
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return parse(reply.body);
  }

  // Opens a new connection to the server's own database file on each call and hands it to the
  // caller. The tests can then check what was stored, independently of what the API answers.
  base::SqliteConnection db() {
    auto opened = base::SqliteConnection::open(team_database_path(data_).string(),
                                               base::sqlite_open::kReadWrite);
    EXPECT_TRUE(opened.has_value());
    return std::move(opened).value();
  }

  // The stored bundle, run and release texts of one release.
  std::array<std::string, 4> stored(const std::string& release_id) {
    // The connection is declared before the query made from it, so it is destroyed after it. The
    // array follows the column order of the SELECT, with the content hash last, and callers unpack
    // it by position. value_or(false) lets a failed step and a missing row fail the same
    // expectation.
    auto connection = db();
    auto query = connection.prepare(
        "SELECT bundle,run_json,release_json,content_hash FROM releases WHERE id=?1");
    EXPECT_TRUE(query && query->bind(1, release_id) && query->step().value_or(false));
    return {query->column_blob(0), query->column_text(1), query->column_text(2),
            query->column_text(3)};
  }

  Reply feed(const std::string& format, const std::string& token,
             std::optional<std::string> if_none_match = std::nullopt,
             const std::string& workflow = "wf") {
    // The request is put together as raw header lines. An absent if_none_match sends no such line,
    // whereas an empty string sends the line with an empty value; the If-None-Match test relies on
    // that difference.
    std::string extra = "Authorization: Bearer " + token + "\r\n";
    if (if_none_match) extra += "If-None-Match: " + *if_none_match + "\r\n";
    return client_.exchange(
        testing::request("GET", "/api/workflows/" + workflow + "/feed/" + format, extra));
  }
};

// The gate and the digest are checked again at publication; one candidate publishes once; the
// release keeps its frozen bundle, which downloads unchanged.
TEST_F(ReleaseRoutesTest, PublishStoresOneFrozenReleaseIntegration) {
  const Json prepared = create_and_prepare();
  const std::string first_digest = text_of(prepared, "candidate_digest");
  std::string blocked;
  const auto& blockers = prepared.find("gate")->find("blockers")->as_array();
  ASSERT_GT(blockers.size(), 0u);
  // The refusal quotes at most the first five blockers, joined by single spaces: two blockers "A"
  // and "B" give "A B", and a sixth would not appear. The ASSERT above makes sure the expected
  // text is not empty.
  for (std::size_t i = 0; i < blockers.size() && i < 5; ++i) {
    blocked += (i > 0 ? " " : "") + text_of(blockers[i], "message");
  }
  // Revision and digest are both current here, so the gate is what refuses.
  EXPECT_EQ(
      call("POST", "/api/workflows/wf/publish", pia_.token, publish_body(2, first_digest)).body,
      error_body("publication_blocked", blocked));

  // Revision 2 is still accepted, which shows that the blocked publication did not advance the
  // workflow.
  const Reply decided_reply =
      call("POST", "/api/workflows/wf/decisions", rita_.token,
           decide_body(2, indicator_ids(prepared), "keep", "Seen in the capture"));
  ASSERT_EQ(decided_reply.status, 200u) << decided_reply.body;
  const Json detail = parse(decided_reply.body);
  const std::string digest = text_of(detail, "candidate_digest");
  // The gate has to be open from here on; otherwise the refusals below could come from the gate
  // and not from the fault each attempt carries.
  ASSERT_TRUE(detail.find("gate")->find("passed")->as_bool()) << decided_reply.body;

  // Refusals before and inside the publication change nothing.
  const struct {
    const Member* member;
    std::string body;
    std::string answer;
  } refused[] = {
      {&rita_, publish_body(3, digest),
       error_body("forbidden", "Your team role does not permit this operation.")},
      {&pia_, publish_body(2, digest, std::string(8001, 'n')),
       error_body("invalid_request", "Publication notes are limited to 8,000 bytes.")},
      {&pia_, publish_body(2, digest), conflict_body(3)},
      {&pia_, publish_body(3, std::string(64, '0')),
       error_body("digest_conflict",
                  "The reviewed candidate digest does not match. Reload and validate the "
                  "current candidate.")},
  };
  // The second attempt has two faults, a note one byte over the limit and the stale revision 2;
  // expecting invalid_request shows that the note is checked before the revision. The others have
  // a single fault each: Rita's role, the stale revision, and a digest that does not match. The
  // whole body is compared, so code and message are both pinned.
  for (const auto& attempt : refused) {
    EXPECT_EQ(call("POST", "/api/workflows/wf/publish", attempt.member->token, attempt.body).body,
              attempt.answer);
  }
  EXPECT_EQ(call("POST", "/api/workflows/nope/publish", pia_.token, publish_body(1, digest)).body,
            error_body("not_found", "The requested record was not found."));
  // The fallback of -1 keeps a failed query from passing as a count of zero.
  EXPECT_EQ(db().query_int64("SELECT count(*) FROM releases").value_or(-1), 0);

  const Reply published = call("POST", "/api/workflows/wf/publish", pia_.token,
                               publish_body(3, digest, std::string(2000, 'n')));
  ASSERT_EQ(published.status, 200u) << published.body;
  const Json answer = parse(published.body);
  // A reference into answer, which therefore has to stay alive for as long as release is read.
  const Json& release = *answer.find("release");
  const std::string release_id = text_of(release, "id");
  // The id is derived from the candidate: the first 32 of the digest's 64 hex characters after
  // "release-". The same candidate would thus lead to the same id again.
  EXPECT_EQ(release_id, "release-" + digest.substr(0, 32));
  EXPECT_EQ(integer_of(answer.find("revision")), 4);
  EXPECT_EQ(base::json::to_compact(*answer.find("latest_release")),
            base::json::to_compact(release));
  // The publisher verified every decision the reviewer made.
  EXPECT_EQ(answer.find("decision_approvals")->as_object().size(), indicator_ids(detail).size());
  // Revision 4 is the current one, so this is not a stale request; it is refused because the
  // candidate is already released.
  EXPECT_EQ(call("POST", "/api/workflows/wf/publish", pia_.token, publish_body(4, digest)).body,
            error_body("release_already_published", kPublished));

  // Stored once, with its revision and the hash of its archive.
  const auto [bundle, run_json, release_json, content_hash] = stored(release_id);
  EXPECT_EQ(content_hash, base::sha256_hex(bundle));
  auto connection = db();
  // No WHERE clause is needed, as this test has published a single release. The release carries
  // the revision reached by publishing, 4, and not the 3 that the request named.
  EXPECT_EQ(connection.query_int64("SELECT revision FROM releases").value_or(-1), 4);
  // The release holds the run as the workflow's row does after the publication's save.
  auto saved_run = connection.prepare("SELECT run_json,revision FROM workflows WHERE id='wf'");
  ASSERT_TRUE(saved_run && saved_run->step().value_or(false));
  EXPECT_EQ(saved_run->column_text(0), run_json);
  EXPECT_EQ(saved_run->column_int64(1), 4);
  // Counts exactly one row, so the second publication attempt, also made at revision 4, added
  // none.
  EXPECT_EQ(connection
                .query_int64("SELECT count(*) FROM audit WHERE action='release.publish' AND "
                             "revision=4")
                .value_or(-1),
            1);

  // The archive: the nine members in name order, each with the fixed header fields; built again
  // from the stored run and release it is the same bytes.
  auto archive = base::ZipReader::open(bundle);
  ASSERT_OK(archive);
  std::vector<std::string> names;
  // Fixed values for method, date, time and attributes make the archive depend on its contents
  // alone, which the byte comparison further down needs. The method, time and date are recorded
  // twice in a ZIP file, so they are also read from the local header, at offsets 8, 10 and 12.
  for (const auto& entry : archive->entries()) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.method, 8u);
    EXPECT_EQ(entry.dos_date, 0x0021u);
    EXPECT_EQ(entry.dos_time, 0x0000u);
    EXPECT_EQ(entry.external_attributes, 0x81800000u);
    const std::size_t local = entry.local_header_offset;
    EXPECT_EQ(le16(bundle, local + 8), 8u);
    EXPECT_EQ(le16(bundle, local + 10), 0x0000u);
    EXPECT_EQ(le16(bundle, local + 12), 0x0021u);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"delta.json", "indicators.csv", "indicators.json",
                                             "indicators.spreadsheet.csv", "indicators.stix.json",
                                             "indicators.txt", "manifest.json",
                                             "private-review.html", "release.json"}));
  // The rebuild starts from the stored texts and not from the API answer, so it also shows that
  // parsing them loses nothing the archive depends on.
  auto run = workflow::parse_workflow_run(run_json);
  auto stored_release = workflow::parse_release(release_json);
  ASSERT_TRUE(run.has_value() && stored_release.has_value());
  workflow::RunChecks checks(tallyport::testing::test_executor());
  auto rebuilt = build_release_zip(*run, *stored_release, checks);
  ASSERT_TRUE(rebuilt.has_value());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary archives, as
  // EXPECT_EQ would.
  EXPECT_TRUE(*rebuilt == bundle);
  // The members compressed as they are made give the archive of the whole bundle zipped at once.
  auto members = workflow::build_release_bundle(*run, *stored_release, checks);
  ASSERT_OK(members);
  auto whole = workflow::release_archive(*members);
  ASSERT_OK(whole);
  EXPECT_TRUE(*whole == bundle);
  // The comparison of names above already requires this member, so the loop is sure to meet it
  // when that check holds. The reviewer kept all the indicators, hence the expected count is the
  // full list of ids.
  for (const auto& entry : archive->entries()) {
    if (entry.name != "indicators.stix.json") continue;
    auto stix = archive->read(entry, entry.uncompressed_size + 1);
    ASSERT_OK(stix);
    expect_valid_stix_bundle(parse(*stix), indicator_ids(detail).size());
  }

  // The download is the stored archive, for members who may read the workflow.
  const std::string path = "/api/workflows/wf/releases/" + release_id + "/bundle";
  const Reply download = call("GET", path, vic_.token);
  ASSERT_EQ(download.status, 200u);
  EXPECT_TRUE(download.body == bundle);
  EXPECT_EQ(download.header("content-type"), "application/zip");
  EXPECT_EQ(download.header("content-disposition"),
            "attachment; filename=\"tallyport-release.zip\"");
  EXPECT_EQ(call("GET", path, fay_.token).status, 403u);
  const std::string missing = error_body("not_found", "The requested record was not found.");
  // The release id is real but is asked for under another workflow's name. It gets the same answer
  // as an unknown id, so a release cannot be reached through the wrong workflow.
  EXPECT_EQ(call("GET", "/api/workflows/other/releases/" + release_id + "/bundle", vic_.token).body,
            missing);
  EXPECT_EQ(call("GET", "/api/workflows/wf/releases/release-0/bundle", vic_.token).body, missing);
}

// A workflow never prepared has nothing to publish.
TEST_F(ReleaseRoutesTest, UnpreparedWorkflowHasNothingToPublishIntegration) {
  ASSERT_EQ(call("POST", "/api/workflows", admin_.token,
                 "{\"config\":" + config_json(workflow::testing::two_source_config()) + "}")
                .status,
            200u);
  // "x" could not be any candidate's digest, yet the answer speaks of preparation: that is checked
  // before the digest is compared. The body also leaves out the note.
  EXPECT_EQ(call("POST", "/api/workflows/wf/publish", admin_.token,
                 "{\"expected_revision\":1,\"expected_digest\":\"x\"}")
                .body,
            error_body("invalid_request", "Prepare and review a workflow before publishing."));
  // A workflow without releases answers with an empty list, while an unknown workflow is not
  // found.
  EXPECT_EQ(call("GET", "/api/workflows/wf/releases", vic_.token).body, R"({"releases":[]})");
  EXPECT_EQ(call("GET", "/api/workflows/nope/releases", vic_.token).body,
            error_body("not_found", "The requested record was not found."));
}

// The list holds every release newest first; one release reads back whole; the feed serves the
// newest release's members with their strong tags.
TEST_F(ReleaseRoutesTest, HistoryAndFeedFollowTheNewestReleaseIntegration) {
  const Json detail = decided();
  const std::string no_release =
      error_body("no_published_release", "This workflow has no published release yet.");
  EXPECT_EQ(feed("json", fay_.token).body, no_release);
  // For the feed, an unknown workflow answers exactly like one without a release, unlike the
  // release list, which tells the two apart.
  EXPECT_EQ(feed("json", fay_.token, std::nullopt, "nope").body, no_release);
  const Reply first = call("POST", "/api/workflows/wf/publish", pia_.token,
                           publish_body(3, text_of(detail, "candidate_digest"), ""));
  ASSERT_EQ(first.status, 200u) << first.body;
  const std::string first_id = text_of(*parse(first.body).find("release"), "id");

  const Reply json_feed = feed("json", fay_.token);
  ASSERT_EQ(json_feed.status, 200u);
  const std::string etag = json_feed.header("etag");
  // The tag is the SHA-256 of the served body in double quotes, so it changes whenever the served
  // bytes do.
  EXPECT_EQ(etag, "\"" + base::sha256_hex(json_feed.body) + "\"");
  EXPECT_EQ(text_of(parse(json_feed.body), "release_id"), first_id);

  // A second release: the reviewer excludes one indicator, an administrator publishes.
  const std::vector<std::string> ids = indicator_ids(detail);
  // The first publication took the workflow from revision 3 to 4; this decision makes it 5 and the
  // next publication 6. Excluding an indicator is what gives a new candidate digest. Without such
  // a change the second publication would be refused as already published.
  const Reply excluded = call("POST", "/api/workflows/wf/decisions", rita_.token,
                              decide_body(4, {ids.front()}, "exclude", ""));
  ASSERT_EQ(excluded.status, 200u) << excluded.body;
  const Reply second =
      call("POST", "/api/workflows/wf/publish", admin_.token,
           publish_body(5, text_of(parse(excluded.body), "candidate_digest"), "Second"));
  ASSERT_EQ(second.status, 200u) << second.body;
  // Copied and not bound by reference: the parsed document is a temporary that is gone at the end
  // of this statement.
  const Json second_release = *parse(second.body).find("release");
  const std::string second_id = text_of(second_release, "id");

  const Json list = parse(call("GET", "/api/workflows/wf/releases", vic_.token).body);
  std::vector<std::string> rows;
  for (const Json& summary : list.find("releases")->as_array()) {
    // Pins the size of a summary, so a field added to the list has to be accounted for here.
    EXPECT_EQ(summary.as_object().size(), 8u);
    // Each summary is folded into one line of text, so that order and contents are checked in a
    // single comparison. The empty note of the first release leaves two spaces before "pia", and
    // the second release counts one indicator fewer.
    rows.push_back(text_of(summary, "id") + " r" +
                   std::to_string(integer_of(summary.find("revision"))) + " n" +
                   std::to_string(integer_of(summary.find("indicator_count"))) + " " +
                   text_of(summary, "note") + " " +
                   (text_of(summary, "actor_id") == admin_.id ? "admin" : "pia"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      second_id + " r6 n" + std::to_string(ids.size() - 1) + " Second admin",
                      first_id + " r4 n" + std::to_string(ids.size()) + "  pia"}));
  const Json one = parse(call("GET", "/api/workflows/wf/releases/" + second_id, vic_.token).body);
  // Reading the release back gives the same document that the publication answered with; its note
  // and revision stand beside it.
  EXPECT_EQ(base::json::to_compact(*one.find("release")), base::json::to_compact(second_release));
  EXPECT_EQ(text_of(one, "note"), "Second");
  EXPECT_EQ(integer_of(one.find("revision")), 6);
  const std::string missing = error_body("not_found", "The requested record was not found.");
  EXPECT_EQ(call("GET", "/api/workflows/other/releases/" + second_id, vic_.token).body, missing);
  EXPECT_EQ(call("GET", "/api/workflows/wf/releases", fay_.token).status, 403u);

  // The old tag no longer matches: the newest release's document comes with its own.
  const Reply newer = feed("json", fay_.token, etag);
  ASSERT_EQ(newer.status, 200u);
  EXPECT_NE(newer.header("etag"), etag);
  EXPECT_EQ(text_of(parse(newer.body), "release_id"), second_id);
  const auto [bundle, run_json, release_json, hash] = stored(second_id);
  auto archive = base::ZipReader::open(bundle);
  ASSERT_OK(archive);
  const struct {
    const char* format;
    const char* member;
    const char* type;
  } formats[] = {
      {"delta", "delta.json", "application/json"},
      {"json", "indicators.json", "application/json"},
      {"stix", "indicators.stix.json", "application/stix+json;version=2.1"},
      {"csv", "indicators.csv", "text/csv; charset=utf-8"},
      {"txt", "indicators.txt", "text/plain; charset=utf-8"},
  };
  // Each format is requested twice and then compared with the member of the stored archive that it
  // stands for, so the feed serves the frozen bytes and does not produce its own. A member that
  // cannot be read becomes an empty string and so fails against a served body.
  for (const auto& format : formats) {
    const Reply served = feed(format.format, vic_.token);
    EXPECT_EQ(served.status, 200u) << format.format;
    // Served again from the members kept in memory: the same bytes and tag.
    const Reply again = feed(format.format, vic_.token);
    EXPECT_TRUE(again.body == served.body) << format.format;
    EXPECT_EQ(again.header("etag"), served.header("etag")) << format.format;
    EXPECT_EQ(served.header("content-type"), format.type);
    for (const auto& entry : archive->entries()) {
      if (entry.name == format.member) {
        EXPECT_TRUE(archive->read(entry, entry.uncompressed_size + 1).value_or("") == served.body)
            << format.format;
      }
    }
  }
  // Format names are case-sensitive. An unknown format is not found for a valid token, but with an
  // unknown token the answer is 401, so the token is checked first.
  EXPECT_EQ(feed("JSON", fay_.token).body, missing);
  EXPECT_EQ(feed("xml", fay_.token).body, missing);
  EXPECT_EQ(feed("xml", "nope").status, 401u);
  EXPECT_EQ(feed("json", add_external_agent().token).status, 403u);
}

// Publication by request: filing (and its repeat), approval that publishes, rejection, each
// with its audit rows; a second request later leaves the approved one as it was.
TEST_F(ReleaseRoutesTest, PublicationRequestsFileApproveAndRejectIntegration) {
  // The revisions used below follow from the steps: the decision left 3, filing makes 4, approval
  // 5, the exclusion 6, the second filing 7 and its rejection 8. Refused and repeated calls leave
  // the number alone, so adding a step that writes shifts all the later ones.
  const Json detail = decided();
  const std::string digest = text_of(detail, "candidate_digest");
  const std::string requests = "/api/workflows/wf/publication-requests";
  const Reply filed = call("POST", requests, rita_.token, publish_body(3, digest, "  Ticket 7 "));
  ASSERT_EQ(filed.status, 200u) << filed.body;
  const Json request = *parse(filed.body).find("publication_request");
  const std::string request_id = text_of(request, "id");
  EXPECT_EQ(text_of(request, "status"), "pending");
  // The note is stored without its surrounding spaces. This is why the repeat below, sent with the
  // trimmed text, counts as the same filing.
  EXPECT_EQ(text_of(request, "note"), "Ticket 7");
  EXPECT_EQ(revision_of(filed.body), 4);
  // The same filing again is recognised, at whatever revision the workflow now is.
  const Reply repeated = call("POST", requests, rita_.token, publish_body(3, digest, "Ticket 7"));
  EXPECT_EQ(repeated.status, 200u);
  EXPECT_EQ(revision_of(repeated.body), 4);
  // Revision 3 already identifies the filing above, so a different note is a conflict and not a
  // second request. The next call names the current revision 4 and would be a new request, but one
  // is still pending.
  EXPECT_EQ(call("POST", requests, rita_.token, publish_body(3, digest, "other")).body,
            error_body("request_conflict",
                       "This submission revision already identifies another request. Reload "
                       "before submitting changed content."));
  EXPECT_EQ(call("POST", requests, pia_.token, publish_body(4, digest)).body,
            error_body("publication_request_pending",
                       "This workflow already has a request awaiting Publisher approval. Reload "
                       "to view it."));
  EXPECT_EQ(call("POST", requests, vic_.token, publish_body(4, digest)).status, 403u);
  EXPECT_EQ(call("GET", requests, fay_.token).status, 403u);
  const Json list = parse(call("GET", requests, vic_.token).body);
  EXPECT_FALSE(list.find("has_more")->as_bool());
  EXPECT_EQ(list.find("requests")->as_array().size(), 1u);

  const std::string approve = requests + "/" + request_id + "/approve";
  EXPECT_EQ(call("POST", approve, rita_.token, publish_body(4, digest)).status, 403u);
  // Each of these two refusals has one fault: first a wrong digest at the current revision, then
  // the right digest at a stale revision.
  EXPECT_EQ(call("POST", approve, pia_.token, publish_body(4, std::string(64, '0'))).body,
            error_body("digest_conflict",
                       "The supplied digest does not identify this publication request."));
  EXPECT_EQ(call("POST", approve, pia_.token, publish_body(3, digest)).body, conflict_body(4));
  const Reply approved = call("POST", approve, pia_.token, publish_body(4, digest, ""));
  ASSERT_EQ(approved.status, 200u) << approved.body;
  const Json answer = parse(approved.body);
  const std::string release_id = text_of(*answer.find("release"), "id");
  const Json& resolved = *answer.find("publication_request");
  EXPECT_EQ(text_of(resolved, "status"), "approved");
  // The approval was sent with an empty note, so the note of the request is taken over as the
  // resolution note.
  EXPECT_EQ(text_of(resolved, "resolution_note"), "Ticket 7");
  EXPECT_EQ(text_of(resolved, "release_id"), release_id);
  EXPECT_EQ(revision_of(approved.body), 5);
  // A lost answer asked for again: the same release, nothing written.
  const Reply again = call("POST", approve, pia_.token, publish_body(4, digest, "Ticket 7"));
  EXPECT_EQ(again.status, 200u) << again.body;
  EXPECT_EQ(text_of(*parse(again.body).find("release"), "id"), release_id);
  EXPECT_EQ(revision_of(again.body), 5);
  // Another approver with a different note is not a repeat, even at the current revision.
  EXPECT_EQ(call("POST", approve, admin_.token, publish_body(5, digest)).body,
            error_body("publication_request_closed",
                       "This request is already approved. Its recorded approver and note cannot "
                       "be replaced; reload to inspect the published release."));

  // A new candidate, filed and rejected.
  const Reply excluded = call("POST", "/api/workflows/wf/decisions", rita_.token,
                              decide_body(5, {indicator_ids(detail).front()}, "exclude", ""));
  ASSERT_EQ(excluded.status, 200u) << excluded.body;
  const std::string second_digest = text_of(parse(excluded.body), "candidate_digest");
  const Reply second = call("POST", requests, rita_.token, publish_body(6, second_digest, ""));
  ASSERT_EQ(second.status, 200u) << second.body;
  const std::string second_id = text_of(*parse(second.body).find("publication_request"), "id");
  const std::string reject = requests + "/" + second_id + "/reject";
  // A rejection names no digest; its body holds only the revision and the reason.
  auto reject_body = [](std::int64_t revision, const std::string& reason) {
    return "{\"expected_revision\":" + std::to_string(revision) +
           ",\"reason\":" + json_string(reason) + "}";
  };
  // The reason is measured after trimming, so a space and a tab count as empty.
  EXPECT_EQ(call("POST", reject, pia_.token, reject_body(7, " \t")).body,
            error_body("invalid_request", "A rejection reason must be from 1 to 8,000 bytes."));
  const Reply rejected = call("POST", reject, pia_.token, reject_body(7, " Missing a source "));
  ASSERT_EQ(rejected.status, 200u) << rejected.body;
  EXPECT_EQ(text_of(*parse(rejected.body).find("publication_request"), "status"), "rejected");
  // The repeat sends the trimmed reason with the old revision 7 and is recognised, so the answer
  // shows revision 8 and not 9.
  EXPECT_EQ(revision_of(call("POST", reject, pia_.token, reject_body(7, "Missing a source")).body),
            8);
  EXPECT_EQ(call("POST", reject, admin_.token, reject_body(8, "Missing a source")).body,
            error_body("publication_request_closed",
                       "This publication request is no longer awaiting approval. Reload its "
                       "current status."));
  // A rejected request is closed for approval too, with a message of its own that differs from the
  // one for an approved request.
  EXPECT_EQ(call("POST", requests + "/" + second_id + "/approve", pia_.token,
                 publish_body(8, second_digest))
                .body,
            error_body("publication_request_closed",
                       "This request was rejected or became outdated. Review and submit the "
                       "current candidate as a new request."));

  const Json all = parse(call("GET", requests, vic_.token).body);
  std::vector<std::string> statuses;
  for (const Json& item : all.find("requests")->as_array()) {
    statuses.push_back(text_of(item, "status"));
  }
  // Newest first. The first request still reads "approved" after the second was filed and
  // rejected.
  EXPECT_EQ(statuses, (std::vector<std::string>{"rejected", "approved"}));
  const Json audit =
      parse(call("GET", "/api/workflows/wf/audit?after=0&limit=500", vic_.token).body);
  std::vector<std::string> actions;
  for (const Json& event : audit.find("events")->as_array()) {
    // Skips the rows written before the first filing, which belong to the setup in decided().
    if (integer_of(event.find("revision")) < 4) continue;
    actions.push_back(text_of(event, "action") + "@" +
                      std::to_string(integer_of(event.find("revision"))) + " " +
                      text_of(event, "actor_name"));
  }
  // Approval writes two rows at the same revision 5, the publication before the approval. The
  // repeated and refused calls above appear nowhere in the list.
  EXPECT_EQ(actions,
            (std::vector<std::string>{"publication.request@4 Rita", "release.publish@5 Pia",
                                      "publication.approve@5 Pia", "review.decide@6 Rita",
                                      "publication.request@7 Rita", "publication.reject@8 Pia"}));
}

// If-None-Match through a real socket: the tag, "W/" and the tag, "*" and lists revalidate;
// anything else, and any value with a byte outside visible ASCII, gets the member again.
TEST_F(ReleaseRoutesTest, IfNoneMatchAnswers304ExactlyForTheCurrentTagIntegration) {
  const Json detail = decided();
  ASSERT_EQ(call("POST", "/api/workflows/wf/publish", pia_.token,
                 publish_body(3, text_of(detail, "candidate_digest")))
                .status,
            200u);
  const Reply full = feed("json", fay_.token);
  ASSERT_EQ(full.status, 200u);
  const std::string etag = full.header("etag");
  // 64 hex digits and two quotes make 66. This must hold before substr(1, 64) can yield the bare
  // tag.
  ASSERT_EQ(etag.size(), 66u);
  const std::string bare = etag.substr(1, 64);
  // Spaces and tabs around the commas are accepted, and so is an empty last element. The weak
  // prefix is an upper-case "W/" directly before the quote, so "w/" and "W/ " do not match, nor
  // does a tag without quotes or with text after it. The last value does contain the current tag,
  // but its bytes outside ASCII spoil the whole line.
  const struct {
    std::string if_none_match;
    unsigned status;
  } cases[] = {
      {etag, 304},
      {"W/" + etag, 304},
      {"*", 304},
      {"\"other\" , " + etag, 304},
      {"\"other\",\t" + etag + "\t,", 304},
      {bare, 200},
      {"w/" + etag, 200},
      {"", 200},
      {"\"other\"", 200},
      {etag + "x", 200},
      {"W/ " + etag, 200},
      {etag + ", \xc3\xa9", 200},
  };
  for (const auto& c : cases) {
    // Twice: the first answer for a tag may read the archive, the second answers from the tag
    // kept with the release.
    for (int round = 0; round < 2; ++round) {
      const Reply reply = feed("json", fay_.token, c.if_none_match);
      EXPECT_EQ(reply.status, c.status) << c.if_none_match;
      EXPECT_EQ(reply.header("etag"), etag);
      EXPECT_EQ(reply.header("content-type"), "application/json");
      if (c.status == 304) {
        // A 304 still carries the tag and the content type checked above, but neither a body nor a
        // content-length; "(none)" is what the client reports for a header that is absent.
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.header("content-length"), "(none)");
      } else {
        EXPECT_TRUE(reply.body == full.body);
      }
    }
  }
  // Only the first If-None-Match line counts.
  const Reply two_lines = client_.exchange(
      testing::request("GET", "/api/workflows/wf/feed/json",
                       "Authorization: Bearer " + fay_.token +
                           "\r\nIf-None-Match: \"other\"\r\nIf-None-Match: " + etag + "\r\n"));
  // Read together as one list, the two lines would contain the current tag and give 304.
  EXPECT_EQ(two_lines.status, 200u);
}

}  // namespace
}  // namespace tallyport::server::http
