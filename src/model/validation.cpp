#include "model/validation.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/digest.h"
#include "base/limits.h"
#include "base/parallel.h"
#include "base/range_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "model/limits.h"
#include "model/reading_refusal.h"

namespace tallyport::model {

using base::Error;
using base::Status;

std::string import_issues_to_json(const std::vector<ImportIssue>& issues) {
  std::string out;
  JsonWriter w(out, JsonWriter::Style::compact);
  w.begin_array();
  for (const auto& issue : issues) write_json(w, issue);
  w.end_array();
  return out;
}

namespace {

// The checks of the stored review that pass before its fresh analysis starts.
Status check_analysis_inputs(const Review& review, const ReviewValidationServices& services) {
  if (auto s = services.validate_profile(review.profile); !s) return s;
  if (auto s = services.validate_export_columns(review.profile.export_settings.columns); !s) {
    return s;
  }
  if (review.profile_hash != review.profile.digest()) {
    return Error(
        "The review profile was changed. Rescan its sources to review under the new profile.");
  }
  return {};
}

base::Future<base::Result<Review>> start_fresh_analysis(const Review& review,
                                                        const ReviewValidationServices& services) {
  return base::submit(
      services.executor(), [&services, sources = review.sources, profile = review.profile,
                            title = review.title]() mutable {
        return services.analyse_sources_to_compare(std::move(sources), profile, title);
      });
}

// The bits, by member index, of the members the fresh analysis takes.
std::size_t analysis_input_members() {
  static const std::size_t bits = [] {
    constexpr std::string_view kInputs[] = {"engine_version", "title", "profile", "profile_hash",
                                            "sources"};
    std::size_t found = 0, index = 0;
    const Review probe{};
    Review::fields(probe, [&](Field f, const auto&) {
      for (std::string_view key : kInputs) {
        if (f.key == key) found |= std::size_t{1} << index;
      }
      ++index;
    });
    return found;
  }();
  return bits;
}

}  // namespace

EarlyDeepCheck::EarlyDeepCheck(const ReviewValidationServices& services)
    : services_(services), wanted_(analysis_input_members()) {}

void EarlyDeepCheck::member_read(const Review& review, std::size_t index) {
  if (wanted_ == 0) return;
  wanted_ &= ~(std::size_t{1} << index);
  if (wanted_ != 0) return;
  if (review.engine_version != kEngineVersion || review.sources.size() > kMaxReviewSources) {
    return;
  }
  if (!check_analysis_inputs(review, services_)) return;
  fresh_ = start_fresh_analysis(review, services_);
}

namespace {

// The review's own fields and its limits.
Status check_review_head(const Review& review, const ReviewValidationServices& services) {
  if (review.schema_version != 1) {
    return Error(
        fmt::format("Unsupported review schema {}; expected {}", review.schema_version, 1));
  }
  if (!is_document_id(review.id)) return Error("Invalid document ID");
  if (auto s = check_analysis_inputs(review, services); !s) return s;
  if (review.sources.size() > model::kMaxReviewSources ||
      review.indicators.size() > kMaxReviewIndicators) {
    return Error("Review exceeds the supported source/indicator limits",
                 base::ErrorKind::too_large);
  }
  return {};
}

using SourcesById = std::map<std::string_view, const SourceInput*>;

// The sources' ids, their digests (unless already compared) and their size together; on
// success `sources` holds them by id.
Status check_review_sources(const Review& review, const ReviewValidationServices& services,
                            bool fingerprints_taken, SourcesById& sources) {
  std::vector<std::string> content_digests(review.sources.size());
  if (!fingerprints_taken) {
    base::for_each_index(services.executor(), review.sources.size(), 1, [&](std::size_t i) {
      content_digests[i] = base::sha256_hex(review.sources[i].content);
    });
  }
  std::size_t content_bytes = 0;
  for (std::size_t i = 0; i < review.sources.size(); ++i) {
    const SourceInput& source = review.sources[i];
    if (!is_document_id(source.id)) return Error("Invalid document ID");
    if (!sources.emplace(source.id, &source).second) return Error("Duplicate source ID");
    if (!fingerprints_taken && source.sha256 != content_digests[i]) {
      return Error(fmt::format("Source {} changed since its review; rescan it",
                               base::echoed_text(source.name)),
                   base::ErrorKind::conflict);
    }
    content_bytes += source.content.size();
  }
  if (content_bytes > base::kMaxTextBytes) {
    return Error("Source content exceeds the 20 MiB limit", base::ErrorKind::too_large);
  }
  return {};
}

// What one indicator's checks find, worked out on several threads.
enum class Provenance : unsigned char { matches, unknown_source, other_source };
struct IndicatorFindings {
  std::string fingerprint;
  bool identity_matches = false;
  Provenance provenance = Provenance::matches;
};

IndicatorFindings find_indicator_facts(const Indicator& indicator, const SourcesById& sources) {
  IndicatorFindings f;
  f.identity_matches = indicator.id == indicator_identity(indicator.kind, indicator.value);
  // Observations of one source mostly share its texts' buffers: those seen to match once
  // match again.
  const char* matched_id = nullptr;
  const char* matched_name = nullptr;
  const char* matched_sha256 = nullptr;
  for (const auto& o : indicator.observations) {
    if (matched_id != nullptr && o.source_id.data() == matched_id &&
        o.source_name.data() == matched_name && o.source_sha256.data() == matched_sha256) {
      continue;
    }
    auto it = sources.find(o.source_id);
    if (it == sources.end()) {
      f.provenance = Provenance::unknown_source;
      return f;
    }
    if (o.source_name != it->second->name || o.source_sha256 != it->second->sha256) {
      f.provenance = Provenance::other_source;
      return f;
    }
    matched_id = o.source_id.data();
    matched_name = o.source_name.data();
    matched_sha256 = o.source_sha256.data();
  }
  return f;
}

// Every indicator's identity, provenance and decision fingerprint, and the observations'
// count. What each indicator's checks find is worked out on several threads; the first failure
// in review order is then the error, as when they ran one after another.
Status check_review_indicators(const Review& review, const ReviewValidationServices& services,
                               bool fingerprints_taken, const SourcesById& sources) {
  std::vector<IndicatorFindings> found(review.indicators.size());
  base::for_each_index(services.executor(), review.indicators.size(), 64, [&](std::size_t at) {
    const Indicator& indicator = review.indicators[at];
    found[at] = find_indicator_facts(indicator, sources);
    if (!fingerprints_taken) {
      found[at].fingerprint = indicator_evidence_digest(indicator, review.profile_hash);
    }
  });
  std::unordered_set<std::string_view> seen;
  seen.reserve(review.indicators.size());
  std::size_t observations = 0;
  for (std::size_t at = 0; at < review.indicators.size(); ++at) {
    const Indicator& indicator = review.indicators[at];
    if (!seen.insert(indicator.id).second) return Error("Duplicate indicator ID");
    if (!found[at].identity_matches) return Error("Indicator identity does not match its value");
    if (indicator.observations.empty()) {
      return Error(fmt::format("Indicator {} is missing its provenance",
                               base::echoed_text(indicator.value)));
    }
    if (found[at].provenance == Provenance::unknown_source) {
      return Error("An observation references an unknown source");
    }
    if (found[at].provenance == Provenance::other_source) {
      return Error("An observation does not match its source");
    }
    observations += indicator.observations.size();
    if (!fingerprints_taken && indicator.decision.context_fingerprint != found[at].fingerprint) {
      return Error(fmt::format("Evidence for {} changed since its decision; rescan the source",
                               base::echoed_text(indicator.value)),
                   base::ErrorKind::conflict);
    }
  }
  if (observations > kMaxReviewObservations) {
    return Error("Review exceeds 250,000 observations", base::ErrorKind::too_large);
  }
  return {};
}

// What a deep-check refusal tells the analyst to do: the review's decisions carry over to a
// fresh reading of its sources wherever the evidence they were made on is unchanged.
constexpr ReadingRefusals kReadAgain{
    "review",
    "import its sources again into a case and run `case reuse` from this review to carry its "
    "decisions over."};

// The deep check's comparison of the stored review with a fresh analysis of its sources.
Status check_fresh_analysis(const Review& review, Review& fresh, Review* keep_fresh,
                            base::Executor& executor) {
  // The fresh review holds as many small texts as the stored one, made on many threads;
  // freeing them on several threads takes a fraction of the time one takes.
  struct FreeInParallel {
    Review& review;
    Review* keep;
    base::Executor& executor;
    ~FreeInParallel() {
      if (keep != nullptr) {
        *keep = std::move(review);
        return;
      }
      try {
        base::for_each_index(executor, review.indicators.size(), 64, [&](std::size_t i) {
          std::vector<Observation>().swap(review.indicators[i].observations);
        });
      } catch (...) {
        // No memory for the tasks: the review is freed here as it goes.
      }
    }
  } free_fresh{fresh, keep_fresh, executor};
  std::unordered_map<std::string_view, std::size_t> by_id;
  by_id.reserve(fresh.indicators.size());
  for (std::size_t i = 0; i < fresh.indicators.size(); ++i) {
    by_id.emplace(fresh.indicators[i].id, i);
  }
  if (fresh.indicators.size() != review.indicators.size()) {
    // One reading holds an indicator the other lacks; the refusal names the first.
    for (const auto& stored : review.indicators) {
      if (!by_id.contains(stored.id)) return kReadAgain.not_extracted(stored);
    }
    std::unordered_set<std::string_view> stored_ids;
    stored_ids.reserve(review.indicators.size());
    for (const auto& stored : review.indicators) stored_ids.insert(stored.id);
    for (const auto& extracted : fresh.indicators) {
      if (!stored_ids.contains(extracted.id)) return kReadAgain.not_held(extracted);
    }
  }
  // The stored fingerprints are those of the stored evidence, checked above; a fresh indicator's
  // fingerprint under the same hash equals its stored one exactly when its evidence is the same,
  // which is told without taking it.
  for (std::size_t at = 0; at < review.indicators.size(); ++at) {
    auto it = by_id.find(review.indicators[at].id);
    if (it == by_id.end()) return kReadAgain.not_extracted(review.indicators[at]);
    if (!same_evidence(review.indicators[at], fresh.indicators[it->second])) {
      return kReadAgain.evidence_differs(review.indicators[at], fresh.indicators[it->second]);
    }
  }
  if (import_issues_to_json(fresh.issues) != import_issues_to_json(review.issues)) {
    return kReadAgain.issues_differ(review.issues, fresh.issues);
  }
  return {};
}

}  // namespace

Status validate_review(const Review& review, bool deep, const ReviewValidationServices& services,
                       DeepCheckParts parts) {
  base::Future<base::Result<Review>>& fresh_analysis = parts.fresh;
  TP_TRY_STATUS(check_review_head(review, services));
  // The deep check's fresh analysis of the sources runs alongside the checks of the stored
  // review below, and is looked at only once they have passed.
  if (deep && review.engine_version == kEngineVersion && !fresh_analysis.valid()) {
    fresh_analysis = start_fresh_analysis(review, services);
  }
  SourcesById sources;
  TP_TRY_STATUS(check_review_sources(review, services, parts.fingerprints_taken, sources));
  TP_TRY_STATUS(check_review_indicators(review, services, parts.fingerprints_taken, sources));
  if (parts.once_checked) parts.once_checked();
  if (!deep || review.engine_version != kEngineVersion) return {};
  auto fresh = fresh_analysis.get();
  if (!fresh) return std::move(fresh).error();
  return check_fresh_analysis(review, *fresh, parts.keep_fresh, services.executor());
}

namespace {

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!base::is_ascii_hex_digit(c)) return false;
  }
  return true;
}

}  // namespace

Status validate_case_name(std::string_view name) {
  if (base::trim(name).empty() || name.size() > kMaxCaseNameBytes) {
    return Error(base::out_of_range_text("Case names", 1, kMaxCaseNameBytes, "bytes"));
  }
  return {};
}

Status validate_case(const Case& c, bool deep, const ReviewValidationServices& services) {
  if (c.schema_version != 1) return Error("Unsupported case schema");
  if (!is_document_id(c.id)) return Error("Invalid document ID");
  if (auto s = validate_case_name(c.name); !s) return s;
  if (auto s = services.validate_profile(c.profile); !s) return s;
  if (auto s = services.validate_export_columns(c.profile.export_settings.columns); !s) return s;
  if (c.reviews.size() > kMaxCaseReviews || c.releases.size() > kMaxCaseReleases) {
    return Error("A case supports up to 500 reviews and 500 publications; start a new case");
  }
  std::set<std::string_view> review_ids;
  for (const auto& r : c.reviews) {
    if (!review_ids.insert(r.id).second) return Error("Duplicate review identity in case");
    if (auto s = validate_review(r, deep, services); !s) return s;
  }
  std::set<std::string_view> release_ids;
  for (const auto& rel : c.releases) {
    if (!release_ids.insert(rel.id).second) return Error("Duplicate publication identity");
    if (rel.review_id != rel.snapshot.id) return Error("Publication review identity mismatch");
    if (!is_hex64(rel.sha256)) return Error("Invalid publication hash");
    if (auto s = validate_review(rel.snapshot, deep, services); !s) return s;
  }
  return {};
}

}  // namespace tallyport::model
