#include "engine/analysis.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <set>

#include "base/digest.h"
#include "base/limits.h"
#include "base/parallel.h"
#include "base/text.h"
#include "base/uuid.h"
#include "engine/export_columns.h"
#include "engine/extraction.h"
#include "engine/extraction_state.h"
#include "engine/internal/classification.h"
#include "engine/internal/mapped_records.h"
#include "engine/profile_validation.h"
#include "engine/text_table.h"
#include "engine/warning_list.h"
#include "model/limits.h"

namespace tallyport::engine {

using base::Error;
using base::Result;
using base::Status;
using model::InputFormat;
using model::Review;
using model::SourceInput;

namespace {

constexpr std::size_t kMaxSourceIdBytes = 256;
constexpr std::size_t kMaxSourceNameBytes = 4096;

// Without `compare_digests`, the sources' digests are taken as their contents' (the caller
// has compared them). `separators` gets each text source's cell separator (read_text_shape),
// found in the same read of its content that looks for NUL bytes; 0 for the others.
Status check_sources(const std::vector<SourceInput>& sources, base::Executor& executor,
                     bool compare_digests, std::vector<char>& separators) {
  if (sources.empty()) return Error("Import at least one source");
  if (sources.size() > model::kMaxReviewSources)
    return Error("At most 200 sources are supported per review");
  std::size_t total = 0;
  for (const auto& s : sources) {
    if (total + s.content.size() < total) return Error("Input size overflow");
    total += s.content.size();
  }
  if (total > base::kMaxTextBytes)
    return Error("Combined input exceeds 20 MiB limit", base::ErrorKind::too_large);
  // The contents are hashed and searched on several threads; the checks then run in order,
  // so the error is the one met first.
  struct ContentCheck {
    bool hash_matches = false;
    bool has_nul = false;
  };
  std::vector<ContentCheck> contents(sources.size());
  separators.assign(sources.size(), 0);
  base::for_each_index(executor, sources.size(), 1, [&](std::size_t i) {
    const SourceInput& s = sources[i];
    contents[i].hash_matches = !compare_digests || s.sha256 == base::sha256_hex(s.content);
    if (s.format == InputFormat::text) {
      const TextShape shape = read_text_shape(s.content);
      contents[i].has_nul = shape.has_nul;
      separators[i] = shape.cell_separator;
    } else {
      contents[i].has_nul = s.content.view().find('\0') != std::string::npos;
    }
  });
  std::set<std::string_view> ids;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const SourceInput& s = sources[i];
    if (s.id.empty() || s.id.size() > kMaxSourceIdBytes || !ids.insert(s.id).second) {
      return Error("Source IDs must be nonempty, unique, and at most 256 bytes");
    }
    if (s.name.size() > kMaxSourceNameBytes)
      return Error("Source name exceeds 4,096 bytes", base::ErrorKind::too_large);
    if (!contents[i].hash_matches) {
      return Error(
          fmt::format("Source '{}' hash does not match its content", base::echoed_text(s.name)));
    }
    if (contents[i].has_nul) {
      return Error(fmt::format("Source '{}' contains NUL bytes and appears to be binary",
                               base::echoed_text(s.name)));
    }
  }
  return {};
}

// Lines end at each line feed; a carriage return directly before it goes with it, and a
// final line feed starts no further line. `content` starts at the start of line `first`;
// `cell_separator` is the text's (read_text_shape).
Status scan_text_lines(ExtractionState& state, const SourceInput& source, std::string_view content,
                       std::size_t first, char cell_separator) {
  std::size_t start = 0;
  std::size_t number = first - 1;
  // "line {}", its number written anew in place for each line.
  constexpr std::string_view kLine = "line ";
  char prefix[kLine.size() + std::numeric_limits<std::size_t>::digits10 + 1];
  std::memcpy(prefix, kLine.data(), kLine.size());
  while (start < content.size()) {
    std::size_t end = content.find('\n', start);
    const bool has_newline = end != std::string_view::npos;
    if (!has_newline) end = content.size();
    std::string_view line = content.substr(start, end - start);
    if (has_newline && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    const char* prefix_end =
        std::to_chars(prefix + kLine.size(), prefix + sizeof prefix, number).ptr;
    const std::string_view location_prefix(prefix, static_cast<std::size_t>(prefix_end - prefix));
    TP_TRY_STATUS(extract_candidates(state, source, line, location_prefix, EvidenceText(line),
                                     cell_separator));
    start = has_newline ? end + 1 : end;
  }
  return {};
}

// The line feeds in `text`, found by memchr, which reads many bytes a step.
std::size_t count_line_feeds(std::string_view text) {
  std::size_t count = 0;
  const char* at = text.data();
  const char* const end = text.data() + text.size();
  while (at < end) {
    const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    if (found == nullptr) break;
    ++count;
    at = static_cast<const char*>(found) + 1;
  }
  return count;
}

// Below this a text is not worth a thread.
constexpr std::size_t kMinChunkBytes = 256 * 1024;

// A large text source cut at line ends into stretches that threads scan into states of their
// own; these join the review's state in text order, which gives exactly what one scan from
// start to end gives.
struct StretchedText {
  struct Stretch {
    std::string_view text;
    std::size_t first_line;
    std::unique_ptr<ExtractionState> part;
    // Set by the scanner.
    bool scanned = false;
    std::exception_ptr failure;
  };
  const SourceInput* source = nullptr;
  char cell_separator = 0;
  std::vector<Stretch> stretches;
};

// The stretches of `source`, or none where it is too small to share out.
StretchedText stretch_text(const ExtractionState& state, const SourceInput& source,
                           char cell_separator, std::size_t threads) {
  StretchedText cut;
  cut.source = &source;
  cut.cell_separator = cell_separator;
  const std::string_view content = source.content;
  const std::size_t chunks = std::min(threads, content.size() / kMinChunkBytes);
  if (chunks < 2) return cut;
  std::size_t start = 0, line = 1;
  for (std::size_t i = 1; i <= chunks && start < content.size(); ++i) {
    std::size_t end = content.size();
    if (i < chunks) {
      end = content.find('\n', std::max(start, content.size() * i / chunks));
      end = end == std::string_view::npos ? content.size() : end + 1;
    }
    const std::string_view text = content.substr(start, end - start);
    auto part = std::make_unique<ExtractionState>(state.profile, state.context_windows, state.clock,
                                                  state.canonical_cache);
    part->defer_observations = true;
    part->is_part = true;
    part->evidence_digests = state.evidence_digests;
    cut.stretches.push_back({text, line, std::move(part), false, nullptr});
    line += count_line_feeds(text);
    start = end;
  }
  return cut;
}

// Scans the stretches of every text on the executor, in text order, while the caller joins
// each text to the review as soon as its stretches are done: the sources of a review are
// analysed side by side, and joining one overlaps scanning the next. A stretch is handed out
// once it is within a few stretches of the join, so a review of many sources is never held
// twice; the caller scans those of the text it waits for that no worker has begun. Ending it
// waits for what was handed out.
class StretchScanner {
 public:
  StretchScanner(std::vector<StretchedText>& texts, base::Executor& executor) : drops_(executor) {
    for (auto& text : texts) {
      if (text.stretches.empty()) continue;
      groups_.push_back(std::make_unique<base::TaskGroup>(executor));
      for (auto& stretch : text.stretches) {
        jobs_.push_back({&stretch, &text, groups_.back().get()});
      }
    }
    window_ = executor.concurrency();
    hand_out(window_);
  }
  StretchScanner(const StretchScanner&) = delete;
  StretchScanner& operator=(const StretchScanner&) = delete;
  // What was handed out and not begun is skipped as the groups wait for it.
  ~StretchScanner() { stopping_.store(true); }

  // Waits until every stretch of `text`, the next to be joined, is scanned; an exception a scan
  // threw (allocation failure) is thrown here.
  void wait(const StretchedText& text) {
    if (text.stretches.empty()) return;
    hand_out(joined_ + text.stretches.size());
    jobs_[joined_].group->wait();
    for (const auto& stretch : text.stretches) {
      if (stretch.failure) std::rethrow_exception(stretch.failure);
    }
  }

  // Drops joined stretches on the executor; the scanner waits for it at its end.
  void drop(std::vector<StretchedText::Stretch> stretches) {
    drops_.run([gone = std::move(stretches)]() mutable { gone.clear(); });
  }

  // Waits until the joined stretches are dropped, so that their memory is given back before
  // what follows takes more.
  void wait_for_drops() { drops_.wait(); }

  // Counts `stretches` more as joined, so that more may be handed out.
  void joined(std::size_t stretches) {
    joined_ += stretches;
    hand_out(joined_ + window_);
  }

 private:
  struct Job {
    StretchedText::Stretch* stretch;
    const StretchedText* text;
    base::TaskGroup* group;  // its text's
  };

  // Hands out the stretches before `end`.
  void hand_out(std::size_t end) {
    for (; handed_ < jobs_.size() && handed_ < end; ++handed_) {
      const Job& job = jobs_[handed_];
      job.group->run([this, &job] { scan(job); });
    }
  }

  void scan(const Job& job) {
    if (stopping_.load()) return;
    StretchedText::Stretch& stretch = *job.stretch;
    try {
      stretch.scanned = scan_text_lines(*stretch.part, *job.text->source, stretch.text,
                                        stretch.first_line, job.text->cell_separator)
                            .has_value();
    } catch (...) {
      stretch.failure = std::current_exception();
    }
  }

  std::vector<Job> jobs_;
  // One group per text, so that waiting for a text runs only its own stretches here.
  std::vector<std::unique_ptr<base::TaskGroup>> groups_;
  base::TaskGroup drops_;
  std::size_t handed_ = 0;  // stretches handed out, in job order
  std::size_t joined_ = 0;  // stretches joined
  std::size_t window_ = 0;  // how far ahead of them stretches are handed out
  std::atomic<bool> stopping_{false};
};

// Joins a text's scanned stretches to the review's state. Where they together would pass a
// limit of the review, or one failed, the text is scanned again in one piece so that the error
// is the one met first.
Status join_text(ExtractionState& state, StretchedText& text, StretchScanner& scanner,
                 base::Executor& executor) {
  const SourceInput& source = *text.source;
  if (text.stretches.empty()) {
    return scan_text_lines(state, source, source.content, 1, text.cell_separator);
  }
  scanner.wait(text);
  scanner.joined(text.stretches.size());
  bool scanned = true;
  std::vector<ExtractionState*> parts;
  for (auto& stretch : text.stretches) {
    scanned = scanned && stretch.scanned;
    parts.push_back(stretch.part.get());
  }
  if (!scanned || !parts_fit(state, parts)) {
    text.stretches.clear();
    return scan_text_lines(state, source, source.content, 1, text.cell_separator);
  }
  // The review's state takes one part per text; they are dropped off this thread.
  merge_parts(state, parts, executor);
  scanner.drop(std::move(text.stretches));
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
        fmt::format("Matches local warning list '{}' ({}). This is review context, not a benign "
                    "or malicious verdict.",
                    list.name, model::as_text(list.type)),
        list.name});
  }
}

}  // namespace

Status check_profile(const model::Profile& profile) {
  return validate_profile(profile, &validate_warninglist);
}

namespace {

// The analysis of analyse_sources; with `take`, each indicator goes to it instead of into the
// review, and no fingerprint is made; without `fingerprints`, neither fingerprints nor the
// observations' evidence digests are made; without `compare_digests`, the sources' digests are
// taken as their contents'.
Result<Review> analyse_handing_to(std::vector<SourceInput> sources, const model::Profile& profile,
                                  const std::string& title, const FieldMappings* mappings,
                                  const base::Clock& clock, base::Executor& executor,
                                  const IndicatorSink* take, bool fingerprints = true,
                                  bool compare_digests = true) {
  TP_TRY_STATUS(check_profile(profile));
  std::vector<char> separators;
  TP_TRY_STATUS(check_sources(sources, executor, compare_digests, separators));

  ExtractionState state(profile, mappings == nullptr, clock);
  state.defer_observations = true;
  state.evidence_digests = fingerprints;
  std::vector<StretchedText> texts;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].format == InputFormat::text) {
      texts.push_back(stretch_text(state, sources[i], separators[i], executor.concurrency()));
    }
  }
  StretchScanner scanner(texts, executor);
  auto next_text = texts.begin();
  for (const auto& source : sources) {
    if (source.format == InputFormat::text) {
      TP_TRY_STATUS(join_text(state, *next_text++, scanner, executor));
      continue;
    }
    const model::FieldMapping* mapping = nullptr;
    if (mappings != nullptr) {
      auto it = mappings->find(source.id);
      if (it != mappings->end()) mapping = &it->second;
    }
    TP_TRY_STATUS(route_structured_source(state, source, mapping, mappings != nullptr, &executor));
  }
  // Every candidate is scanned: the canonical forms go with the last stretch that holds them.
  state.canonical_cache.reset();
  scanner.wait_for_drops();
  file_pending_observations(state, executor);

  Review review;
  review.schema_version = 1;
  review.engine_version = std::string(model::kEngineVersion);
  review.profile_hash = profile.digest();
  TP_TRY_ASSIGN(const auto lists, compile_warning_lists(profile.warning_lists));
  if (take == nullptr) review.indicators.reserve(state.indicators.size());
  // Each entry of the table is freed as its indicator moves into the review, so the table's
  // entries and their keys are never held beside the whole list.
  while (!state.indicators.empty()) {
    auto entry = state.indicators.extract(state.indicators.begin());
    model::Indicator& indicator = entry.mapped();
    if (take != nullptr) {
      classify_indicator(indicator);
      add_warning_list_findings(lists, indicator);
      (*take)(std::move(indicator));
    } else {
      review.indicators.push_back(std::move(indicator));
    }
  }
  // An indicator's findings, and then its fingerprint over them and its evidence, depend on it
  // alone: each is worked out on one of the executor's threads, in one pass over the list.
  base::for_each_index(executor, review.indicators.size(), 64, [&](std::size_t i) {
    model::Indicator& indicator = review.indicators[i];
    classify_indicator(indicator);
    add_warning_list_findings(lists, indicator);
    if (fingerprints) {
      indicator.decision.context_fingerprint =
          model::indicator_evidence_digest(indicator, review.profile_hash);
    }
  });
  review.id = base::new_uuid();
  review.title = title;
  review.created_at = base::now_rfc3339(clock);
  review.profile = profile;
  review.sources = std::move(sources);
  review.issues = std::move(state.issues);
  return review;
}

Status check_workflow_mappings(const std::vector<SourceInput>& sources,
                               const FieldMappings& mappings) {
  for (const auto& source : sources) {
    if (source.format == InputFormat::text) continue;
    auto it = mappings.find(source.id);
    if (it == mappings.end()) {
      return Error(fmt::format("Structured source '{}' requires a field mapping",
                               base::echoed_text(source.name)));
    }
    TP_TRY_STATUS(validate_field_mapping(it->second));
  }
  return base::Ok{};
}

}  // namespace

Result<Review> analyse_sources(std::vector<SourceInput> sources, const model::Profile& profile,
                               const std::string& title, const FieldMappings* mappings,
                               const base::Clock& clock, base::Executor& executor) {
  return analyse_handing_to(std::move(sources), profile, title, mappings, clock, executor, nullptr);
}

Result<Review> analyse_workflow_sources(std::vector<SourceInput> sources,
                                        const model::Profile& profile, const std::string& title,
                                        const FieldMappings& mappings, const base::Clock& clock,
                                        base::Executor& executor) {
  TP_TRY_STATUS(check_workflow_mappings(sources, mappings));
  return analyse_handing_to(std::move(sources), profile, title, &mappings, clock, executor,
                            nullptr);
}

Result<Review> analyse_workflow_sources(std::vector<SourceInput> sources,
                                        const model::Profile& profile, const std::string& title,
                                        const FieldMappings& mappings, const base::Clock& clock,
                                        base::Executor& executor, const IndicatorSink& take) {
  TP_TRY_STATUS(check_workflow_mappings(sources, mappings));
  return analyse_handing_to(std::move(sources), profile, title, &mappings, clock, executor, &take);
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
  return engine::analyse_sources(std::move(sources), profile, title, nullptr, clock_, executor_);
}

Result<Review> EngineServices::analyse_sources_to_compare(std::vector<SourceInput> sources,
                                                          const model::Profile& profile,
                                                          const std::string& title) const {
  return analyse_handing_to(std::move(sources), profile, title, nullptr, clock_, executor_, nullptr,
                            false, false);
}

Result<Review> EngineServices::analyse_imported_sources(std::vector<SourceInput> sources,
                                                        const model::Profile& profile,
                                                        const std::string& title) const {
  return analyse_handing_to(std::move(sources), profile, title, nullptr, clock_, executor_, nullptr,
                            true, false);
}

}  // namespace tallyport::engine
