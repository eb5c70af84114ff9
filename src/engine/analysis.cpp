#include "engine/analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "base/digest.h"
#include "base/uuid.h"
#include "engine/export_columns.h"
#include "engine/extraction.h"
#include "engine/extraction_state.h"
#include "engine/internal/classification.h"
#include "engine/internal/mapped_records.h"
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
// final line feed starts no further line. `content` starts at the start of line `first`.
Status scan_text_lines(ExtractionState& state, const SourceInput& source, std::string_view content,
                       std::size_t first) {
  std::size_t start = 0;
  std::size_t number = first - 1;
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

// Below this a text is not worth a thread.
constexpr std::size_t kMinChunkBytes = 256 * 1024;

// Scans a text source. A large one is cut at line ends into stretches that threads scan into
// states of their own; these join the review's state in text order, which gives exactly what
// one scan from start to end gives. Where the stretches together would pass a limit of the
// review, or one fails, the text is scanned again in one piece so that the error is the one
// met first.
Status scan_text_source(ExtractionState& state, const SourceInput& source) {
  const std::string_view content = source.content;
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t chunks = std::min(threads, content.size() / kMinChunkBytes);
  if (chunks < 2) return scan_text_lines(state, source, content, 1);

  struct Stretch {
    std::string_view text;
    std::size_t first_line;
  };
  std::vector<Stretch> stretches;
  std::size_t start = 0, line = 1;
  for (std::size_t i = 1; i <= chunks && start < content.size(); ++i) {
    std::size_t end = content.size();
    if (i < chunks) {
      end = content.find('\n', std::max(start, content.size() * i / chunks));
      end = end == std::string_view::npos ? content.size() : end + 1;
    }
    const std::string_view text = content.substr(start, end - start);
    stretches.push_back({text, line});
    line += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    start = end;
  }
  std::vector<std::unique_ptr<ExtractionState>> parts;
  std::vector<std::future<Status>> scans;
  for (const Stretch& stretch : stretches) {
    ExtractionState& own = *parts.emplace_back(
        std::make_unique<ExtractionState>(state.profile, state.context_windows, state.clock));
    own.defer_observations = true;
    scans.push_back(std::async(std::launch::async, [&own, &source, stretch] {
      return scan_text_lines(own, source, stretch.text, stretch.first_line);
    }));
  }
  bool scanned = true;
  for (auto& scan : scans) scanned = scan.get().has_value() && scanned;
  std::vector<ExtractionState*> views;
  for (auto& part : parts) views.push_back(part.get());
  if (!scanned || !parts_fit(state, views)) return scan_text_lines(state, source, content, 1);
  for (auto& part : parts) merge_part(state, *part);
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
    review.indicators.push_back(std::move(indicator));
  }
  std::vector<std::string> fingerprints =
      model::indicator_evidence_digests(review.indicators, review.profile_hash);
  for (std::size_t i = 0; i < fingerprints.size(); ++i) {
    review.indicators[i].decision.context_fingerprint = std::move(fingerprints[i]);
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
