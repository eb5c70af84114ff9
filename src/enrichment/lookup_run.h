#pragma once

// One consented reputation lookup run: screen each selected indicator, send the shareable ones
// to every configured provider serving their kind, and return the advisory report. The command
// line, the desktop and the team server all start runs through these functions.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/http.h"
#include "base/result.h"
#include "base/time.h"
#include "model/reputation_report.h"
#include "model/review.h"

namespace tallyport::enrichment {

inline constexpr const char* kVirusTotalKeyVariable = "TALLYPORT_VT_API_KEY";
inline constexpr const char* kAbuseIpdbKeyVariable = "TALLYPORT_ABUSEIPDB_API_KEY";
inline constexpr const char* kUrlhausKeyVariable = "TALLYPORT_URLHAUS_AUTH_KEY";

inline constexpr std::uint64_t kMaxLookupIndicators = 100;

// What a run takes from outside.
struct LookupSettings {
  // The value of an environment variable; none when unset. Keys are read afresh by each run.
  std::function<std::optional<std::string>(const char* name)> variable;
  // Stamps the report's check time; borrowed for the run.
  const base::Clock& clock;
  // Where the review's digest is worked out; borrowed for the run. None: on the run's thread.
  base::Executor* executor = nullptr;
  // Production leaves these empty; tests pin the providers' names to loopback servers and
  // trust their authority.
  base::http::ClientOptions client;
  std::chrono::milliseconds connect_timeout{6000};
  std::chrono::milliseconds total_timeout{12000};
  // When set and true, the run ends before its next provider request with an error.
  const std::atomic<bool>* stop = nullptr;
};

// Refuses a `max` outside 1 to kMaxLookupIndicators, for every caller of the runs below.
base::Status check_max_lookups(std::uint64_t max);

// Runs on the first `max` indicators of the review (all when it has fewer); `max` must be from
// 1 to 100.
base::Result<model::ReputationReport> enrich_first_indicators(const model::Review& review,
                                                              bool consent, std::uint64_t max,
                                                              const LookupSettings& settings);

// Runs on the indicators named by `ids`, in that order: from 1 to 100 distinct identifiers of the
// review.
base::Result<model::ReputationReport> enrich_selected_indicators(
    const model::Review& review, bool consent, const std::vector<std::string>& ids,
    const LookupSettings& settings);

base::Result<model::ReputationReport> run_reputation_lookups(
    const model::Review& review, bool consent,
    const std::vector<const model::Indicator*>& selection, const LookupSettings& settings);

// The names of the providers whose key variable holds a key, in provider order.
std::vector<std::string> configured_reputation_providers(const LookupSettings& settings);

}  // namespace tallyport::enrichment
