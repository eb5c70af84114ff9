/*
 * Checks how the team client turns a server address and an HTTP exchange into something the
 * interface can show. Two tests call pure functions: one that normalises or refuses an address,
 * and one that reads a refused answer into a `TeamFailure` and its text. The others share a
 * fixture that builds a `TeamRequestJob`, pass it to `perform_team_request` against scripted
 * loopback servers, and compare the outcome as one string. Several checks index the requests a
 * server recorded, so the order of calls within a test matters.
 */
#include "gui/team/http/team_http.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/json/writer.h"
#include "gui/team/team_fakes.h"
#include "support/scratch_dir.h"
#include "support/test_http_server.h"
#include "support/test_support.h"

namespace tallyport::gui {
namespace {

using base::json::Value;
using tallyport::testing::ScriptedReply;
using tallyport::testing::TestCertificateAuthority;
using tallyport::testing::TestHttpServer;

TEST(TeamServerUrlTest, TheRuleAndItsNormalisedForm) {
  struct Case {
    const char* url;
    const char* result;  // the URL, or the refusal
  };
  // Two refusals are kept apart: text without a scheme, or empty, is not a valid URL, while the
  // longer message is for URLs that break the rule. A bare `?` or `#` breaks it even with nothing
  // after it.
  const Case cases[] = {
      {"  HTTPS://Team.Example:8443/ ", "https://team.example:8443/api/me"},
      {"https://team.example", "https://team.example/api/me"},
      {"http://127.0.0.1:4783", "http://127.0.0.1:4783/api/me"},
      {"http://localhost:1", "http://localhost:1/api/me"},
      {"http://[::1]:9", "http://[::1]:9/api/me"},
      {"http://192.168.1.5:4783",
       "Use an HTTPS server URL, or localhost HTTP, with no path or credentials."},
      {"http://team.example",
       "Use an HTTPS server URL, or localhost HTTP, with no path or credentials."},
      {"https://team.example/api",
       "Use an HTTPS server URL, or localhost HTTP, with no path or credentials."},
      {"https://team.example?",
       "Use an HTTPS server URL, or localhost HTTP, with no path or credentials."},
      {"https://team.example#",
       "Use an HTTPS server URL, or localhost HTTP, with no path or credentials."},
      {"https://ana@team.example",
       "Use an HTTPS server URL, or localhost HTTP, with no path or credentials."},
      {"https://:pw@team.example",
       "Use an HTTPS server URL, or localhost HTTP, with no path or credentials."},
      {"ftp://team.example",
       "Use an HTTPS server URL, or localhost HTTP, with no path or credentials."},
      {"team.example", "Enter a valid server URL, for example http://127.0.0.1:4783."},
      {"", "Enter a valid server URL, for example http://127.0.0.1:4783."},
  };
  for (const Case& c : cases) {
    auto url = validate_server_url(c.url, "/api/me");
    // Success and error fold into one string, so a URL accepted by mistake fails against the
    // expected refusal, and the reverse.
    EXPECT_EQ(url ? *url : url.error().message(), c.result) << c.url;
  }
}

// What a refused answer's status and body make of the failure, and the one text shown for it.
TEST(TeamFailureTest, TheRefusalIsReadOnceAndShownAsStatusReasonCodeAndMessage) {
  struct Case {
    long status;
    const char* body;
    TeamFailure failure;
    const char* text;
  };
  // The revision counts only when it is an integer: 7 is kept, while 1.5 is dropped without
  // spoiling the code and message beside it.
  const Case cases[] = {
      {401,
       R"({"error":{"code":"unauthorized","message":"Sign in again."}})",
       {401, "unauthorized", "Sign in again.", std::nullopt},
       "HTTP 401 Unauthorized: [unauthorized] Sign in again."},
      {403,
       R"({"error":{"code":"forbidden","message":"Not for your role."}})",
       {403, "forbidden", "Not for your role.", std::nullopt},
       "HTTP 403 Forbidden: [forbidden] Not for your role."},
      {409,
       R"({"error":{"code":"revision_conflict","message":"Reload."},"revision":7})",
       {409, "revision_conflict", "Reload.", 7},
       "HTTP 409 Conflict: [revision_conflict] Reload."},
      {422,
       R"({"error":{"code":"invalid_request","message":"Choose a name."}})",
       {422, "invalid_request", "Choose a name.", std::nullopt},
       "HTTP 422 Unprocessable Entity: [invalid_request] Choose a name."},
      {429,
       R"({"error":{"code":"rate_limited","message":"Slow down."},"revision":1.5})",
       {429, "rate_limited", "Slow down.", std::nullopt},
       "HTTP 429 Too Many Requests: [rate_limited] Slow down."},
      // A proxy's page, and members of the wrong type, leave the code empty and the default
      // message.
      {503,
       "<html>Service Unavailable</html>",
       {503, "", "Request rejected. Check the server and your access.", std::nullopt},
       "HTTP 503 Service Unavailable: [] Request rejected. Check the server and your access."},
      {599,
       R"({"error":{"code":7,"message":["x"]}})",
       {599, "", "Request rejected. Check the server and your access.", std::nullopt},
       "HTTP 599 <unknown status code>: [] Request rejected. Check the server and your access."},
      // An empty message says nothing: the default one stands.
      {409,
       R"({"error":{"code":"revision_conflict","message":""},"revision":4})",
       {409, "revision_conflict", "Request rejected. Check the server and your access.", 4},
       "HTTP 409 Conflict: [revision_conflict] Request rejected. Check the server and your "
       "access."},
  };
  for (const Case& c : cases) {
    const TeamFailure failure = TeamFailure::refused(c.status, c.body);
    // The fields are compared as well as the text because the text leaves some out: the conflict
    // at revision 7 prints no revision.
    EXPECT_EQ(failure, c.failure) << c.body;
    EXPECT_EQ(team_failure_text(failure), c.text);
  }
  // A failure without an answer has no status to print, so its text is shown as given, with no
  // `HTTP` prefix.
  const TeamFailure lost =
      TeamFailure::without_answer("Could not complete the request: timed out.");
  EXPECT_FALSE(lost.answered());
  EXPECT_EQ(team_failure_text(lost), "Could not complete the request: timed out.");
  // Both answers are 409, so the status alone does not make a record stale; the code in the body
  // decides.
  EXPECT_TRUE(TeamFailure::refused(409, R"({"error":{"code":"digest_conflict"}})").stale_record());
  EXPECT_FALSE(TeamFailure::refused(409, R"({"error":{"code":"member_exists"}})").stale_record());
}

// Gives each test a certificate authority, a scratch directory and jobs ready to send. The members
// outlive the servers a test body creates, including one built from `ca_`.
class TeamRequestTest : public ::testing::Test {
 protected:
  TeamRequestJob job(std::string url, std::string method = "GET") {
    TeamRequestJob j;
    j.method = std::move(method);
    j.url = std::move(url);
    // The bearer check in the first fixture test expects this same `a` token; change both
    // together.
    j.token = testing::team_token('a');
    // The authority exists only for the test, so a server using its certificate would not be
    // trusted without this. Plain HTTP jobs carry it too, which lets one helper serve both.
    j.http.extra_ca_pem = ca_.certificate_pem();
    return j;
  }
  // Reduces either alternative to a string, the failure as its shown text and the JSON in compact
  // form, so an unexpected kind of outcome prints readably in a failed check.
  static std::string text(const TeamOutcome& result) {
    if (const auto* failure = std::get_if<TeamFailure>(&result)) return team_failure_text(*failure);
    return base::json::to_compact(std::get<Value>(result));
  }

  TestCertificateAuthority ca_;
  tallyport::testing::ScratchDir dir_{"team-http"};
};

TEST_F(TeamRequestTest, AnswersBodiesAndFailuresBecomeOneResult) {
  TestHttpServer server;
  server.route("POST", "/api/workflows/w/decisions", [](const auto& request) {
    EXPECT_EQ(request.body, R"({"a":1,"b":[true]})");
    EXPECT_EQ(*request.header("content-type"), "application/json");
    return ScriptedReply(409, R"({"error":{"code":"revision_conflict","message":"Newer."}})");
  });
  server.route("GET", "/api/me", ScriptedReply(200, R"({"user":{"id":"u"}})"));
  server.route("GET", "/empty", ScriptedReply(200, ""));
  server.route("GET", "/proxy", ScriptedReply(502, "<html></html>"));

  TeamRequestJob decide = job(server.origin() + "/api/workflows/w/decisions", "POST");
  // `b` is given first, yet the handler expects `{"a":1,"b":[true]}`: the body is sent with its
  // keys sorted.
  decide.body = Value::Object{{"b", Value::Array{true}}, {"a", 1}};
  EXPECT_EQ(text(perform_team_request(decide)), "HTTP 409 Conflict: [revision_conflict] Newer.");
  EXPECT_EQ(text(perform_team_request(job(server.origin() + "/api/me"))), R"({"user":{"id":"u"}})");
  // Index 1 is the GET of `/api/me`, after the POST at index 0. A request added before it would
  // shift the index.
  EXPECT_EQ(*server.requests()[1].header("authorization"), "Bearer " + testing::team_token('a'));
  // A 200 with no body is still a failure, since an empty text is not JSON.
  EXPECT_EQ(text(perform_team_request(job(server.origin() + "/empty"))),
            "Server returned an unreadable response: EOF while parsing a value at line 1 column 0. "
            "Reload before retrying a change.");
  EXPECT_EQ(text(perform_team_request(job(server.origin() + "/proxy"))),
            "HTTP 502 Bad Gateway: [] Request rejected. Check the server and your access.");

  // Nothing listens on a port just closed.
  const std::string closed = [] {
    // The server is destroyed when the lambda returns, which frees its port; only the origin's
    // text outlives it.
    TestHttpServer gone;
    return gone.origin();
  }();
  const std::string refused = text(perform_team_request(job(closed + "/api/me")));
  // Only the two ends are compared, so the part between them may vary from run to run.
  EXPECT_TRUE(refused.starts_with("Could not complete the request: Could not connect to 127.0.0.1"))
      << refused;
  EXPECT_TRUE(refused.ends_with(
      ". Check that the server is running. If you submitted a change, reload before retrying."));
}

TEST_F(TeamRequestTest, DownloadsAreCreatedNewAndNeverReplaceAFile) {
  TestHttpServer server;
  // The seven bytes are P, K, 3, 4, z, i and p. The second escape ends at `z` only because that is
  // no hex digit; a letter from a to f there would be absorbed into it.
  server.route("GET", "/bundle", ScriptedReply(200, std::string("PK\x03\x04zip", 7)));
  TeamRequestJob download = job(server.origin() + "/bundle");
  download.download_to = dir_ / "release.zip";
  // The path is pasted in without JSON escaping, so this holds only while the scratch path has no
  // quote or backslash.
  EXPECT_EQ(text(perform_team_request(download)),
            R"({"path":")" + (dir_ / "release.zip").string() + R"("})");
  std::ifstream in(dir_ / "release.zip", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("PK\x03\x04zip", 7));

  // The temporary stream closes at the end of this statement, so the file is complete before the
  // download is tried.
  std::ofstream(dir_ / "old.zip") << "old";
  // The same job succeeded a moment ago, so only the existing target can account for the refusal.
  download.download_to = dir_ / "old.zip";
  EXPECT_EQ(text(perform_team_request(download)),
            "A file already exists at " + (dir_ / "old.zip").string() +
                ". Choose a new filename for the publication.");
  // The error alone would not show that the file was left untouched, so its content is read back.
  std::ifstream old(dir_ / "old.zip");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
}

TEST_F(TeamRequestTest, RedirectsStayWithinTheOriginAndNeverCarryTheTokenAway) {
  TestHttpServer other;
  // Both foreign servers would answer with a valid 200, so a redirect followed by mistake would
  // show up as `{}` instead of a failure.
  other.route("GET", "/api/me", ScriptedReply(200, "{}"));
  TestHttpServer plain;
  plain.route("GET", "/api/me", ScriptedReply(200, "{}"));
  TestHttpServer server(ca_);
  // This location is relative and resolves against the server's own origin, unlike the absolute
  // ones of `/away` and `/down`.
  server.route("GET", "/moved", ScriptedReply(307, "", {{"Location", "/api/me"}}));
  server.route("POST", "/seen", ScriptedReply(303, "", {{"Location", "/api/me"}}));
  server.route("GET", "/api/me", ScriptedReply(200, R"({"ok":true})"));
  server.route("GET", "/away", ScriptedReply(302, "", {{"Location", other.origin() + "/api/me"}}));
  server.route("GET", "/down", ScriptedReply(301, "", {{"Location", plain.origin() + "/api/me"}}));
  server.route("GET", "/loop", ScriptedReply(302, "", {{"Location", "/loop"}}));

  EXPECT_EQ(text(perform_team_request(job(server.origin() + "/moved"))), R"({"ok":true})");
  TeamRequestJob posted = job(server.origin() + "/seen", "POST");
  posted.body = Value::Object{};
  EXPECT_EQ(text(perform_team_request(posted)), R"({"ok":true})");
  // Four requests have arrived by now: `/moved`, `/api/me`, `/seen` and `/api/me` again. Checking
  // each one shows that the token is sent on the redirected hops too.
  for (const auto& request : server.requests()) {
    ASSERT_NE(request.header("authorization"), nullptr) << request.target;
  }
  EXPECT_EQ(server.requests()[3].method, "GET");  // a 303 turns the POST into a GET

  const std::string origin = other.origin();
  EXPECT_EQ(text(perform_team_request(job(server.origin() + "/away"))),
            "Could not complete the request: the server redirected to another origin (" + origin +
                "), which was refused. Check that the server is running. If you submitted a "
                "change, reload before retrying.");
  EXPECT_EQ(text(perform_team_request(job(server.origin() + "/down"))),
            "Could not complete the request: the server redirected to another origin (" +
                plain.origin() +
                "), which was refused. Check that the server is running. If you submitted a "
                "change, reload before retrying.");
  // The other origins heard nothing, so no header reached them.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_EQ(text(perform_team_request(job(server.origin() + "/loop"))),
            "Could not complete the request: more than 10 redirects. Check that the server is "
            "running. If you submitted a change, reload before retrying.");
  // The first request plus 10 followed redirects make 11 hits; the eleventh redirect is refused,
  // not followed.
  EXPECT_EQ(server.hits("/loop"), 11);
}

}  // namespace
}  // namespace tallyport::gui
