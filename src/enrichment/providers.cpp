/*
 * Queries VirusTotal, AbuseIPDB and URLhaus about one indicator and turns each JSON answer into an
 * evidence signal. A `lookup_` function first settles whether the provider serves the indicator's
 * kind, then sends its request, with the key in a header, through `read_provider_json` and passes
 * the parsed answer to its `_outcome` function. The `_outcome` functions work on parsed JSON
 * alone, so they can be called without a network. Transport, status, size and parse errors all
 * come back as a failed outcome.
 */
#include "enrichment/providers.h"

#include <fmt/format.h>

#include <limits>
#include <optional>

#include "base/json/reader.h"
#include "base/url.h"

namespace tallyport::enrichment {
namespace {

using base::json::Value;
using model::IndicatorKind;

// A member of an object; null when `parent` is not an object or lacks it.
const Value* member(const Value* parent, std::string_view key) {
  // Accepting null lets calls be nested: if "data" is missing, looking up "attributes" in it gives
  // null again instead of a crash. The result points into `parent`, which must outlive it.
  if (parent == nullptr || !parent->is_object()) return nullptr;
  return parent->find(key);
}

// Gives none for a missing member as for one of another type, such as the string "5"; the caller
// decides whether that means zero or a failed lookup.
std::optional<std::uint64_t> non_negative_integer(const Value* value) {
  if (value == nullptr || !value->is_u64()) return std::nullopt;
  return value->as_u64();
}

std::optional<std::string> text_of(const Value* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

// A whole number in signed 64-bit range, as decimal text.
std::optional<std::string> signed_integer_text(const Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_i64()) return std::to_string(value->as_i64());
  // A number held as unsigned passes up to 9223372036854775807; one more gives none rather than a
  // wrapped negative.
  if (value->is_u64() &&
      value->as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::to_string(value->as_u64());
  }
  return std::nullopt;
}

// Sets what the three providers share. Headers are added by each lookup, and the method is changed
// only by URLhaus.
base::http::Request provider_request(const ProviderClient& client, std::string url) {
  base::http::Request request;
  request.url = std::move(url);
  request.connect_timeout = client.connect_timeout;
  request.total_timeout = client.total_timeout;
  return request;
}

// VirusTotal names the same kind differently in its API path and on its web pages, as in "files"
// and "file", so both are kept together.
struct VirusTotalTarget {
  std::string_view collection;
  std::string_view link_segment;
};

std::optional<VirusTotalTarget> virustotal_target(IndicatorKind kind) {
  switch (kind) {
    case IndicatorKind::ipv4:
    case IndicatorKind::ipv6:
      return VirusTotalTarget{"ip_addresses", "ip-address"};
    case IndicatorKind::domain:
      return VirusTotalTarget{"domains", "domain"};
    case IndicatorKind::md5:
    case IndicatorKind::sha1:
    case IndicatorKind::sha256:
      return VirusTotalTarget{"files", "file"};
    // These kinds are not looked up at VirusTotal. They are listed instead of covered by a
    // default, so a compiler that warns about unhandled enumerators will point here when a kind is
    // added.
    case IndicatorKind::url:
    case IndicatorKind::email:
    case IndicatorKind::sha512:
      break;
  }
  return std::nullopt;
}

}  // namespace

// Applies the size limit at two points: `check_head` refuses a response by its declared length,
// and `max_body_bytes` covers a body whose length was not declared.
base::Result<Value> read_provider_json(ProviderClient& client, base::http::Request request) {
  request.max_body_bytes = kMaxProviderResponseBytes;
  request.check_head = [](const base::http::ResponseHead& head) -> base::Status {
    // Redirects and rate limiting fail here too: 204 passes, while 302 and 429 do not.
    if (head.status < 200 || head.status > 299) {
      return base::Error("Provider returned a non-success status");
    }
    if (head.content_length && *head.content_length > kMaxProviderResponseBytes) {
      return base::Error("Provider response too large", base::ErrorKind::too_large);
    }
    return base::Ok{};
  };
  auto response = client.http.send(request);
  if (!response) {
    // Gives a body that outgrew the limit the same error as one refused by its declared length;
    // other failures keep the client's own error.
    if (response.error().kind == base::http::FailureKind::too_large) {
      return base::Error("Provider response too large", base::ErrorKind::too_large);
    }
    return std::move(response).error().error;
  }
  return provider_json(response->body);
}

base::Result<Value> provider_json(std::string_view body) {
  auto value = base::json::parse_json_value(body);
  if (!value) {
    return base::Error("Provider returned malformed JSON").caused_by(value.error().to_string());
  }
  return std::move(value).value();
}

LookupOutcome lookup_virustotal(ProviderClient& client, const std::string& key,
                                const model::Indicator& indicator) {
  auto target = virustotal_target(indicator.kind);
  // Returns before a request is built, so an indicator of an unserved kind is not sent.
  if (!target) return LookupOutcome::not_applicable();
  const std::string encoded = base::form_urlencode(indicator.value);
  base::http::Request request = provider_request(
      client, fmt::format("{}/api/v3/{}/{}", kVirusTotalBase, target->collection, encoded));
  request.headers = {{"x-apikey", key}};
  auto answer = read_provider_json(client, std::move(request));
  if (!answer) return LookupOutcome::failed(std::move(answer).error());
  return virustotal_outcome(*answer, indicator);
}

LookupOutcome virustotal_outcome(const Value& answer, const model::Indicator& indicator) {
  // Needed again because this function can be called without `lookup_virustotal`, and the link
  // below uses the target's other name.
  auto target = virustotal_target(indicator.kind);
  if (!target) return LookupOutcome::not_applicable();
  const std::string encoded = base::form_urlencode(indicator.value);
  const Value* attributes = member(member(&answer, "data"), "attributes");
  const Value* stats = member(attributes, "last_analysis_stats");
  // A count that is absent or not a non-negative integer reads as 0, so one missing member does
  // not lose the others.
  auto count = [stats](std::string_view name) {
    return non_negative_integer(member(stats, name)).value_or(0);
  };
  const std::uint64_t malicious = count("malicious");
  const std::uint64_t suspicious = count("suspicious");
  model::EvidenceSignal signal;
  signal.provider = kVirusTotal;
  // Either count is enough: malicious 0 with suspicious 1 gives "reported_suspicious". Harmless
  // and undetected counts appear only in the description.
  signal.status = malicious + suspicious == 0 ? "no_positive_reports" : "reported_suspicious";
  signal.description = fmt::format(
      "Malicious {}, suspicious {}, harmless {}, undetected {} engines. No-positive is not proof "
      "of safety.",
      malicious, suspicious, count("harmless"), count("undetected"));
  // These members are numbers and are stored as their decimal digits, whereas the other two
  // providers' dates are copied as the text they send.
  signal.first_seen = signed_integer_text(member(attributes, "first_submission_date"));
  signal.last_seen = signed_integer_text(member(attributes, "last_analysis_date"));
  signal.source_url = fmt::format("{}/gui/{}/{}", kVirusTotalBase, target->link_segment, encoded);
  return LookupOutcome::of(std::move(signal));
}

LookupOutcome lookup_abuseipdb(ProviderClient& client, const std::string& key,
                               const model::Indicator& indicator) {
  if (indicator.kind != IndicatorKind::ipv4 && indicator.kind != IndicatorKind::ipv6) {
    return LookupOutcome::not_applicable();
  }
  // The 90 days asked for here are repeated in the description written by `abuseipdb_outcome`;
  // change both together.
  base::http::Request request = provider_request(
      client, fmt::format("{}/api/v2/check?ipAddress={}&maxAgeInDays=90", kAbuseIpdbApiBase,
                          base::form_urlencode(indicator.value)));
  request.headers = {{"Key", key}, {"Accept", "application/json"}};
  auto answer = read_provider_json(client, std::move(request));
  if (!answer) return LookupOutcome::failed(std::move(answer).error());
  return abuseipdb_outcome(*answer, indicator);
}

LookupOutcome abuseipdb_outcome(const Value& answer, const model::Indicator& indicator) {
  if (indicator.kind != IndicatorKind::ipv4 && indicator.kind != IndicatorKind::ipv6) {
    return LookupOutcome::not_applicable();
  }
  const Value* data = member(&answer, "data");
  auto score = non_negative_integer(member(data, "abuseConfidenceScore"));
  // Unlike a missing VirusTotal count, a missing score fails the lookup, so "no_positive_reports"
  // below rests on a score that was really given as 0. A missing report total is merely shown as
  // 0.
  if (!score) return LookupOutcome::failed(base::Error("AbuseIPDB response missing score"));
  model::EvidenceSignal signal;
  signal.provider = kAbuseIpdb;
  signal.status = *score == 0 ? "no_positive_reports" : "reported_abuse";
  signal.description = fmt::format(
      "Abuse confidence {}/100, {} reports within the queried 90-day window. Scores are provider "
      "assessments, not Tallyport verdicts.",
      *score, non_negative_integer(member(data, "totalReports")).value_or(0));
  signal.last_seen = text_of(member(data, "lastReportedAt"));
  signal.source_url = fmt::format("{}/check/{}", kAbuseIpdbWebBase, indicator.value);
  return LookupOutcome::of(std::move(signal));
}

LookupOutcome lookup_urlhaus(ProviderClient& client, const std::string& key,
                             const model::Indicator& indicator) {
  if (indicator.kind != IndicatorKind::url) return LookupOutcome::not_applicable();
  base::http::Request request =
      provider_request(client, fmt::format("{}/v1/url/", kUrlhausApiBase));
  request.method = "POST";
  request.headers = {{"Auth-Key", key}, {"Content-Type", "application/x-www-form-urlencoded"}};
  // The value is encoded because a URL may itself hold '&' or '=', which would otherwise split it
  // into further form fields.
  request.body = "url=" + base::form_urlencode(indicator.value);
  auto answer = read_provider_json(client, std::move(request));
  if (!answer) return LookupOutcome::failed(std::move(answer).error());
  return urlhaus_outcome(*answer);
}

LookupOutcome urlhaus_outcome(const Value& answer) {
  auto query_status = text_of(member(&answer, "query_status"));
  if (!query_status) {
    return LookupOutcome::failed(base::Error("URLhaus response missing query_status"));
  }
  model::EvidenceSignal signal;
  signal.provider = kUrlhaus;
  // Only "ok" and "no_results" yield a signal. Any other status is a failure, so an error reported
  // inside a successful HTTP response is not taken for a missing record.
  if (*query_status == "ok") {
    signal.status = "reported_malware_distribution";
    signal.description =
        "URLhaus record: " + text_of(member(&answer, "url_status")).value_or("unknown status");
  } else if (*query_status == "no_results") {
    signal.status = "no_record";
    signal.description = "URL not found in queried provider records; not evidence of safety";
  } else {
    return LookupOutcome::failed(base::Error("URLhaus response returned an error"));
  }
  // Read for both accepted statuses; members the answer lacks leave these fields unset.
  signal.first_seen = text_of(member(&answer, "date_added"));
  signal.last_seen = text_of(member(&answer, "last_online"));
  auto id = non_negative_integer(member(&answer, "id"));
  // With an id of 123 the link ends in "/url/123/"; without a usable id it falls back to the root
  // of the web site.
  signal.source_url =
      id ? fmt::format("{}/url/{}/", kUrlhausWebBase, *id) : fmt::format("{}/", kUrlhausWebBase);
  return LookupOutcome::of(std::move(signal));
}

}  // namespace tallyport::enrichment
