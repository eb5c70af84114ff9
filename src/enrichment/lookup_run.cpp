/*
 * Selects indicators of a review, screens them and asks each configured provider about them in
 * turn, gathering the answers in one report. The two `enrich_` functions differ in how they
 * select, and both hand pointers into the review to `run_reputation_lookups`, so the review must
 * stay unchanged during the run. Consent, selection and keys are checked there before an HTTP
 * client exists. A failed provider request becomes a signal in the report and the run goes on,
 * whereas a stop or a broken precondition returns an error and no report.
 */
#include "enrichment/lookup_run.h"

#include <array>
#include <set>

#include "base/range_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "enrichment/providers.h"
#include "enrichment/screening.h"

namespace tallyport::enrichment {
namespace {

using ProviderRequest = LookupOutcome (*)(ProviderClient&, const std::string&,
                                          const model::Indicator&);

// Ties a provider's display name and key variable to the function that queries it.
struct Provider {
  std::string_view name;
  const char* key_variable;
  ProviderRequest request;
};

// The order here is the order of the configured names and of the signals of each indicator.
// `run_reputation_lookups` keeps its keys under the same indexes.
constexpr std::array<Provider, 3> kProviders = {{
    {kVirusTotal, kVirusTotalKeyVariable, &lookup_virustotal},
    {kAbuseIpdb, kAbuseIpdbKeyVariable, &lookup_abuseipdb},
    {kUrlhaus, kUrlhausKeyVariable, &lookup_urlhaus},
}};

// A key is the variable's value exactly as set, when it is UTF-8 and not blank.
std::optional<std::string> provider_key(const LookupSettings& settings, const Provider& provider) {
  // Calling an empty `std::function` throws, so a missing reader counts as no key.
  if (!settings.variable) return std::nullopt;
  std::optional<std::string> value = settings.variable(provider.key_variable);
  if (!value || !base::is_valid_utf8(*value) || base::trim(*value).empty()) return std::nullopt;
  // Returned untrimmed: a key with a line feed at its end is not blank and passes here, then is
  // refused by `holds_control_character` before a run sends anything.
  return value;
}

// A control character would end the key's header line and start another.
bool holds_control_character(std::string_view key) {
  for (char c : key) {
    // Where `char` is signed, a UTF-8 byte such as 0xC3 would be -61 and pass for a control
    // character; as unsigned it is 195 and is accepted.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// Adds at most one signal and counts one lookup with it, for failures as well as answers; an
// indicator kind the provider does not serve changes neither.
void run_provider_lookup(std::uint64_t& lookups, std::vector<model::EvidenceSignal>& signals,
                         std::string_view provider_name, ProviderClient& client,
                         const std::string& key, const model::Indicator& indicator,
                         ProviderRequest request) {
  LookupOutcome outcome = request(client, key, indicator);
  switch (outcome.kind) {
    case LookupOutcome::Kind::not_applicable:
      return;
    case LookupOutcome::Kind::failed: {
      // The cause is dropped on purpose: it is neither shown nor stored.
      ++lookups;
      model::EvidenceSignal unavailable;
      // A failed outcome brings no signal of its own, so the name comes from the provider table.
      unavailable.provider = provider_name;
      unavailable.status = "unavailable";
      unavailable.description = "Lookup failed or was rate limited; no verdict inferred";
      signals.push_back(std::move(unavailable));
      return;
    }
    case LookupOutcome::Kind::signal:
      ++lookups;
      signals.push_back(std::move(outcome.signal));
      return;
  }
}

}  // namespace

// Applies the same key test as a run but not the control-character check, so a provider named here
// can still have its key refused when a run starts.
std::vector<std::string> configured_reputation_providers(const LookupSettings& settings) {
  std::vector<std::string> names;
  for (const Provider& provider : kProviders) {
    if (provider_key(settings, provider)) names.emplace_back(provider.name);
  }
  return names;
}

base::Result<model::ReputationReport> run_reputation_lookups(
    const model::Review& review, bool consent,
    const std::vector<const model::Indicator*>& selection, const LookupSettings& settings) {
  // Comes first, so without consent no key is read and no client is created.
  if (!consent) {
    return base::Error(
        "Explicit --consent-external is required before sharing indicators with reputation "
        "providers");
  }
  if (selection.empty()) return base::Error("The review has no indicators to enrich");

  // Keys are read once, so a variable that changes during the run has no effect on it.
  std::array<std::optional<std::string>, kProviders.size()> keys;
  bool any_key = false;
  for (std::size_t i = 0; i < kProviders.size(); ++i) {
    keys[i] = provider_key(settings, kProviders[i]);
    any_key = any_key || keys[i].has_value();
  }
  if (!any_key) {
    // The variable names are written out here, apart from `kProviders`; a change to the table
    // needs the same change in this text.
    return base::Error(
        "Set TALLYPORT_VT_API_KEY, TALLYPORT_ABUSEIPDB_API_KEY, or TALLYPORT_URLHAUS_AUTH_KEY");
  }
  // One bad key refuses the whole run, even when other providers have good ones. The message names
  // the variable and leaves out its value.
  for (std::size_t i = 0; i < kProviders.size(); ++i) {
    if (keys[i] && holds_control_character(*keys[i])) {
      return base::Error(std::string(kProviders[i].key_variable) +
                         " holds a control character; set it to the key alone");
    }
  }

  auto http = base::http::Client::create(settings.client);
  if (!http) return std::move(http).error().context("Could not initialize reputation HTTP client");
  ProviderClient client{std::move(http).value(), settings.connect_timeout, settings.total_timeout};

  model::ReputationReport report;
  report.indicators.reserve(selection.size());
  for (const model::Indicator* indicator : selection) {
    model::IndicatorReputation entry;
    entry.indicator_id = indicator->id;
    entry.kind = indicator->kind;
    entry.value = indicator->value;
    // A screened-out indicator is sent to no provider but still gets an entry, without signals and
    // with its own caution, so the report has one entry for each selected indicator, in order.
    const bool shareable = is_shareable_indicator(*indicator);
    if (shareable) {
      for (std::size_t i = 0; i < kProviders.size(); ++i) {
        if (!keys[i]) continue;
        // Tested between requests only: a request already under way finishes or times out first.
        // The entries gathered so far are discarded with the report.
        if (settings.stop != nullptr && settings.stop->load()) {
          return base::Error("The reputation lookups were stopped", base::ErrorKind::busy);
        }
        run_provider_lookup(report.lookups, entry.signals, kProviders[i].name, client, *keys[i],
                            *indicator, kProviders[i].request);
      }
    }
    entry.caution = shareable ? model::kReputationCaution : model::kReputationScreenedOutCaution;
    report.indicators.push_back(std::move(entry));
  }
  // Filled in after the last lookup, so a stopped run skips the digest, and `checked_at` tells
  // when the lookups ended rather than when they began.
  report.review_id = review.id;
  report.review_sha256 = model::review_write_io(review, settings.executor);
  report.checked_at = base::now_rfc3339(settings.clock);
  return report;
}

base::Status check_max_lookups(std::uint64_t max) {
  if (max < 1 || max > kMaxLookupIndicators) {
    return base::Error(base::out_of_range_text("Maximum lookups", 1, kMaxLookupIndicators));
  }
  return base::Ok{};
}

base::Result<model::ReputationReport> enrich_first_indicators(const model::Review& review,
                                                              bool consent, std::uint64_t max,
                                                              const LookupSettings& settings) {
  TP_TRY_STATUS(check_max_lookups(max));
  std::vector<const model::Indicator*> selection;
  for (const model::Indicator& indicator : review.indicators) {
    // Tested before adding: with a `max` of 3 and five indicators, the fourth round stops with
    // three selected. A review without indicators gives an empty selection, which the run refuses.
    if (selection.size() == max) break;
    selection.push_back(&indicator);
  }
  return run_reputation_lookups(review, consent, selection, settings);
}

base::Result<model::ReputationReport> enrich_selected_indicators(
    const model::Review& review, bool consent, const std::vector<std::string>& ids,
    const LookupSettings& settings) {
  if (ids.empty() || ids.size() > kMaxLookupIndicators) {
    return base::Error(
        base::out_of_range_text("The number of selected indicators", 1, kMaxLookupIndicators));
  }
  // A set keeps one of each identifier, so "a", "b", "a" gives 2 against 3 and is refused.
  if (std::set<std::string>(ids.begin(), ids.end()).size() != ids.size()) {
    return base::Error("Indicator selection contains duplicates");
  }
  std::vector<const model::Indicator*> selection;
  selection.reserve(ids.size());
  for (const std::string& id : ids) {
    const model::Indicator* found = nullptr;
    // A plain scan for each identifier, bounded by the limit of 100 identifiers; it keeps the
    // order of `ids` rather than that of the review.
    for (const model::Indicator& indicator : review.indicators) {
      if (indicator.id == id) {
        found = &indicator;
        break;
      }
    }
    if (found == nullptr)
      return base::Error("Indicator does not exist in this review", base::ErrorKind::not_found);
    selection.push_back(found);
  }
  return run_reputation_lookups(review, consent, selection, settings);
}

}  // namespace tallyport::enrichment
