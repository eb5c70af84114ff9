/*
 * Runs pull_feed end to end against a scripted local server and judges it by its result or error
 * text, the requests the server recorded and the files left on disk. The fixture supplies a
 * scratch directory, a test certificate authority and a server certified by it, and options() ties
 * the three together. A test scripts a reply with route(), changes the options it cares about,
 * pulls, then looks at what happened. Snapshots written by one pull are fed back as the previous
 * snapshot of a later one, so the order of pulls inside a test matters.
 */
#include "deployment/feed_pull.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/digest.h"
#include "base/uuid.h"
#include "model/json_record.h"
#include "model/review.h"
#include "support/scratch_dir.h"
#include "support/test_http_server.h"
#include "support/test_support.h"
#include "support/time_bounds.h"
#include "workflow/records/documents.h"

namespace tallyport::deployment {
namespace {

// Every pull here gives its evaluation time; none reads the clock.
const base::FixedClock kPullClock({1767225600, 0});

namespace fs = std::filesystem;
using tallyport::testing::ErrorText;
using tallyport::testing::ScriptedReply;
using workflow::ReleasedIndicator;

// Has to agree with the workflow "wf-1" set in options(), since the path requested is built from
// that ID.
constexpr const char* kFeedPath = "/api/workflows/wf-1/feed/json";
constexpr const char* kToken = "tok-SECRET-91c";

// The identity follows from kind and value, but the STIX ID is random, so two calls with the same
// value give different records. Build a list once and reuse it where two replies must carry the
// same feed. The validity window covers the February and March 2026 evaluation times used below,
// so these indicators count as active.
ReleasedIndicator indicator(const std::string& value) {
  ReleasedIndicator r;
  r.kind = model::IndicatorKind::domain;
  r.value = value;
  r.id = model::indicator_identity(r.kind, value);
  r.stix_id = "indicator--" + base::new_uuid();
  r.created_at = "2026-01-01T00:00:00Z";
  r.modified_at = "2026-01-01T00:00:00Z";
  r.valid_from = "2026-01-01T00:00:00Z";
  r.valid_until = "2026-12-01T00:00:00Z";
  return r;
}

// Serializes through the same model type the program uses, so the body is a well-formed feed
// whatever release ID is passed. That lets a test send ".." and reach the release ID check instead
// of a parse error.
std::string feed_body(const std::vector<ReleasedIndicator>& indicators,
                      const std::string& release = "rel-1") {
  workflow::PublishedFeed feed;
  feed.release_id = release;
  feed.indicators = indicators;
  return model::to_compact(feed);
}

// Binary mode keeps the bytes exactly as written, which the digest comparison depends on.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Member order matters: server_ is constructed from ca_, so ca_ has to be declared first, and both
// outlive the server in reverse destruction.
class FeedPullIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The trailing newline is deliberate: the Authorization header is later expected to carry the
    // token without it.
    write(at("token"), std::string(kToken) + "\n");
    write(at("ca.pem"), ca_.certificate_pem());
  }
  fs::path at(const std::string& name) const { return dir_.path() / name; }
  static void write(const fs::path& path, const std::string& bytes) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a pull can open it.
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // A complete set of options for a pull that succeeds once the feed is routed. No previous
  // snapshot is set, so the request is unconditional unless a test adds one.
  FeedPullOptions options(const std::string& output = "out.json") const {
    FeedPullOptions o;
    o.server = server_.origin();
    o.workflow = "wf-1";
    o.token_file = at("token");
    o.output = at(output);
    o.as_of = "2026-02-01T00:00:00Z";
    o.ca_certificate = at("ca.pem");
    return o;
  }

  tallyport::testing::ScratchDir dir_{"feed-pull-test-"};
  tallyport::testing::TestCertificateAuthority ca_;
  tallyport::testing::TestHttpServer server_{ca_};
};

TEST_F(FeedPullIntegrationTest, EntityTagsDecideWhatIsReused) {
  const std::vector<ReleasedIndicator> list = {indicator("a.example"), indicator("b.example")};
  // The quotes belong to the entity tag itself and are stored and sent back with it. The unquoted
  // v1 in the table below is refused for lacking them.
  server_.route("GET", kFeedPath, ScriptedReply(200, feed_body(list), {{"ETag", "\"v1\""}}));
  auto first = pull_feed(options("first.json"), kPullClock);
  ASSERT_OK(first);
  EXPECT_FALSE(first->cached);
  EXPECT_EQ(first->release_id, "rel-1");
  EXPECT_EQ(first->active, 2u);
  EXPECT_EQ(first->added, 2u);
  const std::string first_bytes = read(at("first.json"));
  // The reported digest covers the output file byte for byte, not the response body.
  EXPECT_EQ(first->digest, base::sha256_hex(first_bytes));
  auto snapshot = workflow::parse_applied_snapshot(first_bytes);
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_EQ(snapshot->source_etag, std::optional<std::string>("\"v1\""));
  EXPECT_EQ(snapshot->origin, server_.origin());
  auto request = server_.requests().back();
  EXPECT_EQ(*request.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(*request.header("Accept"), "application/json");
  // With no previous snapshot there is no tag to offer, so the condition must be absent rather
  // than empty.
  EXPECT_EQ(request.header("If-None-Match"), nullptr);
  EXPECT_EQ(request.header("User-Agent"), nullptr);

  struct Case {
    ScriptedReply reply;
    std::string expected;  // empty: a cached pull
  };
  // Only a 304 repeating the stored tag exactly may reuse the cached indicators. W/"v1" differs
  // from "v1" just by the weak prefix and is still refused, as is a 304 with no tag.
  const Case cases[] = {
      {ScriptedReply(304, "", {{"ETag", "\"v1\""}}), ""},
      {ScriptedReply(304, "", {{"ETag", "\"v2\""}}),
       "HTTP 304 did not match the previous snapshot's cached ETag"},
      {ScriptedReply(304, "", {{"ETag", "W/\"v1\""}}),
       "HTTP 304 did not match the previous snapshot's cached ETag"},
      {ScriptedReply(304, ""), "HTTP 304 did not match the previous snapshot's cached ETag"},
      {ScriptedReply(200, feed_body(list), {{"ETag", "v1"}}),
       "Feed ETag is not a supported entity tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    server_.route("GET", kFeedPath, c.reply);
    FeedPullOptions o = options("second.json");
    o.previous = at("first.json");
    // One month after the first snapshot's evaluation time, because a pull may not go back before
    // its previous snapshot.
    o.as_of = "2026-03-01T00:00:00Z";
    auto second = pull_feed(o, kPullClock);
    // Checked before the outcome, as the stored tag must be sent whether or not the reply is then
    // accepted.
    EXPECT_EQ(*server_.requests().back().header("If-None-Match"), "\"v1\"");
    if (c.expected.empty()) {
      ASSERT_OK(second);
      EXPECT_TRUE(second->cached);
      EXPECT_EQ(second->release_id, "rel-1");
      EXPECT_EQ(second->added, 0u);
      EXPECT_EQ(second->active, 2u);
      // The same inputs give the same bytes.
      auto again = pull_feed(o, kPullClock);
      ASSERT_OK(again);
      EXPECT_EQ(again->digest, second->digest);
      // The cached case comes first and succeeds. Its output must go, or the later cases would
      // find second.json and fail their check that a refused pull writes nothing.
      fs::remove(at("second.json"));
    } else {
      EXPECT_EQ(ErrorText(second), c.expected);
      EXPECT_FALSE(fs::exists(at("second.json")));
    }
  }

  // A 304 carries no indicators, so without a previous snapshot there is nothing to build a result
  // from, even when the tag looks familiar.
  server_.route("GET", kFeedPath, ScriptedReply(304, "", {{"ETag", "\"v1\""}}));
  EXPECT_EQ(ErrorText(pull_feed(options("third.json"), kPullClock)),
            "HTTP 304 requires a previous applied snapshot with cached published indicators");

  // Without a tag the snapshot holds null and the next pull asks unconditionally.
  server_.route("GET", kFeedPath, ScriptedReply(200, feed_body(list)));
  ASSERT_OK(pull_feed(options("untagged.json"), kPullClock));
  EXPECT_NE(read(at("untagged.json")).find("\"source_etag\": null"), std::string::npos);
  FeedPullOptions o = options("after-untagged.json");
  o.previous = at("untagged.json");
  ASSERT_OK(pull_feed(o, kPullClock));
  EXPECT_EQ(server_.requests().back().header("If-None-Match"), nullptr);
}

TEST_F(FeedPullIntegrationTest, AnswersOtherThanTheFeedAreRefused) {
  // The redirect target serves a good feed, so following the redirect would succeed and show up
  // both as a missing error and as a hit.
  server_.route("GET", "/elsewhere", ScriptedReply(200, feed_body({})));
  ScriptedReply declared_huge(200, "");
  declared_huge.add_content_length = false;
  // One byte over the limit: 256 * 1048576 = 268435456. The automatic length is switched off so
  // that this one is the only one sent.
  declared_huge.headers.push_back({"Content-Length", "268435457"});
  // The body is held back for 30 s while the loop allows 10 s, so the pull has to refuse on the
  // declared length alone, without waiting for data.
  declared_huge.stall_before_body = std::chrono::seconds(30);
  struct Case {
    ScriptedReply reply;
    std::string expected;
  };
  const Case cases[] = {
      {ScriptedReply(302, "", {{"Location", server_.origin() + "/elsewhere"}}),
       "Feed request returned HTTP 302; redirects are never followed"},
      {ScriptedReply(301, "", {{"Location", "file:///etc/passwd"}}),
       "Feed request returned HTTP 301; redirects are never followed"},
      {ScriptedReply(401, "{}"), "Feed request returned HTTP 401; redirects are never followed"},
      {declared_huge, "Published feed exceeds the 256 MiB limit"},
      {ScriptedReply(200, "{\"schema_version\": 1}"),
       "Response is not a valid supported Tallyport published JSON feed"},
      {ScriptedReply(200, feed_body({}, "..")),
       "Release ID must be from 1 to 128 ASCII letters, digits, hyphens, underscores or dots."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    server_.route("GET", kFeedPath, c.reply);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ErrorText(pull_feed(options(), kPullClock)), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A refused answer must leave no output behind. No case in this table succeeds, so nothing has
    // to be removed between rounds.
    EXPECT_FALSE(fs::exists(at("out.json")));
  }
  EXPECT_EQ(server_.hits("/elsewhere"), 0);
}

TEST_F(FeedPullIntegrationTest, ProxyVariablesAreIgnored) {
  // Stands in for a proxy and counts connections. A pull that honoured one of the variables would
  // connect here and raise the count above zero.
  tallyport::testing::ConnectionRecorder proxy;
  const std::string address = "http://127.0.0.1:" + std::to_string(proxy.port());
  for (const char* name :
       {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"}) {
    setenv(name, address.c_str(), 1);
  }
  setenv("NO_PROXY", "", 1);
  server_.route("GET", kFeedPath, ScriptedReply(200, feed_body({})));
  auto pulled = pull_feed(options(), kPullClock);
  for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy",
                           "all_proxy", "NO_PROXY"}) {
    // The environment belongs to the whole process, so it is cleared before the checks and later
    // tests do not inherit it.
    unsetenv(name);
  }
  EXPECT_OK(pulled);
  EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(FeedPullIntegrationTest, CertificatesAreVerified) {
  server_.route("GET", kFeedPath, ScriptedReply(200, feed_body({})));
  FeedPullOptions untrusted = options();
  // Without this option nothing vouches for the test authority, so the same server that works
  // elsewhere must now be rejected.
  untrusted.ca_certificate.reset();
  EXPECT_EQ(ErrorText(pull_feed(untrusted, kPullClock)),
            "Feed request failed due to a connection, TLS, or timeout error");

  // Signed by the same authority but issued for another name, so the chain is good and only the
  // host name check can fail.
  tallyport::testing::TestHttpServer other_name(ca_, {"other.example"});
  other_name.route("GET", kFeedPath, ScriptedReply(200, feed_body({})));
  FeedPullOptions wrong_host = options();
  wrong_host.server = other_name.origin();
  EXPECT_EQ(ErrorText(pull_feed(wrong_host, kPullClock)),
            "Feed request failed due to a connection, TLS, or timeout error");
  // Zero hits show that the connection ended during the handshake, before a request carrying the
  // token was sent.
  EXPECT_EQ(other_name.hits(kFeedPath), 0);

  write(at("not.pem"), "just text\n");
  FeedPullOptions bad_pem = options();
  bad_pem.ca_certificate = at("not.pem");
  EXPECT_EQ(ErrorText(pull_feed(bad_pem, kPullClock)),
            "CA certificate must be a valid PEM certificate");
  // One byte more than 1 MiB (1048576). The content is not PEM either, so the message also shows
  // that size is judged before format.
  write(at("big.pem"), std::string(1048577, 'a'));
  bad_pem.ca_certificate = at("big.pem");
  EXPECT_EQ(ErrorText(pull_feed(bad_pem, kPullClock)),
            "CA certificate exceeds its supported size limit");
  // Covers the untrusted pull and both bad certificate files: none of them got as far as a
  // request.
  EXPECT_EQ(server_.hits(kFeedPath), 0);
}

TEST_F(FeedPullIntegrationTest, ServerOriginsTokensAndOutputsAreCheckedFirst) {
  server_.route("GET", kFeedPath, ScriptedReply(200, feed_body({})));
  const std::string https_message =
      "HTTPS is required except for literal loopback addresses or localhost";
  // The first field holds whatever the current table varies: the server origin, then the token
  // file's content, then the output path.
  struct Case {
    std::string server;
    std::string expected;
  };
  // Plain HTTP is accepted for literal loopback addresses and localhost in either case, but not
  // for "localhost." with its final dot or for an IPv4-mapped IPv6 address. A bare "?" or "#" is
  // refused even with nothing after it.
  const Case origins[] = {
      {"not a url", "Server must be a valid HTTP(S) origin"},
      {"https://u@team.example", "Server URL must not contain credentials"},
      {"https://team.example/?", "Server URL must not contain a query or fragment"},
      {"https://team.example/#", "Server URL must not contain a query or fragment"},
      {"https://team.example/api", "Server must be an origin without a path prefix"},
      {"http://localhost./", https_message},
      {"http://[::ffff:127.0.0.1]/", https_message},
      {"http://team.example", https_message},
      {"ftp://127.0.0.1", https_message},
      // Accepted origins reach the request, which nothing answers on these ports.
      {"http://127.0.0.2:9/", "Feed request failed due to a connection, TLS, or timeout error"},
      {"http://[::1]:9", "Feed request failed due to a connection, TLS, or timeout error"},
      {"http://LOCALHOST:9", "Feed request failed due to a connection, TLS, or timeout error"},
  };
  for (const Case& c : origins) {
    SCOPED_TRACE(c.server);
    FeedPullOptions o = options();
    o.server = c.server;
    EXPECT_EQ(ErrorText(pull_feed(o, kPullClock)), c.expected);
  }

  const std::string token_message = "Bearer token must be nonempty ASCII text without whitespace";
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The pull must therefore recognise the file type without hanging.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  // Surrounding whitespace is tolerated, inside the JSON field as well as in plain text, but inner
  // whitespace is not. A JSON object needs exactly one string token field, so a repeated key is
  // refused. The byte \xe9 on its own is not valid UTF-8.
  const Case tokens[] = {
      {"", token_message},
      {"a b", token_message},
      {"  \n", token_message},
      {std::string(16385, 'a'), "Bearer token file exceeds its supported size limit"},
      {"caf\xe9", "Bearer token file must be UTF-8"},
      {"{\"token\": 5}", "Bearer token JSON must contain a string token field"},
      {"{\"token\": \"a\", \"token\": \"b\"}",
       "Bearer token JSON must contain a string token field"},
      {"{\"user\": \"x\", \"token\": \" tok \"}", "<no error>"},
      {"[\"tok\"]", "<no error>"},
      {"tok\r\n", "<no error>"},
  };
  for (const Case& c : tokens) {
    SCOPED_TRACE(c.server);
    write(at("token"), c.server);
    EXPECT_EQ(ErrorText(pull_feed(options(), kPullClock)), c.expected);
  }
  FeedPullOptions from_fifo = options();
  from_fifo.token_file = at("fifo");
  EXPECT_EQ(ErrorText(pull_feed(from_fifo, kPullClock)),
            "Bearer token file must be a regular file");
  // The table left its last row in the file, so the fixture's token is put back before the output
  // checks.
  write(at("token"), kToken);

  ASSERT_OK(pull_feed(options("prev.json"), kPullClock));
  // The link, and the "sub/.." path that needs sub to exist, give prev.json other spellings.
  // Comparing path text alone would miss them and let the pull overwrite its own previous
  // snapshot.
  fs::create_symlink(at("prev.json"), at("link.json"));
  fs::create_directories(at("sub"));
  const std::string candidate_message =
      "Candidate output must not replace the previous applied snapshot or an input "
      "credential/certificate file";
  // Protected files are matched by what the path refers to. The last row succeeds although new/dir
  // does not exist beforehand, so missing parent directories are created.
  const Case outputs[] = {
      {at("prev.json").native(), candidate_message},
      {at("link.json").native(), candidate_message},
      {(at("sub") / ".." / "prev.json").native(), candidate_message},
      {at("token").native(), candidate_message},
      {at("sub").native(), "Output must be a regular file"},
      {(at("sub") / ".").native(), "Output must be a regular file"},
      {at("sub").native() + "/", "Output must be a regular file"},
      {"", "Output must name a file"},
      {"/", "Output must name a file"},
      {".", "Output must name a file"},
      {(at("sub") / "..").native(), "Output must name a file"},
      {at("new/dir/out.json").native(), "<no error>"},
  };
  for (const Case& c : outputs) {
    SCOPED_TRACE(c.server);
    FeedPullOptions o = options();
    o.previous = at("prev.json");
    o.output = c.server;
    EXPECT_EQ(ErrorText(pull_feed(o, kPullClock)), c.expected);
  }
  // Relative spelling of the previous snapshot.
  fs::path cwd = fs::current_path();
  // The working directory is process-wide. Only a non-fatal check runs before it is restored, so a
  // failure cannot leave later tests in the scratch directory.
  fs::current_path(dir_.path());
  FeedPullOptions relative = options();
  relative.previous = at("prev.json");
  relative.output = "prev.json";
  EXPECT_EQ(ErrorText(pull_feed(relative, kPullClock)), candidate_message);
  fs::current_path(cwd);

  FeedPullOptions early = options();
  early.previous = at("prev.json");
  early.as_of = "2026-01-31T00:00:00Z";
  // The token file does not exist, yet the time error is expected. This fixes the order: the
  // previous snapshot is checked against the evaluation time before the token is read.
  early.token_file = at("missing-token");
  EXPECT_EQ(ErrorText(pull_feed(early, kPullClock)),
            "Evaluation time precedes the previous successfully applied snapshot");
}

TEST_F(FeedPullIntegrationTest, AStalledServerEndsInTheTimeoutMessage) {
  ScriptedReply stalled(200, feed_body({}));
  stalled.stall_before_body = std::chrono::seconds(40);
  server_.route("GET", kFeedPath, stalled);
  // The command's 20 s, shortened here to 300 ms.
  EXPECT_EQ(FeedPullSettings{}.timeout, std::chrono::seconds(20));
  FeedPullSettings quick;
  quick.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ErrorText(pull_feed(options(), kPullClock, quick)),
            "Feed request failed due to a connection, TLS, or timeout error");
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound, 10 ms under the timeout, shows that the pull really waited. The upper one
  // lies below both the 20 s default and the 40 s stall, so neither of those can have ended it.
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::seconds(10));
}

// Uses 100,000 indicators, the largest count that feed validation accepts, to bound the time of a
// whole pull.
TEST_F(FeedPullIntegrationTest, SlowAHundredThousandIndicatorFeed) {
  std::vector<ReleasedIndicator> list;
  list.reserve(100000);
  for (int i = 0; i < 100000; ++i)
    list.push_back(indicator("host" + std::to_string(i) + ".example"));
  server_.route("GET", kFeedPath, ScriptedReply(200, feed_body(list)));
  // clear() alone keeps the capacity. Both calls are needed to give the list's memory back before
  // the pull, so that it adds less to the reported peak.
  list.clear();
  list.shrink_to_fit();
  auto start = std::chrono::steady_clock::now();
  auto pulled = pull_feed(options(), kPullClock);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_OK(pulled);
  EXPECT_EQ(pulled->active, 100000u);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // On Linux ru_maxrss is in KiB, hence the division by 1024. It is a high-water mark for the
  // whole process, so building the feed counts too; it is printed, not checked.
  std::cout << "feed pull of 100,000 indicators: " << seconds << " s, peak RSS "
            << usage.ru_maxrss / 1024 << " MiB\n";
  EXPECT_LT(seconds, 20.0 * tallyport::testing::kTimeBoundScale);
}

}  // namespace
}  // namespace tallyport::deployment
