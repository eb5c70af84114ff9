/*
 * Turns a configuration into one policy digest, and an indicator's evidence and findings, together
 * with that digest, into a fingerprint. The digest is handed to the constructor and written into
 * each fingerprint, so a changed policy changes them all even where the evidence stayed the same.
 * Lists whose order carries no meaning here are sorted before hashing. For many indicators, the
 * work is spread over threads and the results are then taken out one index at a time.
 */
#include "workflow/fingerprints.h"

#include <algorithm>
#include <array>

#include "base/digest.h"
#include "base/json/value.h"
#include "base/json/writer.h"
#include "base/parallel.h"
#include "model/json_record.h"
#include "workflow/validation.h"

namespace tallyport::workflow {

// Sources are sorted by id, so listing them in another order leaves the digest alone; allowed
// types and warning lists keep the profile's order, so reordering those changes it.
std::string policy_context_digest(const WorkflowConfig& config) {
  namespace json = base::json;
  json::Value::Array allowed;
  for (auto kind : config.profile.allowed_types) allowed.emplace_back(model::as_text(kind));
  std::vector<const WorkflowSource*> sorted;
  for (const auto& source : config.sources) sorted.push_back(&source);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->id < b->id; });
  json::Value::Array sources;
  for (const auto* source : sorted) sources.push_back(model::to_json_value(*source));
  json::Value::Array lists;
  for (const auto& list : config.profile.warning_lists) lists.push_back(model::to_json_value(list));

  json::Value context{json::Value::Object{}};
  context.set("allowed_types", json::Value(std::move(allowed)));
  context.set("client", config.policy.client_id);
  // A new analysis version changes the digest and thereby each fingerprint built on it.
  context.set("engine", kAnalysisVersion);
  context.set("require_all_reviewed", config.profile.require_all_reviewed);
  context.set("require_reason_for_kept", config.policy.require_reason_for_kept);
  context.set("require_reason_for_warnings", config.profile.require_reason_for_warnings);
  context.set("schema", std::uint64_t{1});
  context.set("sources", json::Value(std::move(sources)));
  context.set("warning_lists", json::Value(std::move(lists)));
  context.set("workflow", config.id);
  return base::sha256_hex(json::to_compact(context));
}

DecisionFingerprints::DecisionFingerprints(const std::vector<WorkflowSource>& sources,
                                           std::string policy_digest)
    : policy_digest_(std::move(policy_digest)) {
  for (const auto& source : sources) formats_.emplace(source.id, source.format);
}

base::Result<std::string> DecisionFingerprints::of(const model::Indicator& indicator) const {
  // An indicator without observations still gets a fingerprint, even when no source is configured.
  if (!indicator.observations.empty() && formats_.empty()) {
    return base::Error("Observation references an unconfigured source");
  }
  using Entry = std::array<std::string_view, 3>;
  std::vector<Entry> evidence;
  evidence.reserve(indicator.observations.size());
  for (const auto& observation : indicator.observations) {
    auto format = formats_.find(observation.source_id);
    if (format == formats_.end()) {
      return base::Error("Observation references an unconfigured source");
    }
    // A text source's whole content is the evidence; a record of a structured one stands
    // on its own.
    const model::SharedText& hash = format->second == model::InputFormat::text
                                        ? observation.source_sha256
                                        : observation.decision_evidence_sha256;
    // An empty hash would let different evidence share a fingerprint, so it fails instead.
    if (hash.empty()) return base::Error("Missing complete decision evidence hash");
    evidence.push_back({observation.source_id, observation.raw, hash});
  }
  // Makes the order of observations irrelevant. Duplicates stay: the same observation twice hashes
  // differently from once.
  std::sort(evidence.begin(), evidence.end());
  std::vector<std::string> findings;
  findings.reserve(indicator.findings.size());
  for (const auto& finding : indicator.findings) {
    std::string text;
    model::finding_write_compact(finding, text);
    findings.push_back(std::move(text));
  }
  std::sort(findings.begin(), findings.end());

  base::json::Sha256Sink sink;
  base::json::JsonWriter w(sink, base::json::JsonWriter::Style::compact);
  w.begin_array();
  w.string(model::as_text(indicator.kind));
  w.string(indicator.value);
  w.begin_array();
  for (const auto& entry : evidence) {
    w.begin_array();
    for (auto part : entry) w.string(part);
    w.end_array();
  }
  w.end_array();
  w.begin_array();
  for (const auto& text : findings) w.string(text);
  w.end_array();
  w.string(policy_digest_);
  w.end_array();
  (void)w.flush();
  return sink.finish_hex();
}

DecisionFingerprints::Each DecisionFingerprints::of_each(
    const std::vector<model::Indicator>& indicators, base::Executor& executor,
    const std::function<bool(const model::Indicator&)>& wanted) const {
  Each each;
  each.values_.resize(indicators.size());
  // One char per indicator, not vector<bool>, whose packed bits would make threads writing
  // neighbouring flags race.
  std::vector<char> failed(indicators.size(), 0);
  // Each index writes only its own slots, so no lock is needed; `wanted` is called from several
  // threads at once and must allow that.
  base::for_each_index(executor, indicators.size(), 256, [&](std::size_t i) {
    if (!wanted(indicators[i])) return;
    auto fingerprint = of(indicators[i]);
    if (fingerprint) {
      each.values_[i] = std::move(*fingerprint);
    } else {
      failed[i] = 1;
    }
  });
  // Failures are rare: the first is made again here rather than kept for every indicator.
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    if (!failed[i]) continue;
    each.failed_at_ = i;
    each.failure_ = of(indicators[i]).error();
    break;
  }
  return each;
}

// Only the first failure is kept, so take indexes in ascending order and stop at an error: if 3
// and 7 failed, 3 gives the error but 7 an empty string. A fingerprint is moved out, so take each
// index once.
base::Result<std::string> DecisionFingerprints::Each::take(std::size_t index) {
  if (failure_ && index == failed_at_) return *failure_;
  return std::move(values_[index]);
}

// Builds the source table anew for a single indicator; for many, one DecisionFingerprints saves
// that work.
base::Result<std::string> check_observation_sources(const model::Indicator& indicator,
                                                    const std::vector<WorkflowSource>& sources,
                                                    std::string_view policy_digest) {
  return DecisionFingerprints(sources, std::string(policy_digest)).of(indicator);
}

}  // namespace tallyport::workflow
