/*
 * Pairs the indicators of two reviews by id, to report their differences or to carry decisions
 * across. Both operations validate both reviews first and then look ids up in maps that point into
 * the reviews, which must therefore stay unchanged while a map is in use. Fingerprints are taken
 * anew from the evidence rather than read from the stored decisions.
 */
#include "service/review_comparison.h"

#include <map>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "model/validation.h"
#include "service/review_service.h"

namespace tallyport::service {

using base::Result;
using model::DecisionState;
using model::Indicator;
using model::Review;

namespace {

using IndicatorIndex = std::map<std::string_view, const Indicator*>;

// Keys are views of the indicators' own ids; of two equal ids the first is kept.
IndicatorIndex index_by_id(const Review& review) {
  IndicatorIndex index;
  for (const auto& indicator : review.indicators) index.emplace(indicator.id, &indicator);
  return index;
}

bool is_decided(DecisionState state) {
  return state == DecisionState::keep || state == DecisionState::exclude;
}

}  // namespace

Result<model::ReviewDiff> compare_reviews(const Review& first, const Review& second,
                                          const StoreContext& context) {
  TP_TRY_STATUS(model::validate_review(first, false, context.validation));
  TP_TRY_STATUS(model::validate_review(second, false, context.validation));
  const IndicatorIndex older = index_by_id(first);
  const IndicatorIndex newer = index_by_id(second);

  model::ReviewDiff diff;
  diff.profile_changed = first.profile_hash != second.profile_hash;
  for (const auto& [id, indicator] : newer) {
    const auto it = older.find(id);
    if (it == older.end()) {
      diff.added.emplace_back(id);
      continue;
    }
    const Indicator& before = *it->second;
    // Each side is digested with its own profile hash, so a changed profile alone puts every
    // paired indicator in changed.
    const bool same_evidence = model::indicator_evidence_digest(before, first.profile_hash) ==
                               model::indicator_evidence_digest(*indicator, second.profile_hash);
    (same_evidence ? diff.unchanged : diff.changed).emplace_back(id);
    // Judged apart from the evidence, so an id can be in both unchanged and decisions_changed.
    // Only state and reason count, not the time or the origin.
    if (before.decision.state != indicator->decision.state ||
        before.decision.reason != indicator->decision.reason) {
      diff.decisions_changed.emplace_back(id);
    }
  }
  for (const auto& [id, indicator] : older) {
    if (!newer.contains(id)) diff.removed.emplace_back(id);
  }
  return diff;
}

Result<model::DecisionReuseResult> reuse_decisions(const Review& source, Review& target,
                                                   const StoreContext& context) {
  TP_TRY_STATUS(model::validate_review(source, false, context.validation));
  TP_TRY_STATUS(model::validate_review(target, false, context.validation));
  const IndicatorIndex from = index_by_id(source);
  const bool same_profile = source.profile_hash == target.profile_hash;

  Review updated = target;
  model::DecisionReuseResult counts;
  // Each indicator adds to exactly one count. Under equal profiles, one already decided, one whose
  // equal evidence the source excludes and one the source lacks give untouched 1, applied 1 and
  // needs_review 1.
  for (auto& indicator : updated.indicators) {
    if (is_decided(indicator.decision.state)) {
      ++counts.untouched;
      continue;
    }
    // Differing profile hashes turn every lookup into a miss, so no pending indicator is decided.
    const auto it = same_profile ? from.find(indicator.id) : from.end();
    const Indicator* match = it == from.end() ? nullptr : it->second;
    if (match == nullptr || !is_decided(match->decision.state)) {
      ++counts.needs_review;
      continue;
    }
    std::string fingerprint = model::indicator_evidence_digest(indicator, updated.profile_hash);
    if (model::indicator_evidence_digest(*match, source.profile_hash) != fingerprint) {
      ++counts.needs_review;
      continue;
    }
    // A refused keep ends the whole reuse with an error instead of leaving this one indicator
    // pending.
    TP_TRY_STATUS(check_keep_reason(updated, indicator, match->decision.state,
                                    base::trim(match->decision.reason)));
    indicator.decision.state = match->decision.state;
    indicator.decision.reason = match->decision.reason;
    indicator.decision.updated_at = context.now();
    indicator.decision.context_fingerprint = std::move(fingerprint);
    indicator.decision.inherited_from = source.id;
    ++counts.applied;
  }
  target = std::move(updated);
  return counts;
}

}  // namespace tallyport::service
