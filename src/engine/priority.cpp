/*
 * Rates how strongly an indicator's observations back each other up and orders indicators by that
 * rating. priority_report checks the rules and the limit, has score_priority_rows tally every
 * indicator, then sorts and cuts the rows. Each tally starts in count_observations, whose counts
 * become two capped, weighted point sums: one for repeats within a content, one for further
 * contents. Distinct source ids are counted but earn no points.
 */
#include "engine/priority.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "base/range_text.h"
#include "engine/defang.h"

namespace tallyport::engine {

namespace {

using model::EvidenceTally;
using model::Observation;
using model::PriorityLevel;
using model::PriorityRules;

constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturate(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kU32Max));
}

// Both factors are below 2^32, so their 64-bit product cannot wrap before it is clipped. An excess
// of 7 with a cap of 5 and a weight of 2 gives 10.
std::uint32_t points(std::uint64_t excess, std::uint32_t cap, std::uint32_t weight) {
  return saturate(std::min<std::uint64_t>(excess, cap) * weight);
}

PriorityLevel level_of(std::uint32_t score, const PriorityRules& rules) {
  if (score >= rules.high_threshold) return PriorityLevel::high;
  if (score >= rules.medium_threshold) return PriorityLevel::medium;
  return PriorityLevel::low;
}

// The counts come from sorting borrowed pointers, so no text is copied: by source id for
// the distinct ids, then by (content, source id, location, raw) so that each content, each
// of its source ids and each distinct (location, raw) pair are runs.
void count_observations(const std::vector<Observation>& observations, EvidenceTally& t) {
  std::vector<const Observation*> order;
  order.reserve(observations.size());
  for (const auto& o : observations) order.push_back(&o);

  std::ranges::sort(order, {}, &Observation::source_id);
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i == 0 || order[i]->source_id != order[i - 1]->source_id) ++t.distinct_source_ids;
  }

  auto key = [](const Observation* o) {
    return std::tie(o->source_sha256, o->source_id, o->location, o->raw);
  };
  std::ranges::sort(order,
                    [&](const Observation* a, const Observation* b) { return key(a) < key(b); });
  // A content adds only its largest group, so the same pairs seen again under another source id
  // add nothing. If one content has pairs A, A, B under id s1 and A under s2, the groups are 2 and
  // 1 and the total grows by 2.
  std::size_t i = 0;
  while (i < order.size()) {
    const model::SharedText& content = order[i]->source_sha256;
    ++t.distinct_source_contents;
    std::uint64_t largest_group = 0;
    while (i < order.size() && order[i]->source_sha256 == content) {
      const model::SharedText& source_id = order[i]->source_id;
      std::uint64_t group = 0;
      const Observation* previous = nullptr;
      while (i < order.size() && order[i]->source_sha256 == content &&
             order[i]->source_id == source_id) {
        const Observation* o = order[i];
        // Equal pairs are adjacent after the sort, so one look back is enough; previous restarts
        // at null for each source id, so its first pair counts.
        if (!previous || o->location != previous->location || o->raw != previous->raw) ++group;
        previous = o;
        ++i;
      }
      largest_group = std::max(largest_group, group);
    }
    t.deduplicated_observations += largest_group;
  }
}

}  // namespace

EvidenceTally tally_indicator_evidence(const model::Indicator& indicator,
                                       const PriorityRules& rules) {
  EvidenceTally t;
  t.recorded_observations = indicator.observations.size();
  if (indicator.observations.size() == 1) {
    // A single sighting corroborates nothing, whatever the rules say.
    t.distinct_source_ids = 1;
    t.distinct_source_contents = 1;
    t.deduplicated_observations = 1;
    // Leaves before level_of, which would rate even a score of 0 above low if the unchecked rules
    // held a zero threshold.
    return t;
  }
  count_observations(indicator.observations, t);
  // Each content yields at least one deduplicated observation, so 5 of them over 2 contents mean 3
  // repeats and 1 further source. With no observations at all, the guard on the source excess
  // keeps 0 - 1 from wrapping.
  const std::uint64_t repeat_excess = t.deduplicated_observations > t.distinct_source_contents
                                          ? t.deduplicated_observations - t.distinct_source_contents
                                          : 0;
  const std::uint64_t source_excess =
      t.distinct_source_contents > 0 ? t.distinct_source_contents - 1 : 0;
  t.repeat_points = points(repeat_excess, rules.repeat_cap, rules.repeated_observation_weight);
  t.source_points = points(source_excess, rules.source_cap, rules.distinct_source_weight);
  t.score = saturate(std::uint64_t{t.repeat_points} + t.source_points);
  t.level = level_of(t.score, rules);
  return t;
}

std::vector<model::PriorityEntry> score_priority_rows(
    const std::vector<model::Indicator>& indicators, const PriorityRules& rules) {
  std::vector<model::PriorityEntry> rows;
  rows.reserve(indicators.size());
  for (const auto& indicator : indicators) {
    rows.push_back({indicator.id, defang_value(indicator.value, indicator.kind), indicator.kind,
                    indicator.decision.state, tally_indicator_evidence(indicator, rules)});
  }
  return rows;
}

base::Result<model::PriorityReport> priority_report(const model::Review& review,
                                                    const PriorityRules& rules,
                                                    std::uint64_t limit) {
  for (std::uint32_t v : {rules.repeated_observation_weight, rules.distinct_source_weight,
                          rules.repeat_cap, rules.source_cap}) {
    if (v > kMaxPriorityWeight) {
      return base::Error(
          base::out_of_range_text("Priority weights and caps", 0, kMaxPriorityWeight));
    }
  }
  // A zero medium threshold would leave no score for low, and one at or above high would leave
  // none for medium. The largest weights and caps give 100 * 100 points twice, so 20000 is the
  // highest reachable score.
  if (rules.medium_threshold == 0 || rules.medium_threshold >= rules.high_threshold ||
      rules.high_threshold > kMaxPriorityThreshold) {
    return base::Error("Invalid priority thresholds");
  }
  if (limit == 0 || limit > kMaxPriorityReportLimit) {
    return base::Error(
        base::out_of_range_text("Priority report limit", 1, kMaxPriorityReportLimit));
  }

  std::vector<model::PriorityEntry> rows = score_priority_rows(review.indicators, rules);
  // Clamping to the row count keeps the middle iterator inside the vector. partial_sort leaves the
  // rows past it in no particular order, so they are erased.
  const auto kept = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(limit, rows.size()));
  std::ranges::partial_sort(rows, rows.begin() + kept,
                            [](const model::PriorityEntry& a, const model::PriorityEntry& b) {
                              if (a.priority.score != b.priority.score) {
                                return a.priority.score > b.priority.score;
                              }
                              return a.indicator_id < b.indicator_id;
                            });
  rows.erase(rows.begin() + kept, rows.end());

  model::PriorityReport report;
  report.review_id = review.id;
  report.interpretation = std::string(kPriorityInterpretation);
  report.rules = rules;
  report.total_indicators = review.indicators.size();
  report.entries = std::move(rows);
  return report;
}

}  // namespace tallyport::engine
