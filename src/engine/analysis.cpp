#include "engine/analysis.h"

#include <fmt/format.h>

#include <set>

#include "base/digest.h"
#include "base/uuid.h"
#include "engine/classification.h"
#include "engine/export_columns.h"
#include "engine/extraction.h"
#include "engine/extraction_state.h"
#include "engine/mapped_records.h"
#include "engine/profile_validation.h"
#include "engine/warning_list.h"

namespace tallyport::engine {

using base::Error;
using base::Result;
using base::Status;
using model::InputFormat;
using model::Review;
using model::SourceInput;

namespace {

constexpr std::size_t kMaxSources = 200;
constexpr std::size_t kMaxContentBytes = 20971520;
constexpr std::size_t kMaxSourceIdBytes = 256;
constexpr std::size_t kMaxSourceNameBytes = 4096;

Status check_sources(const std::vector<SourceInput>& sources) {
  if (sources.empty()) return Error("Import at least one source");
  if (sources.size() > kMaxSources) return Error("At most 200 sources are supported per review");
  std::size_t total = 0;
  for (const auto& s : sources) {
    if (total + s.content.size() < total) return Error("Input size overflow");
    total += s.content.size();
  }
  if (total > kMaxContentBytes) return Error("Combined input exceeds 20 MiB limit");
  std::set<std::string_view> ids;
  for (const auto& s : sources) {
    if (s.id.empty() || s.id.size() > kMaxSourceIdBytes || !ids.insert(s.id).second) {
      return Error("Source IDs must be nonempty, unique, and at most 256 bytes");
    }
    if (s.name.size() > kMaxSourceNameBytes) return Error("Source name exceeds 4,096 bytes");
    if (s.sha256 != base::sha256_hex(s.content)) {
      return Error(fmt::format("Source '{}' hash does not match its content", s.name));
    }
    if (s.content.find('\0') != std::string::npos) {
      return Error(fmt::format("Source '{}' contains NUL bytes and appears to be binary", s.name));
    }
  }
  return {};
}

// Lines end at each line feed; a carriage return directly before it goes with it, and a
// final line feed starts no further line.
Status scan_text_source(ExtractionState& state, const SourceInput& source) {
  const std::string_view content = source.content;
  std::size_t start = 0;
  std::size_t number = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool has_newline = end != std::string_view::npos;
    if (!has_newline) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (has_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    const std::string prefix = fmt::format("line {}", number);
    TP_TRY_STATUS(extract_candidates(state, source, line, prefix, EvidenceText(line)));
    start = has_newline ? end + 1 : end;
  }
  return {};
}

void add_warning_list_findings(const std::vector<WarningListMatcher>& lists,
                               model::Indicator& indicator) {
  if (lists.empty()) return;
  const auto host = indicator_host(indicator);
  const auto address = host ? parse_host_address(*host) : std::nullopt;
  const std::optional<std::string_view> host_view =
      host ? std::optional<std::string_view>(*host) : std::nullopt;
  for (const auto& list : lists) {
    if (!match_warning_list(list, indicator.value, host_view, address)) continue;
    indicator.findings.push_back(model::Finding{
        "warninglist_match", model::Severity::warning,
        fmt::format("Matches local warninglist '{}' ({}). This is review context, not a benign "
                    "or malicious verdict.",
                    list.name, model::list_kind_name(list.type)),
        list.name});
  }
}

}  // namespace

Status check_profile(const model::Profile& profile) {
  return validate_profile(profile, &validate_warninglist);
}

Result<Review> analyse_sources(std::vector<SourceInput> sources, const model::Profile& profile,
                               const std::string& title, const FieldMappings* mappings,
                               const base::Clock& clock) {
  TP_TRY_STATUS(check_profile(profile));
  TP_TRY_STATUS(check_sources(sources));

  ExtractionState state(profile, mappings == nullptr, clock);
  state.defer_observations = true;
  for (const auto& source : sources) {
    if (source.format == InputFormat::text) {
      TP_TRY_STATUS(scan_text_source(state, source));
      continue;
    }
    const model::FieldMapping* mapping = nullptr;
    if (mappings != nullptr) {
      auto it = mappings->find(source.id);
      if (it != mappings->end()) mapping = &it->second;
    }
    TP_TRY_STATUS(route_structured_source(state, source, mapping, mappings != nullptr));
  }
  file_pending_observations(state);

  Review review;
  review.schema_version = 1;
  review.engine_version = std::string(model::kEngineVersion);
  review.profile_hash = profile.digest();
  TP_TRY_ASSIGN(const auto lists, compile_warning_lists(profile.warning_lists));
  review.indicators.reserve(state.indicators.size());
  for (auto& [key, indicator] : state.indicators) {
    classify_indicator(indicator);
    add_warning_list_findings(lists, indicator);
    indicator.decision.context_fingerprint =
        model::indicator_evidence_digest(indicator, review.profile_hash);
    review.indicators.push_back(std::move(indicator));
  }
  review.id = base::new_uuid();
  review.title = title;
  review.created_at = base::now_rfc3339(clock);
  review.profile = profile;
  review.sources = std::move(sources);
  review.issues = std::move(state.issues);
  return review;
}

Result<Review> analyse_workflow_sources(std::vector<SourceInput> sources,
                                        const model::Profile& profile, const std::string& title,
                                        const FieldMappings& mappings, const base::Clock& clock) {
  for (const auto& source : sources) {
    if (source.format == InputFormat::text) continue;
    auto it = mappings.find(source.id);
    if (it == mappings.end()) {
      return Error(fmt::format("Structured source '{}' requires a field mapping", source.name));
    }
    TP_TRY_STATUS(validate_field_mapping(it->second));
  }
  return analyse_sources(std::move(sources), profile, title, &mappings, clock);
}

Status EngineServices::validate_profile(const model::Profile& profile) const {
  return check_profile(profile);
}

Status EngineServices::validate_export_columns(
    const std::vector<model::ExportColumn>& columns) const {
  return engine::validate_export_columns(columns);
}

Result<Review> EngineServices::analyse_sources(std::vector<SourceInput> sources,
                                               const model::Profile& profile,
                                               const std::string& title) const {
  return engine::analyse_sources(std::move(sources), profile, title);
}

const EngineServices& engine_services() {
  static const EngineServices services;
  return services;
}

}  // namespace tallyport::engine
