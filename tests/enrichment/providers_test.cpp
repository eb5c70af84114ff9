/*
 * Checks each provider's lookup by itself, and then the shared reader of JSON answers, over real
 * HTTPS to a loopback server. A test scripts an answer on a route, performs the lookup, compares
 * the outcome, and afterwards inspects the recorded requests for path, headers and body. Routing
 * the same path again replaces the earlier answer, which is how the tables of cases run against
 * one server.
 */
#include "enrichment/providers.h"

#include <gtest/gtest.h>

#include "enrichment/fake_providers.h"
#include "support/test_support.h"

namespace tallyport::enrichment {
namespace {

using model::IndicatorKind;
using tallyport::testing::ScriptedReply;

using testing::indicator;

// One answer of a provider and what its lookup must give: a signal, or a failure with `cause`.
struct MappingCase {
  const char* answer;
  // When this is set, cause is ignored; when it is empty, the lookup must fail and cause is what
  // gets compared.
  std::optional<model::EvidenceSignal> signal;
  const char* cause;
};

// The ASSERT macros return from this function only, so after a mismatch the caller's loop goes on
// to its next case. The kind is checked first because the signal and the cause each belong to one
// kind.
void expect_outcome(const LookupOutcome& outcome, const MappingCase& test) {
  if (test.signal) {
    ASSERT_EQ(outcome.kind, LookupOutcome::Kind::signal) << outcome.cause.to_string();
    EXPECT_EQ(outcome.signal, *test.signal);
  } else {
    ASSERT_EQ(outcome.kind, LookupOutcome::Kind::failed) << test.answer;
    EXPECT_EQ(outcome.cause.to_string(), test.cause);
  }
}

class ProvidersIntegrationTest : public ::testing::Test {
 protected:
  // Ten seconds is well below the thirty-second stalls scripted later, so a lookup that wrongly
  // waits for a stalled body fails by timeout instead of giving the expected message.
  ProviderClient client() {
    auto http = base::http::Client::create(fakes_.client_options());
    EXPECT_OK(http);
    return ProviderClient{std::move(http).value(), std::chrono::seconds(10),
                          std::chrono::seconds(10)};
  }
  // GoogleTest builds a new fixture for each test, so recorded requests and hit counts start from
  // nothing.
  testing::FakeProviders fakes_;
};

TEST_F(ProvidersIntegrationTest, VirusTotalRequestAndMapping) {
  // The colons of an IPv6 address are percent-encoded in the path, so 2001:4860::1 is requested as
  // 2001%3A4860%3A%3A1.
  fakes_.server.route(
      "GET", "/api/v3/ip_addresses/2001%3A4860%3A%3A1",
      ScriptedReply(200, R"({"data":{"attributes":{"last_analysis_stats":{"malicious":2,)"
                         R"("suspicious":1,"harmless":60,"undetected":7},)"
                         R"("first_submission_date":-5,"last_analysis_date":1700000000}}})"));
  fakes_.server.route("GET", "/api/v3/files/44d88612fea8a8f36de82e1278abb02f",
                      ScriptedReply(200, "{}"));
  ProviderClient c = client();

  LookupOutcome found =
      lookup_virustotal(c, "vt key ", indicator(IndicatorKind::ipv6, "2001:4860::1"));
  ASSERT_EQ(found.kind, LookupOutcome::Kind::signal) << found.cause.to_string();
  // Two malicious and one suspicious result make the status "reported_suspicious". The dates are
  // carried over as decimal text without a range check, so even -5 comes through unchanged. The
  // link encodes the colons just as the request does.
  model::EvidenceSignal expected{
      "VirusTotal",
      "reported_suspicious",
      "Malicious 2, suspicious 1, harmless 60, undetected 7 engines. No-positive is not proof of "
      "safety.",
      "-5",
      "1700000000",
      "https://www.virustotal.com/gui/ip-address/2001%3A4860%3A%3A1"};
  EXPECT_EQ(found.signal, expected);

  // An answer without any data is a valid one: the counts become zero and the dates stay empty.
  LookupOutcome empty =
      lookup_virustotal(c, "k", indicator(IndicatorKind::md5, "44d88612fea8a8f36de82e1278abb02f"));
  ASSERT_EQ(empty.kind, LookupOutcome::Kind::signal) << empty.cause.to_string();
  EXPECT_EQ(empty.signal,
            (model::EvidenceSignal{"VirusTotal", "no_positive_reports",
                                   "Malicious 0, suspicious 0, harmless 0, undetected 0 engines. "
                                   "No-positive is not proof of safety.",
                                   std::nullopt, std::nullopt,
                                   "https://www.virustotal.com/gui/file/"
                                   "44d88612fea8a8f36de82e1278abb02f"}));

  auto seen = fakes_.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  ASSERT_NE(seen[0].header("x-apikey"), nullptr);
  // The key is sent exactly as given, trailing space included.
  EXPECT_EQ(*seen[0].header("x-apikey"), "vt key ");
  // The client adds neither of these headers by itself.
  EXPECT_EQ(seen[0].header("user-agent"), nullptr);
  EXPECT_EQ(seen[0].header("accept"), nullptr);

  // Kinds VirusTotal does not serve are never sent.
  for (auto kind : {IndicatorKind::url, IndicatorKind::email, IndicatorKind::sha512}) {
    EXPECT_EQ(lookup_virustotal(c, "k", indicator(kind, "x")).kind,
              LookupOutcome::Kind::not_applicable);
  }
  // Still the two requests from above, which proves that the three kinds in the loop sent nothing.
  EXPECT_EQ(fakes_.hits(), 2);
}

TEST_F(ProvidersIntegrationTest, AbuseIpdbRequestAndMapping) {
  // The link keeps the colons as they are, although the request encodes them.
  const std::string link = "https://www.abuseipdb.com/check/2001:4860::1";
  // A missing totalReports is read as 0, but a missing score is a failure. A score of 140 is
  // reported as it stands, not cut to 100. The string "0" is not accepted as a number, and an
  // array under "data" fails in the same way.
  const MappingCase cases[] = {
      {R"({"data":{"abuseConfidenceScore":0}})",
       model::EvidenceSignal{"AbuseIPDB", "no_positive_reports",
                             "Abuse confidence 0/100, 0 reports within the queried 90-day window. "
                             "Scores are provider assessments, not Tallyport verdicts.",
                             std::nullopt, std::nullopt, link},
       ""},
      {R"({"data":{"abuseConfidenceScore":140,"totalReports":12,)"
       R"("lastReportedAt":"2026-01-02T03:04:05+00:00"}})",
       model::EvidenceSignal{"AbuseIPDB", "reported_abuse",
                             "Abuse confidence 140/100, 12 reports within the queried 90-day "
                             "window. Scores are provider assessments, not Tallyport verdicts.",
                             std::nullopt, "2026-01-02T03:04:05+00:00", link},
       ""},
      {R"({"data":{"abuseConfidenceScore":"0"}})", std::nullopt,
       "AbuseIPDB response missing score"},
      {R"({"data":[]})", std::nullopt, "AbuseIPDB response missing score"},
  };
  ProviderClient c = client();
  for (const MappingCase& test : cases) {
    fakes_.server.route("GET", "/api/v2/check", ScriptedReply(200, test.answer));
    LookupOutcome outcome =
        lookup_abuseipdb(c, "abuse-key", indicator(IndicatorKind::ipv6, "2001:4860::1"));
    expect_outcome(outcome, test);
  }
  auto seen = fakes_.server.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].target, "/api/v2/check?ipAddress=2001%3A4860%3A%3A1&maxAgeInDays=90");
  std::vector<std::string> names;
  for (const auto& field : seen[0].headers) names.push_back(field.name);
  // The complete list is compared, names and order alike, so any header the client starts to add
  // will fail here.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Key", "Accept"}));
  EXPECT_EQ(*seen[0].header("accept"), "application/json");
  EXPECT_EQ(lookup_abuseipdb(c, "k", indicator(IndicatorKind::domain, "example.com")).kind,
            LookupOutcome::Kind::not_applicable);
}

TEST_F(ProvidersIntegrationTest, UrlhausRequestAndMapping) {
  // A numeric id gives a link to the record, while the string "105821" falls back to the general
  // page. A missing url_status reads as "unknown status". "no_results" is a proper signal, any
  // other status text tried here is an error, and a query_status that is not a string counts as
  // missing.
  const MappingCase cases[] = {
      {R"({"query_status":"ok","id":105821,"url_status":"online",)"
       R"("date_added":"2026-01-01 10:00:00 UTC","last_online":"2026-01-03 10:00:00 UTC"})",
       model::EvidenceSignal{"URLhaus", "reported_malware_distribution", "URLhaus record: online",
                             "2026-01-01 10:00:00 UTC", "2026-01-03 10:00:00 UTC",
                             "https://urlhaus.abuse.ch/url/105821/"},
       ""},
      {R"({"query_status":"ok","id":"105821"})",
       model::EvidenceSignal{"URLhaus", "reported_malware_distribution",
                             "URLhaus record: unknown status", std::nullopt, std::nullopt,
                             "https://urlhaus.abuse.ch/"},
       ""},
      {R"({"query_status":"no_results"})",
       model::EvidenceSignal{"URLhaus", "no_record",
                             "URL not found in queried provider records; not evidence of safety",
                             std::nullopt, std::nullopt, "https://urlhaus.abuse.ch/"},
       ""},
      {R"({"query_status":"invalid_url"})", std::nullopt, "URLhaus response returned an error"},
      {R"({"query_status":1})", std::nullopt, "URLhaus response missing query_status"},
      {R"([])", std::nullopt, "URLhaus response missing query_status"},
  };
  ProviderClient c = client();
  for (const MappingCase& test : cases) {
    fakes_.server.route("POST", "/v1/url/", ScriptedReply(200, test.answer));
    LookupOutcome outcome =
        lookup_urlhaus(c, "auth-key", indicator(IndicatorKind::url, "https://a.example.com/x y"));
    expect_outcome(outcome, test);
  }
  auto seen = fakes_.server.requests();
  ASSERT_FALSE(seen.empty());
  // Form encoding, not path encoding: the space in the value becomes "+", while ":" and "/" become
  // %3A and %2F.
  EXPECT_EQ(seen[0].body, "url=https%3A%2F%2Fa.example.com%2Fx+y");
  std::vector<std::string> names;
  for (const auto& field : seen[0].headers) names.push_back(field.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Host", "Auth-Key", "Content-Type", "Content-Length"}));
  EXPECT_EQ(*seen[0].header("content-type"), "application/x-www-form-urlencoded");
  for (auto kind : {IndicatorKind::ipv4, IndicatorKind::domain, IndicatorKind::sha256}) {
    EXPECT_EQ(lookup_urlhaus(c, "k", indicator(kind, "x")).kind,
              LookupOutcome::Kind::not_applicable);
  }
}

TEST_F(ProvidersIntegrationTest, AnswersThatCannotBeRead) {
  // An array holding only blanks is valid JSON of any length from two bytes up, so the two
  // brackets and the padding come to exactly the cap. That size must be accepted, and one more
  // blank refused.
  const std::string exact = "[" + std::string(kMaxProviderResponseBytes - 2, ' ') + "]";
  struct Case {
    const char* name;
    ScriptedReply reply;
    const char* cause;  // empty: read successfully
  };
  // Must be refused on the declared length alone: the body is held back for thirty seconds, so
  // waiting for it would end in a timeout and a different message.
  ScriptedReply declared_large(200, "{}", {{"Content-Length", "262145"}});
  declared_large.stall_before_body = std::chrono::seconds(30);
  ScriptedReply stalled(200, "{}");
  stalled.stall_before_body = std::chrono::seconds(30);
  // With no declared length, the limit can only be enforced by counting the bytes as they arrive.
  ScriptedReply over_undeclared(200, exact + " ");
  over_undeclared.add_content_length = false;
  // Each status other than 200 here gives the same message, the redirect included. The JSON errors
  // carry a position counted from 1: in "{} x" the stray character is in column 4, while an empty
  // body is reported at column 0.
  const Case cases[] = {
      {"exactly the cap", ScriptedReply(200, exact), ""},
      {"one byte more", ScriptedReply(200, exact + " "), "Provider response too large"},
      {"one byte more, undeclared", over_undeclared, "Provider response too large"},
      {"declared too large", declared_large, "Provider response too large"},
      {"rate limited", ScriptedReply(429, "{}"), "Provider returned a non-success status"},
      {"not found", ScriptedReply(404, "{}"), "Provider returned a non-success status"},
      {"server error", ScriptedReply(500, "{}"), "Provider returned a non-success status"},
      {"redirect", ScriptedReply(302, "", {{"Location", "https://www.virustotal.com/moved"}}),
       "Provider returned a non-success status"},
      {"empty body", ScriptedReply(200, ""),
       "Provider returned malformed JSON: EOF while parsing a value at line 1 column 0"},
      {"trailing text", ScriptedReply(200, "{} x"),
       "Provider returned malformed JSON: trailing characters at line 1 column 4"},
  };
  ProviderClient c = client();
  for (const Case& test : cases) {
    fakes_.server.route("GET", "/probe", test.reply);
    base::http::Request request;
    request.url = "https://www.virustotal.com/probe";
    request.total_timeout = c.total_timeout;
    auto value = read_provider_json(c, request);
    // An empty cause marks the one case that must be read successfully.
    if (*test.cause == '\0') {
      EXPECT_OK(value) << test.name;
    } else {
      EXPECT_EQ(tallyport::testing::ErrorText(value), test.cause) << test.name;
    }
  }
  // Shows that the 302 was reported as a failure and its target never requested.
  EXPECT_EQ(fakes_.server.hits("/moved"), 0);

  fakes_.server.route("GET", "/probe", stalled);
  base::http::Request request;
  request.url = "https://www.virustotal.com/probe";
  // Shorter than the stall, so the limit has to cover waiting for the body and not only connecting
  // or receiving headers.
  request.total_timeout = std::chrono::milliseconds(1500);
  auto timed_out = read_provider_json(c, request);
  ASSERT_FALSE(timed_out.has_value());
  // The message names the host but leaves out the path.
  EXPECT_EQ(timed_out.error().message(), "The request to www.virustotal.com timed out");
}

}  // namespace
}  // namespace tallyport::enrichment
