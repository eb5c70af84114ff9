#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "base/time.h"
#include "engine/canonical.h"
#include "engine/internal/huge_page_allocator.h"
#include "model/enums.h"
#include "model/profile.h"
#include "model/review.h"

namespace tallyport::engine {

// The size limits of one review.
inline constexpr std::size_t kMaxIndicators = 100'000;
inline constexpr std::size_t kMaxObservations = 250'000;
inline constexpr std::size_t kMaxImportIssues = 250'000;
// Clipping of recorded texts, in characters.
inline constexpr std::size_t kIssueRawChars = 512;
inline constexpr std::size_t kContextChars = 640;

// The unit of evidence a scanned text belongs to (a line, a JSON string, a CSV row, an
// object's context) with its SHA-256 taken once, when first asked for, however many texts of
// it are scanned. Borrows the text.
class EvidenceText {
 public:
  explicit EvidenceText(std::string_view text);
  std::string_view text() const { return text_; }
  // As 64 lower-case hexadecimal digits, shared by every observation of the text.
  const model::SharedText& sha256() const;
  // The text clipped as an observation's context, made once and shared by every observation
  // whose context is the whole text.
  const model::SharedText& clipped_context() const;

 private:
  std::string_view text_;
  mutable std::optional<model::SharedText> sha256_;
  mutable std::optional<model::SharedText> clipped_context_;
};

// Orders indicators by kind (in kind order), then by the bytes of the value; transparent so
// that a lookup needs no copy of the value.
struct IndicatorKeyLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    if (a.first != b.first) return a.first < b.first;
    return std::string_view(a.second) < std::string_view(b.second);
  }
};

// What the extraction removed from a match to make its candidate, which the finding on the
// indicator names.
struct Trimming {
  bool punctuation = false;  // probable trailing prose punctuation (URLs)
  bool marks = false;        // the marks of emphasis, inline code, passthrough or quotes around it
  bool any() const { return punctuation || marks; }
  // Adds what `more` removed; whether that is something this did not hold yet.
  bool widen(Trimming more) {
    const Trimming before = *this;
    punctuation = punctuation || more.punctuation;
    marks = marks || more.marks;
    return *this != before;
  }
  bool operator==(const Trimming&) const = default;
};

// The text of the finding on an indicator of `kind` from whose matches `trimming` was removed
// (at least one of its members set): what was removed and from what kind of indicator.
std::string_view trimming_finding_message(model::IndicatorKind kind, Trimming trimming);

using IndicatorKey = std::pair<model::IndicatorKind, std::string>;
using IndicatorTable = std::map<IndicatorKey, model::Indicator, IndicatorKeyLess>;

// An observation recorded while filing is deferred, waiting to join its indicator's list.
struct PendingObservation {
  // The next observation of the same indicator. The observations of one indicator are chained
  // in recording order, so that a stretch joins by hanging its chain after the one it joins,
  // moving no observation, and filing reads each indicator's observations in order.
  PendingObservation* next = nullptr;
  const model::SourceInput* source = nullptr;
  std::string location;
  model::SharedText raw;
  model::SharedText context;
  // The digest of the observation's evidence text, shared by the observations of one text.
  model::SharedText evidence;
};

// The observations of one indicator waiting to be filed.
struct PendingList {
  PendingObservation* head = nullptr;
  PendingObservation* tail = nullptr;
  std::size_t count = 0;
  // Adds `seen` at the end.
  void append(PendingObservation& seen);
  // Hangs the observations of `later` after these, leaving it empty.
  void splice(PendingList& later);
};

// What the state of one stretch of a text keeps of an indicator: its observations wait, and
// the indicator itself is made only once the stretch joins the review, so that one seen in
// many stretches is made once.
struct PartIndicator {
  model::IndicatorKind kind = model::IndicatorKind::ipv4;
  // What its matches lost, all of them together.
  Trimming trimmed;
  std::size_t hash = 0;    // PartIndicatorTable::hash_with_kind
  std::string_view value;  // in the arena of the table that holds it
  // Its observations recorded in the stretch and in the stretches joined to it; in the review's
  // state, those of its indicator.
  PendingList pending;
  // In the review's state, the indicator it stands for.
  model::Indicator* indicator = nullptr;
};

// The indicators of a stretch's state, found by kind and value through a hash table while the
// stretch is recorded, and put in key order only when the stretches of a text join the review.
// The entries, their values and the table live in `arena`; an entry never moves.
class PartIndicatorTable {
 public:
  explicit PartIndicatorTable(std::pmr::memory_resource* arena)
      : arena_(arena), entries_(arena), slots_(arena) {}
  PartIndicatorTable(const PartIndicatorTable&) = delete;
  PartIndicatorTable& operator=(const PartIndicatorTable&) = delete;

  // The hash of an entry of `kind` whose value's SharedTextTable::hash_of is `value_hash`, so
  // that a value hashed for the raw texts is not hashed again.
  static std::size_t hash_with_kind(model::IndicatorKind kind, std::size_t value_hash) noexcept;

  std::size_t size() const { return entries_.size(); }
  // The entry of `kind` and `value` (whose hash_of is `hash`), or null.
  PartIndicator* find(model::IndicatorKind kind, std::string_view value, std::size_t hash) const;
  // Adds an entry the table lacks, with a copy of `value`.
  PartIndicator& add(model::IndicatorKind kind, std::string_view value, std::size_t hash);
  // The same, for a `value` that outlives the table where it is.
  PartIndicator& add_in_place(model::IndicatorKind kind, std::string_view value, std::size_t hash);
  // In the order they were added.
  const std::pmr::deque<PartIndicator>& entries() const { return entries_; }
  std::pmr::deque<PartIndicator>& entries() { return entries_; }
  // The entries by kind (in kind order), then by the bytes of the value.
  std::vector<PartIndicator*> in_key_order();

 private:
  void grow();

  std::pmr::memory_resource* arena_;
  std::pmr::deque<PartIndicator> entries_;
  // Open addressing, a power of two in size, at most half full.
  std::pmr::vector<PartIndicator*> slots_;
};

// Observations of one stretch waiting to be filed, in an arena of their own: given back whole
// once they are filed, instead of left as holes among the texts the observations keep.
struct PendingRun {
  PendingRun() = default;
  PendingRun(const PendingRun&) = delete;
  PendingRun& operator=(const PendingRun&) = delete;

  internal::MappedResource blocks;
  std::pmr::monotonic_buffer_resource arena{internal::kFirstArenaBlock, &blocks};
  std::pmr::deque<PendingObservation> entries{&arena};
};

// The identifier, name and digest of one source as its observations share them.
struct SharedSourceTexts {
  const model::SourceInput* source = nullptr;
  model::SharedText id, name, sha256;
};

// Buffers the scans of one state reuse from text to text: the spans each pass has taken.
struct ScanScratch {
  using Span = std::pair<std::size_t, std::size_t>;
  std::vector<Span> earlier, current, merged;
};

// Everything one analysis has found so far. Owned by the analysis, lent to each
// extraction call, used by one thread at a time.
struct ExtractionState {
  // `profile` and `clock` are borrowed for the life of the state. The state of a stretch shares
  // the canonical-form cache of the state it joins; without one, the state has its own.
  ExtractionState(const model::Profile& profile, bool context_windows, const base::Clock& clock,
                  std::shared_ptr<CanonicalCache> cache = nullptr);

  bool allows(model::IndicatorKind kind) const {
    return (allowed_kinds_ >> static_cast<unsigned>(kind)) & 1u;
  }
  // The clock's time as RFC 3339 text, formatted again only when the time has moved since it
  // was last asked for (a fixed evaluation time is formatted once).
  const std::string& now_text();

  std::vector<model::ImportIssue> issues;
  // Digest of the evidence text of the extraction in progress, shared by its observations.
  model::SharedText evidence_sha256;
  // Without it, observations hold no evidence digest: an analysis made only to be compared
  // with a stored one never reads them.
  bool evidence_digests = true;
  const model::Profile& profile;
  IndicatorTable indicators;
  std::size_t observation_count = 0;
  bool context_windows;
  const base::Clock& clock;
  // With `defer_observations`, recorded observations wait in `pending` until
  // file_pending_observations adds them to their indicators, so that each indicator's list is
  // allocated once at its full size.
  // The sources recorded from must then outlive that call.
  bool defer_observations = false;
  // The state of one stretch of a text, deferring its observations: its indicators are kept
  // in `part_indicators` until merge_part joins them to the review's.
  bool is_part = false;
  // In the review's state, `indicators` found by kind and value, each entry with its indicator
  // and its waiting observations. The table, a stretch's keys included, lives in an arena of
  // its own, given back whole with the state instead of left as holes among what the review
  // keeps.
  internal::MappedResource part_blocks;
  std::pmr::monotonic_buffer_resource part_arena{internal::kFirstArenaBlock, &part_blocks};
  PartIndicatorTable part_indicators{&part_arena};
  // The memory of the waiting observations, in runs, which never move once added, so that
  // joining a stretch's state moves its runs instead of each observation; recording adds to the
  // last run.
  std::deque<std::unique_ptr<PendingRun>> pending;
  // The identifier, name and digest of the source last recorded from without deferring, shared by
  // its observations.
  SharedSourceTexts shared_source;
  // The raw texts observed so far, each held once however many observations saw it.
  model::SharedTextTable raw_texts;
  // What the free-text scans made of the candidate texts met so far, and where this state's
  // scans keep a form the cache does not.
  std::shared_ptr<CanonicalCache> canonical_cache;
  std::optional<base::Result<std::string>> uncached_canonical;
  ScanScratch scan_scratch;

 private:
  unsigned allowed_kinds_ = 0;
  std::optional<base::Timestamp> now_;
  std::string now_text_;
};

// Records one sighting of a canonical indicator. Kinds the profile does not allow are
// dropped without counting. Fails only on the indicator and observation limits. `value_hash` and
// `raw_hash`, where given, are the SharedTextTable::hash_of of `value` and `raw`.
base::Status record_observation(ExtractionState& state, const model::SourceInput& source,
                                model::IndicatorKind kind, std::string_view value,
                                std::string_view raw, std::string location,
                                std::string_view context, Trimming trimmed,
                                std::optional<std::size_t> value_hash = std::nullopt,
                                std::optional<std::size_t> raw_hash = std::nullopt);
// The same with the context already clipped, to be shared.
base::Status record_shared_observation(ExtractionState& state, const model::SourceInput& source,
                                       model::IndicatorKind kind, std::string_view value,
                                       std::string_view raw, std::string location,
                                       model::SharedText context, Trimming trimmed,
                                       std::optional<std::size_t> value_hash = std::nullopt,
                                       std::optional<std::size_t> raw_hash = std::nullopt);

// Adds the pending observations to their indicators, in the order they were recorded. A large
// number of them is filed on `executor`, each indicator's list by one thread.
void file_pending_observations(ExtractionState& state, base::Executor& executor);

// Whether `parts`, states with deferred observations that each recorded one stretch of text
// on their own, fit together into `state` within the indicator, observation and import-issue
// limits.
bool parts_fit(const ExtractionState& state, const std::vector<ExtractionState*>& parts);

// Moves what `part` recorded into `state` as if `state` had recorded it itself, right after
// what it holds: indicators, pending observations, findings and import issues, in order.
// Both defer their observations; the caller has checked the limits with parts_fit.
void merge_part(ExtractionState& state, ExtractionState& part);
// Moves what each of `parts` recorded into `state`, in their order, as merge_part one after
// another would: they join pairwise on the executor's threads, then the first joins `state`.
void merge_parts(ExtractionState& state, const std::vector<ExtractionState*>& parts,
                 base::Executor& executor);

// Records a diagnostic about input that did not become an indicator; its raw text is
// clipped to 512 characters. Fails only on the import-issue limit.
base::Status record_import_issue(ExtractionState& state, std::string_view source_name,
                                 std::string location, std::string_view raw, std::string message);
base::Status record_import_issue_text(ExtractionState& state, std::string_view source_name,
                                      std::string location, std::string_view raw,
                                      std::string_view message);

// The text itself when it has fewer than `n` characters, else its first n - 1 characters
// and "…". Needs n >= 1; reads no further into the text than it keeps.
std::string clip_text(std::string_view text, std::size_t n);

}  // namespace tallyport::engine
