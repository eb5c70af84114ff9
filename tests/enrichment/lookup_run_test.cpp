/*
 * Checks a whole enrichment run, from a review, consent and keys to the finished report. The first
 * tests use no server and cover refusals, key handling and runs in which nothing can be sent. The
 * integration tests pass pinned client options so that lookups reach a loopback HTTPS server, then
 * compare the report with the requests that server recorded. Keys come from a map through a
 * callback instead of the process environment, and the clock is fixed, which makes the reports
 * repeatable.
 */
#include "enrichment/lookup_run.h"

#include <gtest/gtest.h>

#include <map>

#include "base/digest.h"
#include "enrichment/fake_providers.h"
#include "support/test_support.h"

namespace tallyport::enrichment {
namespace {

// Reports made here are checked at the start of 1970.
const base::FixedClock kEpochClock(base::Timestamp{});

using model::IndicatorKind;
using tallyport::testing::ErrorText;
using tallyport::testing::ScriptedReply;

// Expected for indicators that may be disclosed, even when no configured provider serves their
// kind and no signal was gathered.
constexpr const char* kAdvisory =
    "Reputation is advisory; missing records or zero detections do not imply safe.";
constexpr const char* kNotSent =
    "Private, reserved, or otherwise unsafe-to-disclose indicator was not sent externally.";

using testing::indicator;

// The fixed identifier lets a test compare the report's review_id with it.
model::Review review_of(std::vector<model::Indicator> indicators) {
  model::Review review;
  review.id = "7c3f4a4e-1d2b-4c5d-8e9f-0a1b2c3d4e5f";
  review.indicators = std::move(indicators);
  return review;
}

LookupSettings settings_with(const std::map<std::string, std::string>& variables,
                             base::http::ClientOptions client = {}) {
  LookupSettings settings{.clock = kEpochClock};
  // The map is captured by copy because callers pass temporaries, which are gone by the time the
  // settings are used. A name not in the map gives nullopt, while a blank value is passed on as it
  // is, so the code under test has to judge it.
  settings.variable = [variables](const char* name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
  settings.client = std::move(client);
  // Long enough for a loaded machine's handshakes, short enough for the stalled answer.
  settings.total_timeout = std::chrono::seconds(3);
  return settings;
}

const std::map<std::string, std::string> kAllKeys = {{"TALLYPORT_VT_API_KEY", "vt-key"},
                                                     {"TALLYPORT_ABUSEIPDB_API_KEY", "ab-key"},
                                                     {"TALLYPORT_URLHAUS_AUTH_KEY", "uh-key"}};

TEST(LookupRunTest, RefusalsComeBeforeAnyRequest) {
  model::Review review = review_of({indicator(IndicatorKind::ipv4, "11.22.33.44"),
                                    indicator(IndicatorKind::domain, "example.com")});
  const std::string a = review.indicators[0].id;
  const std::string b = review.indicators[1].id;
  const LookupSettings keys = settings_with(kAllKeys);
  // Three keys that are present yet count as unset: blanks only, empty, and bytes that are not
  // valid UTF-8. They must give the same error as having no variables at all.
  const LookupSettings no_keys = settings_with({{"TALLYPORT_VT_API_KEY", "  \t"},
                                                {"TALLYPORT_ABUSEIPDB_API_KEY", ""},
                                                {"TALLYPORT_URLHAUS_AUTH_KEY", "\xff\xfe"}});
  const std::string consent_message =
      "Explicit --consent-external is required before sharing indicators with reputation "
      "providers";

  // Several calls break two rules at once to fix the order of the checks. Here consent is missing
  // too, yet the limit is reported, so the range comes first.
  EXPECT_EQ(ErrorText(enrich_first_indicators(review, false, 0, keys)),
            "Maximum lookups must be from 1 to 100.");
  EXPECT_EQ(ErrorText(enrich_first_indicators(review, true, 101, keys)),
            "Maximum lookups must be from 1 to 100.");
  EXPECT_EQ(ErrorText(enrich_first_indicators(review, false, 1, keys)), consent_message);
  // An empty review without consent reports the consent, so that check precedes the one for
  // indicators.
  EXPECT_EQ(ErrorText(enrich_first_indicators(review_of({}), false, 25, keys)), consent_message);
  EXPECT_EQ(ErrorText(enrich_first_indicators(review_of({}), true, 25, keys)),
            "The review has no indicators to enrich");
  EXPECT_EQ(ErrorText(enrich_first_indicators(review, true, 25, no_keys)),
            "Set TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY");
  EXPECT_EQ(ErrorText(enrich_first_indicators(review, true, 25, settings_with({}))),
            "Set TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY");

  EXPECT_EQ(ErrorText(enrich_selected_indicators(review, false, {}, keys)),
            "The number of selected indicators must be from 1 to 100.");
  // These 101 identifiers are all the same, so the count must be checked before duplicates.
  EXPECT_EQ(
      ErrorText(enrich_selected_indicators(review, false, std::vector<std::string>(101, a), keys)),
      "The number of selected indicators must be from 1 to 100.");
  EXPECT_EQ(ErrorText(enrich_selected_indicators(review, false, {a, b, a}, keys)),
            "Indicator selection contains duplicates");
  // Consent is withheld in this call as well, so an unknown identifier is reported ahead of it.
  // Only a well-formed selection gets as far as the consent error below.
  EXPECT_EQ(ErrorText(enrich_selected_indicators(review, false, {b, std::string(64, '0')}, keys)),
            "Indicator does not exist in this review");
  EXPECT_EQ(ErrorText(enrich_selected_indicators(review, false, {b, a}, keys)), consent_message);

  // A key that would end its header line is refused, and never echoed.
  for (const char* forged : {"key\r\nX-Injected: 1", "key\n", "key\tmore", "key\x7f"}) {
    // The URLhaus key is usable, so the run is not refused for want of keys: one bad key stops it
    // instead of being skipped. The case "key\n" shows that a trailing line break is not trimmed
    // away either.
    auto refused = enrich_first_indicators(
        review, true, 25,
        settings_with({{"TALLYPORT_URLHAUS_AUTH_KEY", "fine"}, {"TALLYPORT_VT_API_KEY", forged}}));
    EXPECT_EQ(ErrorText(refused),
              "TALLYPORT_VT_API_KEY holds a control character; set it to the key alone");
  }
}

TEST(LookupRunTest, ConfiguredProvidersFollowTheKeyRule) {
  // The order is fixed by the code and not by the variables, which the map would sort as
  // AbuseIPDB, URLhaus, VirusTotal.
  EXPECT_EQ(configured_reputation_providers(settings_with(kAllKeys)),
            (std::vector<std::string>{"VirusTotal", "AbuseIPDB", "URLhaus"}));
  // A blank key leaves its provider out, while "k " counts as a key despite its trailing space.
  EXPECT_EQ(configured_reputation_providers(settings_with(
                {{"TALLYPORT_VT_API_KEY", " "}, {"TALLYPORT_URLHAUS_AUTH_KEY", "k "}})),
            (std::vector<std::string>{"URLhaus"}));
  EXPECT_TRUE(configured_reputation_providers(settings_with({})).empty());
}

TEST(LookupRunTest, NoServingProviderMeansNoSignals) {
  // Only URLhaus is configured and nothing selected is a URL: no request can be made.
  model::Review review = review_of({indicator(IndicatorKind::ipv4, "11.22.33.44"),
                                    indicator(IndicatorKind::domain, "example.com"),
                                    indicator(IndicatorKind::ipv4, "10.0.0.1")});
  const LookupSettings settings = settings_with({{"TALLYPORT_URLHAUS_AUTH_KEY", "uh"}});
  auto report = enrich_first_indicators(review, true, 25, settings);
  ASSERT_OK(report);
  // Zero lookups is still a successful run, and every indicator keeps its entry in the report.
  EXPECT_EQ(report->lookups, 0u);
  ASSERT_EQ(report->indicators.size(), 3u);
  for (const auto& entry : report->indicators) EXPECT_TRUE(entry.signals.empty());
  EXPECT_EQ(report->indicators[0].caution, kAdvisory);
  EXPECT_EQ(report->indicators[1].caution, kAdvisory);
  EXPECT_EQ(report->indicators[2].caution, kNotSent);
  EXPECT_EQ(report->checked_at, "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(report->review_id, review.id);
  std::string compact;
  model::review_write_compact(review, compact);
  // The hash is taken over the compact serialization, so a change to that writer's output also
  // changes the fingerprint of an unchanged review.
  EXPECT_EQ(report->review_sha256, base::sha256_hex(compact));

  // Any change to the review leaves an older report stale.
  review.indicators[0].decision.reason = "changed";
  std::string changed;
  model::review_write_compact(review, changed);
  // Only a decision's reason was edited, so the hash covers more than the indicators' values.
  EXPECT_NE(report->review_sha256, base::sha256_hex(changed));
}

TEST(LookupRunIntegrationTest, FailuresBecomeUnavailableAndTheRunGoesOn) {
  testing::FakeProviders fakes;
  // Without analysis counts the answer is read as zeros, which yields "no_positive_reports" and
  // not a failure.
  fakes.server.route("GET", "/api/v3/ip_addresses/11.22.33.44",
                     ScriptedReply(200, R"({"data":{"attributes":{}}})"));
  // Both addresses are asked for on the same path and differ only in the query, so the handler has
  // to look at the full target.
  fakes.server.route("GET", "/api/v2/check", [](const tallyport::testing::ReceivedRequest& r) {
    // Rate limited for the first address, answered for the second.
    if (r.target.find("11.22.33.44") != std::string::npos) return ScriptedReply(429, "{}");
    return ScriptedReply(200, R"({"data":{"abuseConfidenceScore":5,"totalReports":1}})");
  });
  // The redirect leads back to a pinned name, so if it were followed the request would show up as
  // a hit on /next.
  fakes.server.route("GET", "/api/v3/ip_addresses/2a02%3A1%3A%3A1",
                     ScriptedReply(302, "", {{"Location", "https://www.virustotal.com/next"}}));
  fakes.server.route("GET", "/api/v3/domains/example.com", ScriptedReply(200, "{not json"));
  ScriptedReply stalled(200, "{}");
  // Far beyond the three-second limit from settings_with, so this lookup ends by timeout.
  stalled.stall_before_body = std::chrono::seconds(30);
  fakes.server.route("GET", "/api/v3/files/da39a3ee5e6b4b0d3255bfef95601890afd80709", stalled);
  fakes.server.route("POST", "/v1/url/", ScriptedReply(500, "{}"));

  model::Review review = review_of({
      indicator(IndicatorKind::ipv4, "11.22.33.44"),
      indicator(IndicatorKind::ipv4, "192.168.1.1"),
      indicator(IndicatorKind::ipv6, "2a02:1::1"),
      indicator(IndicatorKind::domain, "example.com"),
      indicator(IndicatorKind::sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"),
      indicator(IndicatorKind::url, "https://cdn.example.net/x.bin"),
      indicator(IndicatorKind::email, "ops@example.net"),
      indicator(IndicatorKind::sha512, std::string(128, 'a')),
  });
  auto report =
      enrich_first_indicators(review, true, 25, settings_with(kAllKeys, fakes.client_options()));
  ASSERT_OK(report);

  auto signal = [](const char* provider, const char* status, const char* description,
                   std::string link) {
    return model::EvidenceSignal{provider,     status,       description,
                                 std::nullopt, std::nullopt, std::move(link)};
  };
  // A 429, a redirect, bad JSON, a timeout and a 500 all become this one signal. It has no link
  // and does not tell the causes apart.
  auto unavailable = [&](const char* provider) {
    return signal(provider, "unavailable", "Lookup failed or was rate limited; no verdict inferred",
                  "");
  };
  // Row i belongs to indicator i of the review. Where two providers serve a kind, VirusTotal comes
  // before AbuseIPDB. An empty row is either the withheld private address or a kind that no
  // provider serves, here email and sha512.
  const std::vector<std::vector<model::EvidenceSignal>> expected = {
      {signal("VirusTotal", "no_positive_reports",
              "Malicious 0, suspicious 0, harmless 0, undetected 0 engines. No-positive is not "
              "proof of safety.",
              "https://www.virustotal.com/gui/ip-address/11.22.33.44"),
       unavailable("AbuseIPDB")},
      {},
      {unavailable("VirusTotal"),
       signal("AbuseIPDB", "reported_abuse",
              "Abuse confidence 5/100, 1 reports within the queried 90-day window. Scores are "
              "provider assessments, not Tallyport verdicts.",
              "https://www.abuseipdb.com/check/2a02:1::1")},
      {unavailable("VirusTotal")},
      {unavailable("VirusTotal")},
      {unavailable("URLhaus")},
      {},
      {},
  };
  ASSERT_EQ(report->indicators.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& entry = report->indicators[i];
    EXPECT_EQ(entry.indicator_id, review.indicators[i].id);
    EXPECT_EQ(entry.kind, review.indicators[i].kind);
    EXPECT_EQ(entry.value, review.indicators[i].value);
    EXPECT_EQ(entry.signals, expected[i]) << review.indicators[i].value;
    EXPECT_EQ(entry.caution, i == 1 ? kNotSent : kAdvisory) << review.indicators[i].value;
  }
  // Failed lookups count too: two for each public address, one each for the domain, the sha1 and
  // the URL, so 2 + 2 + 1 + 1 + 1 = 7.
  EXPECT_EQ(report->lookups, 7u);
  // Equal to the lookups, so no failure was retried and no redirect was followed.
  EXPECT_EQ(fakes.hits(), 7);
  EXPECT_EQ(fakes.server.hits("/next"), 0);
  for (const auto& request : fakes.server.requests()) {
    EXPECT_EQ(request.target.find("192.168.1.1"), std::string::npos);
  }
}

TEST(LookupRunIntegrationTest, SelectedIdentifiersKeepTheirOrder) {
  testing::FakeProviders fakes;
  fakes.server.route("GET", "/api/v3/domains/a.example.com", ScriptedReply(200, "{}"));
  fakes.server.route("GET", "/api/v3/domains/b.example.com", ScriptedReply(200, "{}"));
  model::Review review = review_of({indicator(IndicatorKind::domain, "a.example.com"),
                                    indicator(IndicatorKind::domain, "b.example.com")});
  // The identifiers are given in the reverse of the review's order, so a report that followed the
  // review would fail.
  auto report = enrich_selected_indicators(
      review, true, {review.indicators[1].id, review.indicators[0].id},
      settings_with({{"TALLYPORT_VT_API_KEY", "vt"}}, fakes.client_options()));
  ASSERT_OK(report);
  ASSERT_EQ(report->indicators.size(), 2u);
  EXPECT_EQ(report->indicators[0].value, "b.example.com");
  EXPECT_EQ(report->indicators[1].value, "a.example.com");
  auto seen = fakes.server.requests();
  ASSERT_EQ(seen.size(), 2u);
  // The requests go out in the selected order as well, not just the report's entries.
  EXPECT_EQ(seen[0].path, "/api/v3/domains/b.example.com");
}

}  // namespace
}  // namespace tallyport::enrichment
