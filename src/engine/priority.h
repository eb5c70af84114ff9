#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/priority.h"
#include "model/review.h"

namespace tallyport::engine {

// The offline review order: how well each indicator's observations corroborate it,
// turned into points, a score and a level. Nothing here changes a review or a decision.

// The fixed note every report carries.
inline constexpr std::string_view kPriorityInterpretation =
    "Review order only. Identical normalized content is deduplicated; distinct content is not "
    "proof of independent corroboration or maliciousness. No decisions are changed.";

inline constexpr std::uint32_t kMaxPriorityWeight = 100;  // weights and caps
inline constexpr std::uint32_t kMaxPriorityThreshold = 20000;
inline constexpr std::uint64_t kMaxPriorityReportLimit = 100000;

// The tally of one indicator. The rules are not range-checked here; products and the sum
// saturate at the largest unsigned 32-bit value instead of wrapping.
model::EvidenceTally tally_indicator_evidence(const model::Indicator& indicator,
                                              const model::PriorityRules& rules);

// One entry per indicator, in the order given, with the defanged display value.
std::vector<model::PriorityEntry> score_priority_rows(
    const std::vector<model::Indicator>& indicators, const model::PriorityRules& rules);

// Checks the rules and the limit, then the review's entries highest score first (ties by
// indicator id in byte order), at most `limit` of them.
base::Result<model::PriorityReport> priority_report(const model::Review& review,
                                                    const model::PriorityRules& rules,
                                                    std::uint64_t limit);

}  // namespace tallyport::engine
