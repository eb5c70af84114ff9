#include "engine/extraction_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "base/digest.h"
#include "base/parallel.h"
#include "base/text.h"

namespace tallyport::engine {
namespace {

constexpr std::string_view kStateEllipsis = "\xE2\x80\xA6";

// Below this many pending observations a thread's share of filing is not worth starting it.
constexpr std::size_t kFilingShardObservations = 16 * 1024;

// The code of the finding on an indicator whose matches lost text; it was named when only
// prose punctuation was removed, and stays, as filters and saved reviews know it.
constexpr std::string_view kProsePunctuationCode = "prose_punctuation";

// The sorts of trimming a finding names: punctuation, marks, or both, in that order.
constexpr std::size_t kTrimmingSorts = 3;

std::size_t trimming_index(Trimming trimming) {
  if (!trimming.marks) return 0;
  return trimming.punctuation ? 2 : 1;
}

// A new indicator whose identifier, the digest of its kind and value, is `id`.
model::Indicator new_indicator_with_id(model::IndicatorKind kind, std::string value, std::string id,
                                       ExtractionState& state) {
  model::Indicator indicator;
  indicator.id = std::move(id);
  indicator.kind = kind;
  indicator.value = std::move(value);
  indicator.decision.state = model::DecisionState::needs_review;
  indicator.decision.updated_at = state.now_text();
  return indicator;
}

std::string indicator_id(model::IndicatorKind kind, std::string_view value) {
  std::string id_input(model::as_text(kind));
  id_input += ':';
  id_input += value;
  return base::sha256_hex(id_input);
}

model::Indicator new_indicator(model::IndicatorKind kind, std::string value,
                               ExtractionState& state) {
  std::string id = indicator_id(kind, value);
  return new_indicator_with_id(kind, std::move(value), std::move(id), state);
}

base::Error too_many_indicators() {
  return base::Error("Review exceeds 100,000 unique indicators", base::ErrorKind::too_large);
}

// The indicator's one finding on what its matches lost, naming `trimming`: all that they lost,
// which an indicator's entry gathers as its matches come.
void name_trimming(model::Indicator& indicator, Trimming trimming) {
  std::string message(trimming_finding_message(indicator.kind, trimming));
  for (model::Finding& f : indicator.findings) {
    if (f.code != kProsePunctuationCode) continue;
    f.message = std::move(message);
    return;
  }
  model::Finding& f = indicator.findings.emplace_back();
  f.code = std::string(kProsePunctuationCode);
  f.severity = model::Severity::warning;
  f.message = std::move(message);
}

void share_source(SharedSourceTexts& shared, const model::SourceInput& source) {
  if (shared.source == &source) return;
  shared.source = &source;
  shared.id = source.id;
  shared.name = source.name;
  shared.sha256 = source.sha256;
}

// The shared texts of `source` among `known`, made there when first asked for; `last` is where
// the last asked for is.
const SharedSourceTexts& texts_of(std::vector<SharedSourceTexts>& known, std::size_t& last,
                                  const model::SourceInput& source) {
  if (last < known.size() && known[last].source == &source) return known[last];
  for (last = 0; last < known.size(); ++last) {
    if (known[last].source == &source) return known[last];
  }
  share_source(known.emplace_back(), source);
  return known.back();
}

// Asks for a waiting observation, where there is one, to be brought into the cache.
void fetch(const PendingObservation* p) {
  if (p == nullptr) return;
  __builtin_prefetch(p);
  __builtin_prefetch(reinterpret_cast<const char*>(p) + sizeof(PendingObservation) - 1);
}

void add_observation(const SharedSourceTexts& shared, model::Indicator& indicator,
                     std::string location, model::SharedText raw, model::SharedText context,
                     model::SharedText evidence_sha256) {
  model::Observation& seen = indicator.observations.emplace_back();
  seen.source_id = shared.id;
  seen.source_name = shared.name;
  seen.source_sha256 = shared.sha256;
  seen.location = std::move(location);
  seen.raw = std::move(raw);
  seen.context = std::move(context);
  seen.decision_evidence_sha256 = std::move(evidence_sha256);
}

}  // namespace

std::string_view trimming_finding_message(model::IndicatorKind kind, Trimming trimming) {
  using Texts = std::array<std::string, kTrimmingSorts>;
  static const std::array<Texts, 3> texts = [] {
    constexpr std::array<std::string_view, kTrimmingSorts> kRemoved = {
        "Probable trailing prose punctuation was",
        "Formatting marks (emphasis, inline code, passthrough or quotes) were",
        "Formatting marks (emphasis, inline code, passthrough or quotes) and probable trailing "
        "prose punctuation were",
    };
    constexpr std::array<std::string_view, 3> kFrom = {"a URL", "an e-mail address",
                                                       "an indicator"};
    std::array<Texts, 3> out;
    for (std::size_t k = 0; k < kFrom.size(); ++k) {
      for (std::size_t t = 0; t < kRemoved.size(); ++t) {
        out[k][t] = std::string(kRemoved[t]) + " removed from " + std::string(kFrom[k]) +
                    ". Check the exact original before keeping it.";
      }
    }
    return out;
  }();
  const std::size_t from = kind == model::IndicatorKind::url     ? 0
                           : kind == model::IndicatorKind::email ? 1
                                                                 : 2;
  return texts[from][trimming_index(trimming)];
}

std::size_t PartIndicatorTable::hash_with_kind(model::IndicatorKind kind,
                                               std::size_t value_hash) noexcept {
  return value_hash ^ (static_cast<std::size_t>(kind) * 0x9e3779b97f4a7c15ULL);
}

PartIndicator* PartIndicatorTable::find(model::IndicatorKind kind, std::string_view value,
                                        std::size_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    PartIndicator* entry = slots_[i];
    if (entry == nullptr) return nullptr;
    if (entry->hash == hash && entry->kind == kind && entry->value == value) return entry;
  }
}

PartIndicator& PartIndicatorTable::add(model::IndicatorKind kind, std::string_view value,
                                       std::size_t hash) {
  char* bytes = nullptr;
  if (!value.empty()) {
    bytes = static_cast<char*>(arena_->allocate(value.size(), 1));
    std::memcpy(bytes, value.data(), value.size());
  }
  return add_in_place(kind, std::string_view(bytes, value.size()), hash);
}

PartIndicator& PartIndicatorTable::add_in_place(model::IndicatorKind kind, std::string_view value,
                                                std::size_t hash) {
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  PartIndicator& entry = entries_.emplace_back();
  entry.kind = kind;
  entry.hash = hash;
  entry.value = value;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  while (slots_[i] != nullptr) i = (i + 1) & mask;
  slots_[i] = &entry;
  return entry;
}

void PartIndicatorTable::grow() {
  // The old slots stay in the arena: at most as many bytes as the last ones take.
  slots_ =
      std::pmr::vector<PartIndicator*>(slots_.empty() ? 1024 : 2 * slots_.size(), nullptr, arena_);
  const std::size_t mask = slots_.size() - 1;
  for (PartIndicator& entry : entries_) {
    std::size_t i = entry.hash & mask;
    while (slots_[i] != nullptr) i = (i + 1) & mask;
    slots_[i] = &entry;
  }
}

std::vector<PartIndicator*> PartIndicatorTable::in_key_order() {
  // Sorted by kind and the first eight bytes of the value taken as a number, which settle most
  // comparisons; the bytes are compared only where both are equal.
  struct Keyed {
    model::IndicatorKind kind;
    std::uint64_t prefix;
    PartIndicator* entry;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(entries_.size());
  for (PartIndicator& entry : entries_) {
    keyed.push_back({entry.kind, base::order_prefix(entry.value), &entry});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.entry->value < b.entry->value;
  });
  std::vector<PartIndicator*> order;
  order.reserve(keyed.size());
  for (const Keyed& k : keyed) order.push_back(k.entry);
  return order;
}

void PendingList::append(PendingObservation& seen) {
  if (tail == nullptr) {
    head = &seen;
  } else {
    tail->next = &seen;
  }
  tail = &seen;
  ++count;
}

void PendingList::splice(PendingList& later) {
  if (later.head == nullptr) return;
  if (tail == nullptr) {
    head = later.head;
  } else {
    tail->next = later.head;
  }
  tail = later.tail;
  count += later.count;
  later = PendingList{};
}

EvidenceText::EvidenceText(std::string_view text) : text_(text) {}

const model::SharedText& EvidenceText::sha256() const {
  if (!sha256_) {
    const base::Sha256Hex hex = base::sha256_hex_digits(text_);
    sha256_.emplace(std::string_view(hex.data(), hex.size()));
  }
  return *sha256_;
}

const model::SharedText& EvidenceText::clipped_context() const {
  if (!clipped_context_) {
    // Fewer bytes than the limit's characters need no clipping, and no copy on the way.
    if (text_.size() < kContextChars) {
      clipped_context_.emplace(text_);
    } else {
      clipped_context_.emplace(clip_text(text_, kContextChars));
    }
  }
  return *clipped_context_;
}

ExtractionState::ExtractionState(const model::Profile& profile_in, bool context_windows_in,
                                 const base::Clock& clock_in, std::shared_ptr<CanonicalCache> cache)
    : profile(profile_in),
      context_windows(context_windows_in),
      clock(clock_in),
      canonical_cache(cache ? std::move(cache) : std::make_shared<CanonicalCache>()) {
  for (const model::IndicatorKind kind : profile.allowed_types) {
    allowed_kinds_ |= 1u << static_cast<unsigned>(kind);
  }
}

const std::string& ExtractionState::now_text() {
  const base::Timestamp now = clock.now();
  if (!now_ || *now_ != now) {
    now_ = now;
    now_text_ = base::format_rfc3339(now);
  }
  return now_text_;
}

base::Status record_observation(ExtractionState& state, const model::SourceInput& source,
                                model::IndicatorKind kind, std::string_view value,
                                std::string_view raw, std::string location,
                                std::string_view context, Trimming trimmed,
                                std::optional<std::size_t> value_hash,
                                std::optional<std::size_t> raw_hash) {
  if (!state.allows(kind)) return base::Ok{};
  return record_shared_observation(state, source, kind, value, raw, std::move(location),
                                   model::SharedText(clip_text(context, kContextChars)), trimmed,
                                   value_hash, raw_hash);
}

base::Status record_shared_observation(ExtractionState& state, const model::SourceInput& source,
                                       model::IndicatorKind kind, std::string_view value,
                                       std::string_view raw, std::string location,
                                       model::SharedText context, Trimming trimmed,
                                       std::optional<std::size_t> given_value_hash,
                                       std::optional<std::size_t> given_raw_hash) {
  if (!state.allows(kind)) return base::Ok{};
  if (state.observation_count >= kMaxObservations) {
    return base::Error("Review exceeds 250,000 observations", base::ErrorKind::too_large);
  }
  // The value is most often its raw text itself (a hash, a domain as written): hashed once for
  // both tables then, where the canonicalisation has not hashed them already.
  const std::size_t value_hash =
      given_value_hash ? *given_value_hash : model::SharedTextTable::hash_of(value);
  const std::size_t raw_hash = given_raw_hash ? *given_raw_hash
                               : raw == value ? value_hash
                                              : model::SharedTextTable::hash_of(raw);
  const std::size_t hash = PartIndicatorTable::hash_with_kind(kind, value_hash);
  PartIndicator* entry = state.part_indicators.find(kind, value, hash);
  if (entry == nullptr) {
    if (state.part_indicators.size() >= kMaxIndicators) return too_many_indicators();
    if (state.is_part) {
      entry = &state.part_indicators.add(kind, value, hash);
    } else {
      auto it =
          state.indicators
              .emplace(IndicatorKey(kind, value), new_indicator(kind, std::string(value), state))
              .first;
      entry = &state.part_indicators.add_in_place(kind, it->first.second, hash);
      entry->indicator = &it->second;
    }
  }
  if (state.defer_observations) {
    if (state.pending.empty()) state.pending.push_back(std::make_unique<PendingRun>());
    PendingObservation& seen = state.pending.back()->entries.emplace_back();
    entry->pending.append(seen);
    seen.source = &source;
    seen.location = std::move(location);
    // A raw text that is its whole context (a line holding just a hash) shares its buffer.
    seen.raw =
        state.raw_texts.share(raw, raw_hash, context.view() == raw ? context : model::SharedText());
    seen.context = std::move(context);
    seen.evidence = state.evidence_sha256;
  } else {
    share_source(state.shared_source, source);
    add_observation(state.shared_source, *entry->indicator, std::move(location),
                    state.raw_texts.share(raw, raw_hash), std::move(context),
                    state.evidence_sha256);
  }
  ++state.observation_count;

  // The finding changes only when this match lost something its indicator's had not.
  if (entry->trimmed.widen(trimmed) && !state.is_part) {
    name_trimming(*entry->indicator, entry->trimmed);
  }
  return base::Ok{};
}

namespace {

// Gives back the memory of the state's table of indicators, leaving it empty. An empty table
// takes a few bytes of the arena just given back, which a mapping cannot fail to give.
void release_indicator_table(ExtractionState& state) noexcept {
  std::destroy_at(&state.part_indicators);
  state.part_arena.release();
  std::construct_at(&state.part_indicators, &state.part_arena);
}

}  // namespace

void file_pending_observations(ExtractionState& state, base::Executor& executor) {
  // The indicators with waiting observations, in key order.
  struct Filing {
    model::Indicator* indicator;
    PendingList list;
  };
  std::vector<Filing> filings;
  {
    const std::vector<PartIndicator*> order = state.part_indicators.in_key_order();
    filings.reserve(order.size());
    for (PartIndicator* entry : order) {
      if (entry->pending.count > 0) filings.push_back({entry->indicator, entry->pending});
    }
  }
  // The index is not needed again: its memory is given back before the lists take theirs.
  release_indicator_table(state);
  std::size_t pending = 0;
  for (const Filing& filing : filings) pending += filing.list.count;
  // Each shard files a run of indicators holding about as many observations as the others',
  // reading each chain in order, and makes each list at its full size just before filling it,
  // beside the list of the indicator before and from the heap of its own thread, where much of
  // what the scans no longer need lies free. A shard shares the texts of each source only within
  // itself, so that the threads do not count references on the same texts.
  const std::size_t shards = std::min(executor.concurrency(),
                                      std::max<std::size_t>(pending / kFilingShardObservations, 1));
  std::vector<std::size_t> first(shards + 1, filings.size());
  first[0] = 0;
  for (std::size_t i = 0, k = 1, filed = 0; i < filings.size() && k < shards; ++i) {
    filed += filings[i].list.count;
    while (k < shards && filed * shards >= k * pending) first[k++] = i + 1;
  }
  base::for_each_index(executor, shards, 1, [&](std::size_t k) {
    std::vector<SharedSourceTexts> sources;
    std::size_t last = 0;
    // Several indicators' chains are walked at once, an observation of each in turn, so that
    // the waits for their observations, which lie wherever they were recorded, overlap instead
    // of following one another.
    constexpr std::size_t kLanes = 8;
    struct Lane {
      model::Indicator* indicator;
      PendingObservation* at;
    };
    std::array<Lane, kLanes> lanes{};
    std::size_t lanes_used = 0;
    std::size_t next = first[k];
    const auto start = [&](Lane& lane) {
      if (next == first[k + 1]) return false;
      lane = {filings[next].indicator, filings[next].list.head};
      lane.indicator->observations.reserve(lane.indicator->observations.size() +
                                           filings[next].list.count);
      ++next;
      fetch(lane.at);
      return true;
    };
    while (lanes_used < kLanes && start(lanes[lanes_used])) ++lanes_used;
    while (lanes_used > 0) {
      for (std::size_t l = 0; l < lanes_used;) {
        Lane& lane = lanes[l];
        PendingObservation& p = *lane.at;
        lane.at = p.next;
        fetch(lane.at);
        add_observation(texts_of(sources, last, *p.source), *lane.indicator, std::move(p.location),
                        std::move(p.raw), std::move(p.context), std::move(p.evidence));
        if (lane.at == nullptr && !start(lane)) {
          lane = lanes[--lanes_used];
          continue;
        }
        ++l;
      }
    }
  });
  state.pending.clear();
}

bool parts_fit(const ExtractionState& state, const std::vector<ExtractionState*>& parts) {
  std::size_t observations = state.observation_count;
  std::size_t issues = state.issues.size();
  std::size_t most_added = 0;
  for (const ExtractionState* part : parts) {
    observations += part->observation_count;
    issues += part->issues.size();
    most_added += part->part_indicators.size();
  }
  if (observations > kMaxObservations || issues > kMaxImportIssues) return false;
  // Far from the indicator limit, the parts fit however many of their indicators are new.
  if (state.indicators.size() + most_added <= kMaxIndicators) return true;
  std::set<std::pair<model::IndicatorKind, std::string_view>> added;
  for (const ExtractionState* part : parts) {
    for (const PartIndicator& entry : part->part_indicators.entries()) {
      if (state.part_indicators.find(entry.kind, entry.value, entry.hash) == nullptr) {
        added.emplace(entry.kind, entry.value);
      }
    }
  }
  return state.indicators.size() + added.size() <= kMaxIndicators;
}

namespace {

// A part joining the review's state with at least this many entries has the indicators of
// those the state lacks made on the executor's threads first.
constexpr std::size_t kPreparedIndicators = 4096;

// The identifiers of the part's entries the state lacks, in the part's order, worked out
// ahead; `made` is false for the others. Kept in place rather than as strings, so that the
// indicators' memory is all taken on the joining thread, as without them.
struct PreparedId {
  bool made = false;
  std::array<char, 64> id;
};
using PreparedIndicators = std::vector<PreparedId>;

// `order`: the part's entries in key order.
PreparedIndicators prepare_indicators(const ExtractionState& state,
                                      const std::vector<PartIndicator*>& order,
                                      base::Executor& executor) {
  PreparedIndicators prepared(order.size());
  // The state's table is only read meanwhile.
  base::for_each_index(executor, order.size(), 256, [&](std::size_t i) {
    const PartIndicator& entry = *order[i];
    if (state.part_indicators.find(entry.kind, entry.value, entry.hash) != nullptr) return;
    const std::string id = indicator_id(entry.kind, entry.value);
    if (id.size() != prepared[i].id.size()) return;
    std::copy(id.begin(), id.end(), prepared[i].id.begin());
    prepared[i].made = true;
  });
  return prepared;
}

// Joins each entry of the part to the state's entry for its key, made where the state lacks one
// (a copy: each table stays in its own state's arena). Joining the review's state, the entries
// become its indicators: `order` holds the part's entries in key order, and `prepared`, where
// given, what prepare_indicators made of them.
void merge_part(ExtractionState& state, ExtractionState& part,
                const std::vector<PartIndicator*>* order, PreparedIndicators* prepared) {
  // Each entry's observations are hung after those of the entry or indicator it joins.
  if (state.is_part) {
    for (PartIndicator& found : part.part_indicators.entries()) {
      PartIndicator* kept = state.part_indicators.find(found.kind, found.value, found.hash);
      if (kept == nullptr) kept = &state.part_indicators.add(found.kind, found.value, found.hash);
      kept->trimmed.widen(found.trimmed);
      kept->pending.splice(found.pending);
    }
  } else {
    std::vector<PartIndicator*> own;
    if (order == nullptr) {
      own = part.part_indicators.in_key_order();
      order = &own;
    }
    // An entry the state has is found through its index; one it lacks is made in key order, so
    // that each is most often placed right after the one made before it.
    const IndicatorKeyLess less;
    auto made = state.indicators.end();
    for (std::size_t index = 0; index < order->size(); ++index) {
      PartIndicator& found = *(*order)[index];
      PartIndicator* kept = state.part_indicators.find(found.kind, found.value, found.hash);
      if (kept == nullptr) {
        const std::pair<model::IndicatorKind, std::string_view> key(found.kind, found.value);
        auto at = made == state.indicators.end() ? made : std::next(made);
        const bool after_made = made != state.indicators.end() &&
                                (at == state.indicators.end() || less(key, at->first));
        const bool after_all = made == state.indicators.end() &&
                               (state.indicators.empty() || less(std::prev(at)->first, key));
        if (!after_made && !after_all) at = state.indicators.lower_bound(key);
        const PreparedId* ready = prepared != nullptr ? &(*prepared)[index] : nullptr;
        std::string id = ready != nullptr && ready->made
                             ? std::string(ready->id.data(), ready->id.size())
                             : indicator_id(key.first, key.second);
        made = state.indicators.emplace_hint(
            at, IndicatorKey(key.first, key.second),
            new_indicator_with_id(key.first, std::string(key.second), std::move(id), state));
        kept = &state.part_indicators.add_in_place(found.kind, made->first.second, found.hash);
        kept->indicator = &made->second;
      }
      if (kept->trimmed.widen(found.trimmed)) name_trimming(*kept->indicator, kept->trimmed);
      kept->pending.splice(found.pending);
    }
  }
  // The part's runs, which hold those observations, follow the state's.
  bool any = false;
  for (auto& run : part.pending) {
    if (run->entries.empty()) continue;
    any = true;
    state.pending.push_back(std::move(run));
  }
  state.observation_count += part.observation_count;
  for (model::ImportIssue& issue : part.issues) state.issues.push_back(std::move(issue));
  if (any) state.evidence_sha256 = std::move(part.evidence_sha256);
  part.pending.clear();
  part.issues.clear();
}

}  // namespace

void merge_part(ExtractionState& state, ExtractionState& part) {
  merge_part(state, part, nullptr, nullptr);
}

base::Status record_import_issue(ExtractionState& state, std::string_view source_name,
                                 std::string location, std::string_view raw, std::string message) {
  if (state.issues.size() >= kMaxImportIssues) {
    return base::Error("Too many import issues (limit 250,000)", base::ErrorKind::too_large);
  }
  model::ImportIssue& issue = state.issues.emplace_back();
  issue.source_name = std::string(source_name);
  issue.location = std::move(location);
  issue.raw = clip_text(raw, kIssueRawChars);
  issue.message = std::move(message);
  return base::Ok{};
}

base::Status record_import_issue_text(ExtractionState& state, std::string_view source_name,
                                      std::string location, std::string_view raw,
                                      std::string_view message) {
  return record_import_issue(state, source_name, std::move(location), raw, std::string(message));
}

std::string clip_text(std::string_view text, std::size_t n) {
  // Fewer bytes than n cannot hold n characters.
  if (text.size() < n) return std::string(text);
  // Byte offset after the first n - 1 characters, and whether an n-th one follows.
  std::size_t chars = 0;
  std::size_t i = 0;
  std::size_t cut = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == n - 1) cut = i;
      if (++chars == n) break;
    }
    ++i;
  }
  if (chars < n) return std::string(text);
  std::string out;
  out.reserve(cut + kStateEllipsis.size());
  out.append(text.substr(0, cut));
  out.append(kStateEllipsis);
  return out;
}

void merge_parts(ExtractionState& state, const std::vector<ExtractionState*>& parts,
                 base::Executor& executor) {
  if (parts.empty()) return;
  for (std::size_t step = 1; step < parts.size(); step *= 2) {
    base::for_each_index(executor, (parts.size() + 2 * step - 1) / (2 * step), 1,
                         [&](std::size_t k) {
                           const std::size_t first = 2 * k * step;
                           if (first + step < parts.size())
                             merge_part(*parts[first], *parts[first + step]);
                         });
  }
  ExtractionState& joined = *parts.front();
  if (!state.is_part && joined.part_indicators.size() >= kPreparedIndicators &&
      executor.concurrency() > 1) {
    const std::vector<PartIndicator*> order = joined.part_indicators.in_key_order();
    PreparedIndicators prepared = prepare_indicators(state, order, executor);
    merge_part(state, joined, &order, &prepared);
    return;
  }
  merge_part(state, joined);
}

}  // namespace tallyport::engine
