#include "engine/extraction_state.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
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

constexpr std::string_view kProsePunctuationCode = "prose_punctuation";
constexpr std::string_view kProsePunctuationMessage =
    "Probable trailing prose punctuation was removed from a URL. Check the exact original "
    "before keeping it.";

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

void add_prose_finding(model::Indicator& indicator) {
  for (const model::Finding& f : indicator.findings) {
    if (f.code == kProsePunctuationCode) return;
  }
  model::Finding& f = indicator.findings.emplace_back();
  f.code = std::string(kProsePunctuationCode);
  f.severity = model::Severity::warning;
  f.message = std::string(kProsePunctuationMessage);
}

void add_observation(SharedSourceTexts& shared, model::Indicator& indicator,
                     const model::SourceInput& source, std::string location, model::SharedText raw,
                     model::SharedText context, model::SharedText evidence_sha256) {
  if (shared.source != &source) {
    shared.source = &source;
    shared.id = source.id;
    shared.name = source.name;
    shared.sha256 = source.sha256;
  }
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
  if (2 * (entries_.size() + 1) > slots_.size()) grow();
  char* bytes = nullptr;
  if (!value.empty()) {
    bytes = static_cast<char*>(arena_->allocate(value.size(), 1));
    std::memcpy(bytes, value.data(), value.size());
  }
  PartIndicator& entry = entries_.emplace_back();
  entry.kind = kind;
  entry.hash = hash;
  entry.value = std::string_view(bytes, value.size());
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

std::size_t PendingCounts::first_slot(const model::Indicator* indicator) const {
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(indicator));
  return static_cast<std::size_t>((bits * 0x9e3779b97f4a7c15ULL) >> shift_);
}

void PendingCounts::add(const model::Indicator* indicator, std::size_t n) {
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = first_slot(indicator);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.indicator == indicator) {
      slot.count += n;
      return;
    }
    if (slot.indicator == nullptr) {
      slot = {indicator, n};
      ++used_;
      return;
    }
  }
}

std::size_t PendingCounts::take(const model::Indicator* indicator) {
  if (slots_.empty()) return 0;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = first_slot(indicator);; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.indicator == indicator) return std::exchange(slot.count, 0);
    if (slot.indicator == nullptr) return 0;
  }
}

void PendingCounts::clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  used_ = 0;
  shift_ = 0;
}

void PendingCounts::grow() {
  std::vector<Slot> old =
      std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 1024 : 2 * slots_.size()));
  shift_ = 64 - static_cast<unsigned>(std::countr_zero(slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.indicator == nullptr) continue;
    std::size_t i = first_slot(slot.indicator);
    while (slots_[i].indicator != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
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
                                std::string_view context, bool trimmed) {
  if (!state.allows(kind)) return base::Ok{};
  return record_shared_observation(state, source, kind, value, raw, std::move(location),
                                   model::SharedText(clip_text(context, kContextChars)), trimmed);
}

base::Status record_shared_observation(ExtractionState& state, const model::SourceInput& source,
                                       model::IndicatorKind kind, std::string_view value,
                                       std::string_view raw, std::string location,
                                       model::SharedText context, bool trimmed) {
  if (!state.allows(kind)) return base::Ok{};
  if (state.observation_count >= kMaxObservations) {
    return base::Error("Review exceeds 250,000 observations", base::ErrorKind::too_large);
  }
  const std::pair<model::IndicatorKind, std::string_view> key(kind, value);
  model::Indicator* indicator = nullptr;
  PartIndicator* part_indicator = nullptr;
  // The value is most often its raw text itself (a hash, a domain as written): hashed once for
  // both tables then.
  const std::size_t value_hash = model::SharedTextTable::hash_of(value);
  const std::size_t raw_hash = raw == value ? value_hash : model::SharedTextTable::hash_of(raw);
  if (state.is_part) {
    const std::size_t hash = PartIndicatorTable::hash_with_kind(kind, value_hash);
    part_indicator = state.part_indicators.find(kind, value, hash);
    if (part_indicator == nullptr) {
      if (state.part_indicators.size() >= kMaxIndicators) {
        return too_many_indicators();
      }
      part_indicator = &state.part_indicators.add(kind, value, hash);
    }
  } else {
    auto it = state.indicators.find(key);
    if (it == state.indicators.end()) {
      if (state.indicators.size() >= kMaxIndicators) {
        return too_many_indicators();
      }
      it = state.indicators
               .emplace(IndicatorKey(kind, value), new_indicator(kind, std::string(value), state))
               .first;
    }
    indicator = &it->second;
  }
  if (state.defer_observations) {
    if (state.pending.empty()) state.pending.push_back(std::make_unique<PendingRun>());
    PendingObservation& seen = state.pending.back()->entries.emplace_back();
    seen.indicator = indicator;
    seen.part_indicator = part_indicator;
    seen.source = &source;
    seen.location = std::move(location);
    // A raw text that is its whole context (a line holding just a hash) shares its buffer.
    seen.raw =
        state.raw_texts.share(raw, raw_hash, context.view() == raw ? context : model::SharedText());
    seen.context = std::move(context);
    seen.evidence = state.evidence_sha256;
    if (part_indicator != nullptr) {
      ++part_indicator->observations;
    } else {
      state.pending_counts.add(indicator, 1);
    }
  } else {
    add_observation(state.shared_source, *indicator, source, std::move(location),
                    state.raw_texts.share(raw, raw_hash), std::move(context),
                    state.evidence_sha256);
  }
  ++state.observation_count;

  if (trimmed) {
    if (part_indicator != nullptr) {
      part_indicator->prose_trimmed = true;
    } else {
      add_prose_finding(*indicator);
    }
  }
  return base::Ok{};
}

void file_pending_observations(ExtractionState& state, base::Executor& executor) {
  std::size_t pending = 0;
  for (const auto& run : state.pending) pending += run->entries.size();
  // Each indicator belongs to one shard, and each shard walks the runs in order filing only
  // its own indicators' observations: every list gets its observations in recording order and
  // is written by one thread. A shard shares its source texts only within itself, so that the
  // threads do not count references on the same texts.
  const std::size_t shards = std::min(executor.concurrency(),
                                      std::max<std::size_t>(pending / kFilingShardObservations, 1));
  const auto shard_of = [shards](const model::Indicator* indicator) -> std::size_t {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(indicator));
    return static_cast<std::size_t>(((bits >> 4) * 0x9e3779b97f4a7c15ULL) >> 32) % shards;
  };
  std::vector<SharedSourceTexts> sources(shards);
  sources.front() = std::move(state.shared_source);
  // Each list is made at its full size when its first observation is filed and each run gives
  // back its memory as soon as it is filed, so that the lists and the runs are not all held at
  // once. The lists are made on this thread, in the order one thread filing them would make
  // them, so that they take their memory from where they always did and not from the heaps of
  // workers that later work may not allocate from.
  for (auto& run : state.pending) {
    for (const PendingObservation& p : run->entries) {
      std::vector<model::Observation>& list = p.indicator->observations;
      if (list.size() < list.capacity()) continue;
      if (const std::size_t counted = state.pending_counts.take(p.indicator); counted > 0) {
        list.reserve(list.size() + counted);
      }
    }
    base::for_each_index(executor, shards, 1, [&](std::size_t k) {
      for (PendingObservation& p : run->entries) {
        if (shards > 1 && shard_of(p.indicator) != k) continue;
        add_observation(sources[k], *p.indicator, *p.source, std::move(p.location),
                        std::move(p.raw), std::move(p.context), std::move(p.evidence));
      }
    });
    run.reset();
  }
  state.shared_source = std::move(sources.front());
  state.pending.clear();
  state.pending_counts.clear();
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
      const std::pair<model::IndicatorKind, std::string_view> k(entry.kind, entry.value);
      if (!state.indicators.contains(k)) added.insert(k);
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
    const std::pair<model::IndicatorKind, std::string_view> key(order[i]->kind, order[i]->value);
    if (state.indicators.contains(key)) return;
    const std::string id = indicator_id(key.first, key.second);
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
  if (state.is_part) {
    for (PartIndicator& found : part.part_indicators.entries()) {
      PartIndicator* kept = state.part_indicators.find(found.kind, found.value, found.hash);
      if (kept == nullptr) kept = &state.part_indicators.add(found.kind, found.value, found.hash);
      kept->prose_trimmed = kept->prose_trimmed || found.prose_trimmed;
      kept->observations += found.observations;
      found.joined = kept;
    }
  } else {
    std::vector<PartIndicator*> own;
    if (order == nullptr) {
      own = part.part_indicators.in_key_order();
      order = &own;
    }
    // Where the part is not much smaller than the table, one walk along the table finds every
    // place, instead of a search from the root for each key.
    const bool walk = order->size() * 16 >= state.indicators.size();
    const IndicatorKeyLess less;
    auto it = state.indicators.begin();
    for (std::size_t index = 0; index < order->size(); ++index) {
      PartIndicator& found = *(*order)[index];
      const std::pair<model::IndicatorKind, std::string_view> key(found.kind, found.value);
      if (walk) {
        while (it != state.indicators.end() && less(it->first, key)) ++it;
      } else {
        it = state.indicators.lower_bound(key);
      }
      if (it == state.indicators.end() || less(key, it->first)) {
        const PreparedId* made = prepared != nullptr ? &(*prepared)[index] : nullptr;
        std::string id = made != nullptr && made->made
                             ? std::string(made->id.data(), made->id.size())
                             : indicator_id(key.first, key.second);
        it = state.indicators.emplace_hint(
            it, IndicatorKey(key.first, key.second),
            new_indicator_with_id(key.first, std::string(key.second), std::move(id), state));
      }
      if (found.prose_trimmed) add_prose_finding(it->second);
      found.indicator = &it->second;
      state.pending_counts.add(found.indicator, found.observations);
    }
  }
  // The part's observations are updated where they are and their runs follow the state's.
  bool any = false;
  for (auto& run : part.pending) {
    for (PendingObservation& p : run->entries) {
      if (state.is_part) {
        if (p.part_indicator->joined != nullptr) p.part_indicator = p.part_indicator->joined;
      } else {
        p.indicator = p.part_indicator->indicator;
        p.part_indicator = nullptr;
      }
      any = true;
    }
    if (!run->entries.empty()) state.pending.push_back(std::move(run));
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
