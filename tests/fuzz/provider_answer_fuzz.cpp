// The reputation providers' answers: whatever a provider sends, its reading gives a failure or
// a signal of that provider with one of its statuses and a link to its own site, and the
// report that holds the signal reads back equal.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "enrichment/providers.h"
#include "fuzz_check.h"
#include "model/reputation_report.h"

namespace enrichment = tallyport::enrichment;
namespace model = tallyport::model;

namespace {

// Sets the id, kind and value only, and the other fields keep their defaults. The id is the same
// for every indicator made here.
model::Indicator indicator(model::IndicatorKind kind, std::string value) {
  model::Indicator out;
  out.id = "fuzz-indicator";
  out.kind = kind;
  out.value = std::move(value);
  return out;
}

// Takes one provider's outcome through its checks in order. A failure needs only a message and
// ends here; any other kind but a signal aborts before the signal's fields are read. The indicator
// `about` plays no part in judging the signal and only fills the report's entry.
void check(const enrichment::LookupOutcome& outcome, std::string_view provider,
           std::string_view web_base, std::initializer_list<std::string_view> statuses,
           const model::Indicator& about) {
  if (outcome.kind == enrichment::LookupOutcome::Kind::failed) {
    TP_FUZZ_CHECK(!outcome.cause.message().empty(), "a failure says why");
    return;
  }
  TP_FUZZ_CHECK(outcome.kind == enrichment::LookupOutcome::Kind::signal,
                "an indicator the provider serves gets a failure or a signal");
  const model::EvidenceSignal& signal = outcome.signal;
  TP_FUZZ_CHECK(signal.provider == provider, "the signal names its provider");
  bool known = false;
  for (std::string_view status : statuses) known = known || signal.status == status;
  TP_FUZZ_CHECK(known, "the status is one of the provider's");
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: a
  // link that has the base further along does not pass.
  TP_FUZZ_CHECK(signal.source_url.rfind(web_base, 0) == 0, "the link goes to the provider");
  for (const auto* text : {&signal.description, &signal.source_url}) {
    TP_FUZZ_CHECK(tallyport::base::is_valid_utf8(*text), "the signal's texts are UTF-8");
  }

  // Apart from the indicator and its signal the report holds fixed values, so a report that fails
  // to read back points to what the provider's answer put in the signal.
  model::ReputationReport report;
  report.review_id = "fuzz-review";
  report.review_sha256 = std::string(64, '0');
  report.checked_at = "2026-03-01T12:00:00Z";
  report.lookups = 1;
  report.indicators.push_back(
      {about.id, about.kind, about.value, {signal}, std::string(model::kReputationCaution)});
  std::string written;
  report.write_json(written);
  const auto again = model::parse_reputation_report(written);
  TP_FUZZ_CHECK(again.has_value(), "the report with the signal reads back");
  TP_FUZZ_CHECK(*again == report, "the report with the signal reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto answer = enrichment::provider_json(body);
  // A body that provider_json() refuses ends the run before any provider's reader is called.
  if (!answer) return 0;
  // The same parsed answer goes to every provider's reader, whichever provider it resembles, so
  // each reader also meets answers shaped for the others. Each is paired with an indicator of a
  // kind it must answer with a failure or a signal.
  const model::Indicator domain = indicator(model::IndicatorKind::domain, "c2.example.net");
  const model::Indicator address = indicator(model::IndicatorKind::ipv4, "203.0.113.9");
  const model::Indicator url = indicator(model::IndicatorKind::url, "https://c2.example.net/a");
  check(enrichment::virustotal_outcome(*answer, domain), enrichment::kVirusTotal,
        enrichment::kVirusTotalBase, {"no_positive_reports", "reported_suspicious"}, domain);
  check(enrichment::abuseipdb_outcome(*answer, address), enrichment::kAbuseIpdb,
        enrichment::kAbuseIpdbWebBase, {"no_positive_reports", "reported_abuse"}, address);
  // This reader takes no indicator; the URL is passed to check() just for the report.
  check(enrichment::urlhaus_outcome(*answer), enrichment::kUrlhaus, enrichment::kUrlhausWebBase,
        {"reported_malware_distribution", "no_record"}, url);
  // Tested here and not through check(), which would abort on not_applicable.
  TP_FUZZ_CHECK(enrichment::abuseipdb_outcome(*answer, domain).kind ==
                    enrichment::LookupOutcome::Kind::not_applicable,
                "AbuseIPDB serves addresses only");
  return 0;
}
