#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/time.h"
#include "model/review.h"
#include "model/validation.h"

namespace tallyport::service {

inline constexpr std::size_t kMaxDecisionReasonBytes = 8000;

// Analyses sources into a new review after checking the profile and its export columns.
base::Result<model::Review> analyse_review(std::vector<model::SourceInput> sources,
                                           const model::Profile& profile, const std::string& title,
                                           const model::ReviewValidationServices& engine);

// Reads a review document and validates it deeply.
base::Result<model::Review> load_review_file(const std::filesystem::path& path,
                                             const model::ReviewValidationServices& engine);

// Validates a review and replaces the file with its pretty document atomically.
base::Status store_review_file(const model::Review& review, const std::filesystem::path& path,
                               const model::ReviewValidationServices& engine);

// Reads a review document without validating it.
base::Result<model::Review> read_review_document(const std::filesystem::path& path);

// Sets the decision of the indicators at `positions` (zero-based; order and repeats do not
// matter). Every check runs before the first change, so the review changes for all of
// them or for none.
base::Status decide_indicators(model::Review& review, const std::vector<std::size_t>& positions,
                               model::DecisionState state, std::string_view reason,
                               const base::Clock& clock = base::system_clock());

// As decide_indicators, naming the indicators by their identifiers.
base::Status decide_selection(model::Review& review, const std::vector<std::string>& ids,
                              model::DecisionState state, std::string_view reason,
                              const model::ReviewValidationServices& engine,
                              const base::Clock& clock = base::system_clock());

// The check a keep decision must pass when the profile requires reasons for warnings.
base::Status check_keep_reason(const model::Review& review, const model::Indicator& indicator,
                               model::DecisionState state, std::string_view trimmed_reason);

}  // namespace tallyport::service
