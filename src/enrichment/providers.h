#pragma once

// The three outside reputation providers: one request each, read within fixed limits and
// mapped to the report's vocabulary.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/json/value.h"
#include "base/result.h"
#include "model/reputation_report.h"
#include "model/review.h"

namespace tallyport::enrichment {

inline constexpr std::string_view kVirusTotal = "VirusTotal";
inline constexpr std::string_view kAbuseIpdb = "AbuseIPDB";
inline constexpr std::string_view kUrlhaus = "URLhaus";

// Provider addresses. Fixed: tests reach fakes by pinning these names to loopback.
inline constexpr std::string_view kVirusTotalBase = "https://www.virustotal.com";
inline constexpr std::string_view kAbuseIpdbApiBase = "https://api.abuseipdb.com";
inline constexpr std::string_view kAbuseIpdbWebBase = "https://www.abuseipdb.com";
inline constexpr std::string_view kUrlhausApiBase = "https://urlhaus-api.abuse.ch";
inline constexpr std::string_view kUrlhausWebBase = "https://urlhaus.abuse.ch";

// Answers above this are refused, declared or read.
inline constexpr std::uint64_t kMaxProviderResponseBytes = 262144;

// The run's one client with its time limits.
struct ProviderClient {
  base::http::Client http;
  std::chrono::milliseconds connect_timeout{6000};
  std::chrono::milliseconds total_timeout{12000};
};

// What one provider request gave: nothing (the provider does not serve the kind and nothing
// was sent), a failure whose cause the run drops, or a signal.
struct LookupOutcome {
  enum class Kind { not_applicable, failed, signal };
  Kind kind = Kind::not_applicable;
  base::Error cause;
  model::EvidenceSignal signal;

  static LookupOutcome not_applicable() { return {}; }
  static LookupOutcome failed(base::Error error) {
    return LookupOutcome{Kind::failed, std::move(error), {}};
  }
  static LookupOutcome of(model::EvidenceSignal evidence) {
    return LookupOutcome{Kind::signal, {}, std::move(evidence)};
  }
};

// Sends `request` and reads the answer as one JSON value: a 2xx status, at most
// kMaxProviderResponseBytes (a larger declared length is refused before reading), well-formed
// JSON.
base::Result<base::json::Value> read_provider_json(ProviderClient& client,
                                                   base::http::Request request);

// The answer's text as one JSON value; otherwise "Provider returned malformed JSON".
base::Result<base::json::Value> provider_json(std::string_view body);

// What each provider's answer says about `indicator`, apart from the request that got it.
LookupOutcome virustotal_outcome(const base::json::Value& answer,
                                 const model::Indicator& indicator);
LookupOutcome abuseipdb_outcome(const base::json::Value& answer, const model::Indicator& indicator);
LookupOutcome urlhaus_outcome(const base::json::Value& answer);

LookupOutcome lookup_virustotal(ProviderClient& client, const std::string& key,
                                const model::Indicator& indicator);
LookupOutcome lookup_abuseipdb(ProviderClient& client, const std::string& key,
                               const model::Indicator& indicator);
LookupOutcome lookup_urlhaus(ProviderClient& client, const std::string& key,
                             const model::Indicator& indicator);

}  // namespace tallyport::enrichment
