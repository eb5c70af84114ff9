#include "workflow/validation.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/digest.h"
#include "base/json/writer.h"
#include "base/limits.h"
#include "base/parallel.h"
#include "base/range_text.h"
#include "base/text.h"
#include "engine/analysis.h"
#include "engine/canonical.h"
#include "engine/profile_validation.h"
#include "model/json_record.h"
#include "model/limits.h"
#include "model/reading_refusal.h"
#include "workflow/timestamps.h"

namespace tallyport::workflow {
namespace {

using base::Error;
using base::Status;

constexpr std::string_view kStixPrefix = "indicator--";

Error identifier_error(std::string_view label) {
  return Error(base::out_of_range_text(label, 1, 128, "ASCII letters, digits, '-', '_' or '.'"));
}

bool is_blank(std::string_view text) { return base::trim(text).empty(); }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

base::Result<Instant> instant_of(std::string_view text) { return parse_rfc3339(text); }

}  // namespace

bool is_workflow_identifier(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

base::Result<std::array<unsigned char, 16>> parse_uuid(std::string_view text) {
  std::string_view body = text;
  if (body.size() == 45 && body.substr(0, 9) == "urn:uuid:") {
    body.remove_prefix(9);
  } else if (body.size() == 38 && body.front() == '{' && body.back() == '}') {
    body = body.substr(1, 36);
  }
  const bool hyphenated = body.size() == 36;
  if (!hyphenated && body.size() != 32) {
    return Error(
        fmt::format("invalid length: expected 32 or 36 characters, found {}", text.size()));
  }
  std::array<unsigned char, 16> bytes{};
  std::size_t digit = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return Error(fmt::format("invalid group separator at {}", i + 1));
      continue;
    }
    const int v = hex_value(c);
    if (v < 0) return Error(fmt::format("invalid character at {}", i + 1));
    bytes[digit / 2] = static_cast<unsigned char>(bytes[digit / 2] | (digit % 2 ? v : v << 4));
    ++digit;
  }
  return bytes;
}

std::string uuid_text(const std::array<unsigned char, 16>& bytes) {
  std::string hex = base::to_hex(bytes.data(), bytes.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

namespace {

// The UUID of a STIX indicator id, refused as the id would be.
base::Result<std::array<unsigned char, 16>> stix_uuid(std::string_view stix_id) {
  if (stix_id.substr(0, kStixPrefix.size()) != kStixPrefix) {
    return Error("Invalid STIX indicator ID");
  }
  auto uuid = parse_uuid(stix_id.substr(kStixPrefix.size()));
  if (!uuid) return std::move(uuid).error().context("Invalid STIX UUID");
  if (((*uuid)[6] >> 4) != 4)
    return Error("Workflow STIX IDs must be persisted UUIDv4 identifiers");
  return uuid;
}

}  // namespace

base::Result<std::string> canonical_stix_id(std::string_view stix_id) {
  TP_TRY_ASSIGN(const auto uuid, stix_uuid(stix_id));
  return std::string(kStixPrefix) + uuid_text(uuid);
}

void canonicalise_lifecycles(WorkflowRun& run, base::Executor& executor) {
  // A form that does not read is left as it is, for validation to report in its own order. A
  // text already canonical keeps its storage, which stays in the heap it was read into.
  const auto canonical = [](auto& value, auto canonicalise) {
    auto formed = canonicalise(value);
    if (formed && *formed != value) value = std::move(*formed);
  };
  // Each lifecycle on its own, on the executor's threads.
  std::vector<Lifecycle*> lifecycles;
  lifecycles.reserve(run.lifecycle.size());
  for (auto& entry : run.lifecycle) lifecycles.push_back(&entry.second);
  base::for_each_index(executor, lifecycles.size(), 256, [&](std::size_t i) {
    Lifecycle& lifecycle = *lifecycles[i];
    canonical(lifecycle.stix_id, canonical_stix_id);
    for (model::SharedText* time : {&lifecycle.created_at, &lifecycle.modified_at,
                                    &lifecycle.valid_from, &lifecycle.valid_until}) {
      canonical(*time, normalise_rfc3339);
    }
    for (auto& renewal : lifecycle.renewals) {
      canonical(renewal.at, normalise_rfc3339);
      canonical(renewal.previous_valid_until, normalise_rfc3339);
    }
  });
}

bool is_current_analysis_version(const WorkflowRun& run) {
  return run.review.engine_version == kAnalysisVersion;
}

Status validate_workflow_config(const WorkflowConfig& config, DotWorkflowIds dot_ids) {
  if (config.schema_version != 1) return Error("Unsupported workflow schema");
  const bool dot_id = config.id == "." || config.id == "..";
  if (!is_workflow_identifier(config.id) || (dot_id && dot_ids == DotWorkflowIds::refused)) {
    return identifier_error("Workflow ID");
  }
  if (!is_workflow_identifier(config.policy.client_id)) return identifier_error("Client ID");
  if (config.name.size() > 256 || is_blank(config.name)) {
    return Error(base::out_of_range_text("Workflow name", 1, 256, "bytes"));
  }
  TP_TRY_STATUS(engine::check_profile(config.profile));
  if (config.policy.ttl_days < 1 || config.policy.ttl_days > kMaxTtlDays) {
    return Error(base::out_of_range_text("TTL", 1, kMaxTtlDays, "days"));
  }
  if (config.policy.max_removal_percent > 100) {
    return Error(base::out_of_range_text("Maximum removal percent", 0, 100));
  }
  if (config.sources.empty() || config.sources.size() > model::kMaxReviewSources) {
    return Error(base::out_of_range_text("The number of complete-snapshot sources", 1,
                                         model::kMaxReviewSources));
  }
  std::set<std::string_view> seen;
  for (const auto& source : config.sources) {
    if (!is_workflow_identifier(source.id)) return identifier_error("Source ID");
    if (!seen.insert(source.id).second) {
      return Error(fmt::format("Duplicate source ID '{}'", base::echoed_text(source.id)));
    }
    if (!source.complete_snapshot) {
      return Error(fmt::format(
          "Source '{}' must be a complete snapshot; partial updates are unsupported", source.id));
    }
    if (source.format == model::InputFormat::text) {
      if (source.mapping) {
        return Error(fmt::format("Text source '{}' cannot have field mappings",
                                 base::echoed_text(source.id)));
      }
    } else {
      if (!source.mapping) {
        return Error(fmt::format("Structured source '{}' requires explicit field mappings",
                                 base::echoed_text(source.id)));
      }
      TP_TRY_STATUS(engine::validate_field_mapping(*source.mapping));
    }
  }
  return {};
}

Status validate_lifecycle(const Lifecycle& lifecycle) {
  TP_TRY_STATUS(stix_uuid(lifecycle.stix_id));
  TP_TRY_ASSIGN(const Instant created, instant_of(lifecycle.created_at));
  TP_TRY_ASSIGN(const Instant modified, instant_of(lifecycle.modified_at));
  if (modified < created) return Error("Modified time precedes creation");
  TP_TRY_ASSIGN(const Instant from, instant_of(lifecycle.valid_from));
  TP_TRY_ASSIGN(const Instant until, instant_of(lifecycle.valid_until));
  if (!(from < until)) return Error("Validity end must follow start");
  for (const auto& renewal : lifecycle.renewals) {
    TP_TRY_STATUS(instant_of(renewal.at));
    TP_TRY_STATUS(instant_of(renewal.previous_valid_until));
    if (renewal.reason.size() > kMaxReasonBytes || is_blank(renewal.reason)) {
      return Error("Renewal reason is required and must not exceed 8,000 bytes");
    }
  }
  return {};
}

Status validate_baseline_release(const WorkflowConfig& config, const Release& release) {
  if (release.schema_version != 1) return Error("Unsupported release schema");
  if (release.workflow_id != config.id || release.client_id != config.policy.client_id) {
    return Error("Baseline belongs to a different workflow/client");
  }
  if (release_digest(release) != release.digest) return Error("Baseline release digest mismatch");
  TP_TRY_STATUS(instant_of(release.created_at));
  std::set<std::string_view> seen;
  for (const auto& indicator : release.indicators) {
    if (!seen.insert(indicator.id).second) return Error("Duplicate baseline indicator");
    if (indicator.id != model::indicator_identity(indicator.kind, indicator.value)) {
      return Error("Released indicator identity mismatch");
    }
    TP_TRY_ASSIGN(const std::string canonical,
                  engine::canonicalise_candidate(indicator.value, indicator.kind));
    if (canonical != indicator.value) return Error("Released indicator is not canonical");
    TP_TRY_STATUS(validate_lifecycle({indicator.stix_id.str(),
                                      indicator.created_at.str(),
                                      indicator.modified_at.str(),
                                      indicator.valid_from.str(),
                                      indicator.valid_until.str(),
                                      {}}));
  }
  return {};
}

namespace {

// The refusal of inputs that are not one for each configured source, naming the sources that
// have none or more than one and the names that no source has.
Error unmatched_inputs(const std::vector<WorkflowSource>& sources,
                       const std::vector<model::SourceInput>& inputs) {
  std::map<std::string_view, std::size_t> given;
  for (const auto& input : inputs) ++given[input.name];
  const auto quoted = [](std::string_view id) {
    return fmt::format("'{}'", base::echoed_text(id));
  };
  std::vector<std::string> missing;
  std::vector<std::string> repeated;
  for (const auto& source : sources) {
    const auto it = given.find(source.id);
    if (it == given.end()) {
      missing.push_back(quoted(source.id));
    } else {
      if (it->second > 1) repeated.push_back(quoted(source.id));
      given.erase(it);
    }
  }
  std::vector<std::string> unknown;
  for (const auto& [name, count] : given) unknown.push_back(quoted(name));
  std::vector<std::string> parts;
  if (!missing.empty())
    parts.push_back(fmt::format("no snapshot for {}", fmt::join(missing, ", ")));
  if (!repeated.empty()) {
    parts.push_back(fmt::format("more than one snapshot for {}", fmt::join(repeated, ", ")));
  }
  if (!unknown.empty())
    parts.push_back(fmt::format("no configured source is named {}", fmt::join(unknown, ", ")));
  Error error("Supply every configured source exactly once, including empty complete snapshots");
  if (!parts.empty()) error.caused_by(fmt::format("{}", fmt::join(parts, "; ")));
  return error;
}

}  // namespace

base::Result<MatchedInputs> match_inputs_to_sources(const std::vector<WorkflowSource>& sources,
                                                    std::vector<model::SourceInput> inputs) {
  if (inputs.size() != sources.size()) return unmatched_inputs(sources, inputs);
  std::map<std::string, model::SourceInput, std::less<>> filed;
  for (auto& input : inputs) {
    if (base::sha256_hex(input.content) != input.sha256) {
      return Error(fmt::format("Source '{}' content hash mismatch", base::echoed_text(input.name)));
    }
    if (filed.count(input.name) != 0) return Error("Duplicate input source name");
    std::string name = input.name;
    filed.emplace(std::move(name), std::move(input));
  }
  MatchedInputs out;
  out.sources.reserve(sources.size());
  for (const auto& source : sources) {
    auto it = filed.find(source.id);
    if (it == filed.end())
      return Error(fmt::format("Missing complete snapshot '{}'", base::echoed_text(source.id)));
    model::SourceInput input = std::move(it->second);
    filed.erase(it);
    if (input.format != source.format) {
      return Error(
          fmt::format("Source '{}' format does not match workflow", base::echoed_text(source.id)));
    }
    input.id = source.id;
    if (source.mapping) out.mappings.emplace(source.id, *source.mapping);
    out.sources.push_back(std::move(input));
  }
  if (!filed.empty()) return Error("Unconfigured input source supplied");
  std::sort(out.sources.begin(), out.sources.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  return out;
}

namespace {

constexpr std::size_t kNoLifecycle = static_cast<std::size_t>(-1);

// What the checks of a run's indicators and lifecycles read: the run's time, its sources by
// id, and its lifecycles in their map's order.
struct RunIndex {
  Instant as_of;
  std::map<std::string_view, const model::SourceInput*> sources;
  std::vector<const Lifecycle*> lifecycles;
  // The lifecycles' ids and their first eight bytes, in the map's (byte) order: an id is found
  // by a binary search of the numbers, which lie together, and whole ids are compared only
  // where the numbers are equal. Up to 250,000 ids: a hash table of them was a tenth of the
  // check of a 100,000-indicator run, all on one thread.
  std::vector<std::uint64_t> lifecycle_prefixes;
  std::vector<std::string_view> lifecycle_ids;
  // Which lifecycles have been checked by an indicator that names them.
  std::vector<bool> lifecycle_checked;

  // The position of the lifecycle of `id`, or kNoLifecycle.
  std::size_t lifecycle_of(std::string_view id) const {
    const std::uint64_t prefix = base::order_prefix(id);
    auto at = std::lower_bound(lifecycle_prefixes.begin(), lifecycle_prefixes.end(), prefix);
    for (; at != lifecycle_prefixes.end() && *at == prefix; ++at) {
      const auto i = static_cast<std::size_t>(at - lifecycle_prefixes.begin());
      if (lifecycle_ids[i] == id) return i;
    }
    return kNoLifecycle;
  }
};

Status check_decision(const Instant& as_of, const model::ReviewDecision& decision) {
  if (decision.reason.size() > kMaxReasonBytes) {
    return Error("Decision reason exceeds 8,000 bytes", base::ErrorKind::too_large);
  }
  TP_TRY_ASSIGN(const Instant decided, instant_of(decision.updated_at));
  if (as_of < decided) return Error("Decision time is later than workflow evaluation time");
  return {};
}

// The checks of one indicator that read nothing of the others, in their order: its identity,
// provenance, decision and lifecycle (found at `lifecycle`, or the index's end).
Status check_indicator(const RunIndex& index, const model::Indicator& indicator,
                       std::size_t lifecycle, bool repeated) {
  if (repeated || indicator.id != model::indicator_identity(indicator.kind, indicator.value)) {
    return Error("Saved indicator identity is duplicated or does not match its value");
  }
  if (indicator.observations.empty()) return Error("Saved indicator is missing provenance");
  for (const auto& observation : indicator.observations) {
    auto source = index.sources.find(observation.source_id);
    if (source == index.sources.end()) return Error("Unknown observation source");
    if (observation.source_name != source->second->name ||
        observation.source_sha256 != source->second->sha256) {
      return Error("Saved observation source identity/hash mismatch");
    }
  }
  TP_TRY_STATUS(check_decision(index.as_of, indicator.decision));
  if (lifecycle == kNoLifecycle) return Error("Indicator has no lifecycle");
  return {};
}

// Checks the indicators in their order and gives how many observations they hold. An id is
// seen again only after an indicator of that id passed, lifecycle and all, so the lifecycles'
// index tells the repeats without a set of the ids seen.
base::Result<std::size_t> check_indicators_in_turn(const model::Review& review, RunIndex& index) {
  std::vector<bool> seen(index.lifecycles.size(), false);
  std::size_t observations = 0;
  for (const auto& indicator : review.indicators) {
    const std::size_t lifecycle = index.lifecycle_of(indicator.id);
    const bool repeated = lifecycle != kNoLifecycle && seen[lifecycle];
    TP_TRY_STATUS(check_indicator(index, indicator, lifecycle, repeated));
    observations += indicator.observations.size();
    seen[lifecycle] = true;
    if (!index.lifecycle_checked[lifecycle]) {
      TP_TRY_STATUS(validate_lifecycle(*index.lifecycles[lifecycle]));
      index.lifecycle_checked[lifecycle] = true;
    }
  }
  return observations;
}

// The same checks with each indicator's own checks made on the executor's threads and only
// the repeats told in turn. Where any indicator fails, they run again in turn, so that the error
// is the one met first.
base::Result<std::size_t> check_indicators(const model::Review& review, RunIndex& index,
                                           base::Executor& executor) {
  const auto& indicators = review.indicators;
  // The lifecycle of each indicator that passed its own checks and its lifecycle's, else none.
  std::vector<std::size_t> passed(indicators.size(), kNoLifecycle);
  base::for_each_index(executor, indicators.size(), 256, [&](std::size_t i) {
    const std::size_t lifecycle = index.lifecycle_of(indicators[i].id);
    if (!check_indicator(index, indicators[i], lifecycle, false)) return;
    if (!validate_lifecycle(*index.lifecycles[lifecycle])) return;
    passed[i] = lifecycle;
  });
  std::size_t observations = 0;
  for (std::size_t i = 0; i < indicators.size(); ++i) {
    const std::size_t lifecycle = passed[i];
    if (lifecycle == kNoLifecycle || index.lifecycle_checked[lifecycle]) {
      std::fill(index.lifecycle_checked.begin(), index.lifecycle_checked.end(), false);
      return check_indicators_in_turn(review, index);
    }
    index.lifecycle_checked[lifecycle] = true;
    observations += indicators[i].observations.size();
  }
  return observations;
}

// A lifecycle's times against the run's.
Status check_lifecycle_times(const Instant& as_of, const Lifecycle& lifecycle) {
  TP_TRY_ASSIGN(const Instant modified, instant_of(lifecycle.modified_at));
  TP_TRY_ASSIGN(const Instant from, instant_of(lifecycle.valid_from));
  if (as_of < modified || as_of < from) {
    return Error("Workflow evaluation time precedes its lifecycle history");
  }
  for (const auto& renewal : lifecycle.renewals) {
    TP_TRY_ASSIGN(const Instant at, instant_of(renewal.at));
    if (as_of < at) return Error("Workflow evaluation time precedes a renewal");
  }
  return {};
}

Status check_lifecycles_in_turn(const RunIndex& index) {
  std::unordered_set<std::string_view> stix_ids;
  stix_ids.reserve(index.lifecycles.size());
  for (std::size_t i = 0; i < index.lifecycles.size(); ++i) {
    const Lifecycle& lifecycle = *index.lifecycles[i];
    if (!index.lifecycle_checked[i]) TP_TRY_STATUS(validate_lifecycle(lifecycle));
    if (!stix_ids.insert(lifecycle.stix_id).second) {
      return Error("Duplicate lifecycle STIX ID");
    }
    TP_TRY_STATUS(check_lifecycle_times(index.as_of, lifecycle));
  }
  return {};
}

// The same checks with each lifecycle's own made on the executor's threads and only the
// repeated STIX ids told in turn; in turn again where any fails, for the first error.
Status check_lifecycles(const RunIndex& index, base::Executor& executor) {
  std::vector<char> passed(index.lifecycles.size(), 0);
  // The STIX ids' hashes, sorted, tell that no two ids are the same without a set of the ids
  // built on one thread; two equal hashes leave it to the checks in turn.
  std::vector<std::size_t> stix_hashes(index.lifecycles.size());
  base::for_each_index(executor, index.lifecycles.size(), 256, [&](std::size_t i) {
    const Lifecycle& lifecycle = *index.lifecycles[i];
    passed[i] = (index.lifecycle_checked[i] || validate_lifecycle(lifecycle)) &&
                check_lifecycle_times(index.as_of, lifecycle);
    stix_hashes[i] = std::hash<std::string_view>{}(lifecycle.stix_id);
  });
  if (std::find(passed.begin(), passed.end(), 0) != passed.end()) {
    return check_lifecycles_in_turn(index);
  }
  std::sort(stix_hashes.begin(), stix_hashes.end());
  if (std::adjacent_find(stix_hashes.begin(), stix_hashes.end()) != stix_hashes.end()) {
    return check_lifecycles_in_turn(index);
  }
  return {};
}

Status validate_run(const WorkflowRun& run, base::Executor* executor) {
  if (run.schema_version != 1) return Error("Unsupported workflow run schema");
  TP_TRY_STATUS(validate_workflow_config(run.workflow));
  RunIndex index;
  TP_TRY_ASSIGN(index.as_of, instant_of(run.as_of));
  auto run_uuid = parse_uuid(run.id);
  if (!run_uuid) return std::move(run_uuid).error().context("Run ID must be a UUID");
  if (((*run_uuid)[6] >> 4) != 4) return Error("Run ID must be a UUIDv4");
  const model::Review& review = run.review;
  if (review.id != run.id) return Error("Run/review identity mismatch");
  if (review.schema_version != 1) return Error("Unsupported review schema");
  const std::string profile_digest = run.workflow.profile.digest();
  if (review.profile_hash != profile_digest || review.profile.digest() != profile_digest) {
    return Error("Review profile differs from workflow profile");
  }
  TP_TRY_ASSIGN(MatchedInputs matched,
                match_inputs_to_sources(run.workflow.sources, review.sources));
  if (matched.sources != review.sources) return Error("Workflow source identity/order mismatch");
  std::uint64_t content_bytes = 0;
  for (const auto& source : matched.sources) content_bytes += source.content.size();
  if (content_bytes > base::kMaxTextBytes || review.indicators.size() > kMaxRunIndicators) {
    return Error("Saved workflow exceeds input/indicator limits", base::ErrorKind::too_large);
  }
  if (run.lifecycle.size() > kMaxLifecycleEntries) {
    return Error(
        "Workflow lifecycle history exceeds 250,000 entries; archive and start a new workflow");
  }
  for (const auto& source : matched.sources) index.sources.emplace(source.id, &source);
  // The lifecycles are indexed in their map's order, so that each is checked once: by the
  // first indicator that names it, or else in its turn after the indicators.
  index.lifecycles.reserve(run.lifecycle.size());
  index.lifecycle_prefixes.reserve(run.lifecycle.size());
  index.lifecycle_ids.reserve(run.lifecycle.size());
  for (const auto& [id, lifecycle] : run.lifecycle) {
    index.lifecycles.push_back(&lifecycle);
    index.lifecycle_prefixes.push_back(base::order_prefix(id));
    index.lifecycle_ids.push_back(id);
  }
  index.lifecycle_checked.assign(index.lifecycles.size(), false);
  TP_TRY_ASSIGN(const std::size_t observations, executor
                                                    ? check_indicators(review, index, *executor)
                                                    : check_indicators_in_turn(review, index));
  if (observations > kMaxRunObservations)
    return Error("Saved workflow exceeds observation limit", base::ErrorKind::too_large);
  TP_TRY_STATUS(executor ? check_lifecycles(index, *executor) : check_lifecycles_in_turn(index));
  if (run.baseline) {
    TP_TRY_STATUS(validate_baseline_release(run.workflow, *run.baseline));
    TP_TRY_ASSIGN(const Instant created, instant_of(run.baseline->created_at));
    if (index.as_of < created) return Error("Baseline is later than workflow evaluation time");
  }
  return {};
}

}  // namespace

Status validate_workflow_run(const WorkflowRun& run) { return validate_run(run, nullptr); }

Status validate_workflow_run(const WorkflowRun& run, base::Executor& executor) {
  return validate_run(run, &executor);
}

// Every check of the run that reads its time compares a time of the run with it and passes when
// that time is not later; a later time of the run leaves each passing. The rest reads the
// indicators' identities and evidence, the lifecycles' keys and STIX ids, the sources, the
// configuration and the baseline, none of which a review changes, except the changed
// indicators' decisions and lifecycles, checked here again.
bool passes_after_review(const WorkflowRun& run, const ReviewChange& change) {
  const auto now = instant_of(run.as_of);
  const auto earlier = instant_of(change.earlier_as_of);
  if (!now || !earlier || *now < *earlier) return false;
  const auto& indicators = run.review.indicators;
  for (const std::size_t i : change.changed) {
    if (i >= indicators.size() || !check_decision(*now, indicators[i].decision)) return false;
    auto lifecycle = run.lifecycle.find(indicators[i].id);
    if (lifecycle == run.lifecycle.end() || !validate_lifecycle(lifecycle->second) ||
        !check_lifecycle_times(*now, lifecycle->second)) {
      return false;
    }
  }
  return true;
}

Status check_run_analysis(const WorkflowRun& run, const RunChecks& checks) {
  if (!is_current_analysis_version(run)) {
    return Error(
        "Workflow uses a different analysis version; prepare again to reanalyze and review its "
        "indicators");
  }
  TP_TRY_STATUS(validate_workflow_run(run, checks.executor()));
  return checks.reproduced(run);
}

namespace {

template <typename Records>
void write_records(base::json::JsonWriter& w, const Records& records) {
  w.begin_array();
  for (const auto& record : records) model::write_json(w, record);
  w.end_array();
}

// What the comparison with a fresh analysis reads of one indicator: its id, kind and value, its
// observations and its findings.
void write_compared_evidence(base::json::JsonWriter& w, const model::Indicator& indicator) {
  w.begin_array();
  w.string(indicator.id);
  w.string(model::as_text(indicator.kind));
  w.string(indicator.value);
  write_records(w, indicator.observations);
  write_records(w, indicator.findings);
  w.end_array();
}

}  // namespace

std::string analysis_evidence_digest(const WorkflowRun& run, base::Executor* executor) {
  base::json::Sha256Sink sink;
  base::json::JsonWriter w(sink, base::json::JsonWriter::Style::compact);
  if (executor != nullptr) w.write_long_arrays_in_parallel(*executor);
  w.begin_array();
  w.string("workflow-analysis-evidence-1");
  w.string(kAnalysisVersion);
  w.string(model::kEngineVersion);
  w.string(run.workflow.name);
  model::write_json(w, run.workflow.profile);
  write_records(w, run.workflow.sources);
  write_records(w, run.review.sources);
  w.begin_array();
  const auto& indicators = run.review.indicators;
  w.elements(indicators.size(), [&indicators](base::json::JsonWriter& to, std::size_t i) {
    write_compared_evidence(to, indicators[i]);
  });
  w.end_array();
  write_records(w, run.review.issues);
  w.end_array();
  (void)w.flush();
  return sink.finish_hex();
}

namespace {

engine::FieldMappings field_mappings(const WorkflowConfig& workflow) {
  engine::FieldMappings mappings;
  for (const auto& source : workflow.sources) {
    if (source.mapping) mappings.emplace(source.id, *source.mapping);
  }
  return mappings;
}

// The digest of what the comparison with a fresh analysis reads of one indicator, written as
// JSON, which tells every two different values apart.
std::array<unsigned char, 32> compared_evidence_digest(const model::Indicator& indicator) {
  base::json::Sha256Sink sink;
  base::json::JsonWriter w(sink, base::json::JsonWriter::Style::compact);
  write_compared_evidence(w, indicator);
  (void)w.flush();
  return sink.finish();
}

// Digests `indicators` on the executor's threads, into `digests` from `at` on.
void digest_compared_evidence(const std::vector<model::Indicator>& indicators,
                              std::vector<std::array<unsigned char, 32>>& digests, std::size_t at,
                              base::Executor& executor) {
  digests.resize(at + indicators.size());
  base::for_each_index(executor, indicators.size(), 256, [&](std::size_t i) {
    digests[at + i] = compared_evidence_digest(indicators[i]);
  });
}

// A fresh analysis of the run's sources as the comparison reads it. The indicators are
// digested as the analysis hands them on, a batch at a time, so that the whole list is never
// held: the run being checked is in memory beside it.
base::Result<AnalysedEvidence> analyse_evidence(std::vector<model::SourceInput> sources,
                                                const WorkflowConfig& workflow,
                                                const base::Clock& clock,
                                                base::Executor& executor) {
  constexpr std::size_t kBatch = 4096;
  AnalysedEvidence evidence;
  std::vector<model::Indicator> batch;
  batch.reserve(kBatch);
  const auto digest_batch = [&] {
    digest_compared_evidence(batch, evidence.indicators, evidence.indicators.size(), executor);
    base::destroy_in_parallel(batch, executor);
    batch.reserve(kBatch);
  };
  const engine::IndicatorSink take = [&](model::Indicator&& indicator) {
    batch.push_back(std::move(indicator));
    if (batch.size() == kBatch) digest_batch();
  };
  TP_TRY_ASSIGN(model::Review review, engine::analyse_workflow_sources(
                                          std::move(sources), workflow.profile, workflow.name,
                                          field_mappings(workflow), clock, executor, take));
  digest_batch();
  evidence.issues = std::move(review.issues);
  return evidence;
}

// The index of the member named `key` in a record's fields.
template <typename T>
std::size_t member_index(std::string_view key) {
  std::size_t found = 0;
  std::size_t index = 0;
  const T probe{};
  T::fields(probe, [&](model::Field f, const auto&) {
    if (f.key == key) found = index;
    ++index;
  });
  return found;
}

// What a refusal of a run whose sources this engine reads otherwise tells the analyst to do.
constexpr model::ReadingRefusals kPrepareAgain{
    "run",
    "run `workflow prepare --previous` with this run and the workflow's snapshots to prepare it "
    "again: its decisions carry over wherever their evidence is unchanged.",
    base::ErrorKind::conflict};

// Where a fresh analysis of the run's sources first parts from its saved indicators and import
// diagnostics, as a refusal: a saved indicator this engine does not extract or whose evidence
// differs, in the saved order, then an indicator the run lacks, then the import issues. Asked
// only once the comparison found that they part, so the analysis is made again here with its
// indicators held to be named.
Error reading_difference(const WorkflowRun& run, const base::Clock& clock,
                         base::Executor& executor) {
  std::vector<model::Indicator> extracted;
  const engine::IndicatorSink take = [&extracted](model::Indicator&& indicator) {
    extracted.push_back(std::move(indicator));
  };
  auto fresh =
      engine::analyse_workflow_sources(run.review.sources, run.workflow.profile, run.workflow.name,
                                       field_mappings(run.workflow), clock, executor, take);
  if (!fresh) return std::move(fresh).error();
  std::unordered_map<std::string_view, const model::Indicator*> by_id;
  by_id.reserve(extracted.size());
  for (const auto& indicator : extracted) by_id.emplace(indicator.id, &indicator);
  const auto& saved = run.review.indicators;
  for (const auto& indicator : saved) {
    auto it = by_id.find(indicator.id);
    if (it == by_id.end()) return kPrepareAgain.not_extracted(indicator);
    if (compared_evidence_digest(indicator) != compared_evidence_digest(*it->second)) {
      return kPrepareAgain.evidence_differs(indicator, *it->second);
    }
  }
  std::unordered_set<std::string_view> saved_ids;
  saved_ids.reserve(saved.size());
  for (const auto& indicator : saved) saved_ids.insert(indicator.id);
  for (const auto& indicator : extracted) {
    if (!saved_ids.contains(indicator.id)) return kPrepareAgain.not_held(indicator);
  }
  if (run.review.issues != fresh->issues) {
    return kPrepareAgain.issues_differ(run.review.issues, fresh->issues);
  }
  // The same indicators with the same evidence, held in another order.
  return Error(
      fmt::format("The run's indicators are not in the order this engine extracts them; {}",
                  kPrepareAgain.way_out),
      kPrepareAgain.kind);
}

}  // namespace

void EarlyRunAnalysis::member_read(const WorkflowRun& run, std::size_t index) {
  static const std::size_t kWorkflow = member_index<WorkflowRun>("workflow");
  static const std::size_t kAsOf = member_index<WorkflowRun>("as_of");
  // What a started analysis reads stays as it was.
  if (fresh_.valid()) return;
  if (index == kWorkflow) workflow_ = run.workflow;
  if (index == kAsOf) as_of_ = run.as_of;
}

void EarlyRunAnalysis::member_read(const model::Review& review, std::size_t index) {
  static const std::size_t kSources = member_index<model::Review>("sources");
  if (index != kSources || fresh_.valid() || !workflow_ || !as_of_) return;
  // The members the analysis takes, held to the run's own checks of them first.
  if (review.engine_version != kAnalysisVersion || !validate_workflow_config(*workflow_)) return;
  auto as_of = instant_of(*as_of_);
  if (!as_of) return;
  auto matched = match_inputs_to_sources(workflow_->sources, review.sources);
  if (!matched || matched->sources != review.sources) return;
  std::uint64_t content_bytes = 0;
  for (const auto& source : review.sources) content_bytes += source.content.size();
  if (content_bytes > base::kMaxTextBytes) return;
  sources_ = review.sources;
  fresh_ = base::submit(executor_, [this, at = timestamp_of(*as_of)] {
    const base::FixedClock as_of_clock(at);
    return analyse_evidence(sources_, *workflow_, as_of_clock, executor_);
  });
}

void EarlyRunAnalysis::restart() {
  fresh_ = {};
  workflow_.reset();
  as_of_.reset();
  sources_.clear();
}

std::optional<base::Result<AnalysedEvidence>> EarlyRunAnalysis::take_for(const WorkflowRun& run) {
  if (!fresh_.valid()) return std::nullopt;
  base::Future<base::Result<AnalysedEvidence>> fresh = std::move(fresh_);
  if (!(*workflow_ == run.workflow) || *as_of_ != run.as_of || sources_ != run.review.sources) {
    return std::nullopt;
  }
  return fresh.get();
}

bool is_reading_difference(const base::Error& error) { return error.kind() == kPrepareAgain.kind; }

Status check_saved_analysis(const WorkflowRun& run, base::Executor& executor,
                            EarlyRunAnalysis* early) {
  // Only the fresh indicators are compared, so its analysis runs as of the run's own time.
  TP_TRY_ASSIGN(const Instant as_of, instant_of(run.as_of));
  std::optional<base::Result<AnalysedEvidence>> started;
  if (early != nullptr) started = early->take_for(run);
  if (!started) {
    const base::FixedClock as_of_clock(timestamp_of(as_of));
    started = analyse_evidence(run.review.sources, run.workflow, as_of_clock, executor);
  }
  TP_TRY_ASSIGN(const AnalysedEvidence fresh, std::move(*started));
  const auto& saved = run.review.indicators;
  bool same = fresh.indicators.size() == saved.size();
  if (same) {
    std::vector<std::array<unsigned char, 32>> digests;
    digest_compared_evidence(saved, digests, 0, executor);
    same = digests == fresh.indicators && run.review.issues == fresh.issues;
  }
  if (same) return {};
  const base::FixedClock as_of_clock(timestamp_of(as_of));
  return reading_difference(run, as_of_clock, executor);
}

}  // namespace tallyport::workflow
