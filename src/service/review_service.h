#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "base/time.h"
#include "model/review.h"
#include "model/validation.h"
#include "service/document_files.h"

namespace tallyport::service {

inline constexpr std::size_t kMaxDecisionReasonBytes = 8000;

// One scan of evidence files into a review with the default profile.
struct ScanRequest {
  std::vector<std::filesystem::path> inputs;         // files and folders, as `import_evidence`
  std::vector<std::filesystem::path> warning_lists;  // warning-list documents added to the profile
  std::string title;
  bool defang = true;  // the profile's export setting
};

// Scans the request's inputs into a new, unsaved review: reads each warning list, imports
// the evidence within one budget and analyses it. The first failure is the result.
base::Result<model::Review> scan_inputs(const ScanRequest& request,
                                        const model::ReviewValidationServices& engine);

// Which indicators a decision is about: all of them, or those with one of the identifiers or
// normalized values.
struct IndicatorSelection {
  bool all = false;
  std::vector<std::string> ids;
  std::vector<std::string> values;
};

// The identifiers of the review's indicators that `selection` names, in review order and each
// once. Every named identifier and value must belong to an indicator ("Unknown indicator ID:
// {id}", "Unknown normalized indicator: {value}").
base::Result<std::vector<std::string>> select_indicators(const IndicatorSelection& selection,
                                                         const model::Review& review);

// The canonical value of an indicator of `indicators` that `text` stands for when read as an
// indicator of its kind (a defanged copy from an export, say); none when it stands for none.
std::optional<std::string> held_canonical_value(std::string_view text,
                                                const std::vector<model::Indicator>& indicators);

// Analyses sources into a new review after checking the profile and its export columns.
base::Result<model::Review> analyse_review(std::vector<model::SourceInput> sources,
                                           const model::Profile& profile, const std::string& title,
                                           const model::ReviewValidationServices& engine);

// Reads a review document and validates it deeply. `meanwhile`, where given, is handed the
// review once it has passed the checks of its own content, while the deep check's analysis
// of its sources may still run. It may change only the decisions' states, reasons and times;
// what it makes is for use once the load has succeeded. `keep_fresh`, where given, receives
// the deep check's own analysis instead of its being freed.
base::Result<model::Review> load_review_file(
    const std::filesystem::path& path, const model::ReviewValidationServices& engine,
    const std::function<void(model::Review&)>& meanwhile = {}, model::Review* keep_fresh = nullptr);

// Validates a review and replaces the file with its pretty document atomically.
base::Status store_review_file(const model::Review& review, const std::filesystem::path& path,
                               const model::ReviewValidationServices& engine);
// As store_review_file, for a review as analyse_review made it: its context fingerprints were
// taken from its evidence by that analysis, and its sources' digests compared with their
// contents, so the check does neither again.
base::Status store_analysed_review_file(const model::Review& review,
                                        const std::filesystem::path& path,
                                        const model::ReviewValidationServices& engine);
// All that store_review_file does before it replaces the file, for a review that passed
// validation and has since changed only in its decisions' states, reasons and times, which
// validation does not read. The document's long arrays are written on `executor`.
base::Result<StagedDocument> stage_validated_review_file(const model::Review& review,
                                                         const std::filesystem::path& path,
                                                         base::Executor& executor);

// Reads a review document without validating it; a large one's indicators are read on
// `executor`.
base::Result<model::Review> read_review_document(const std::filesystem::path& path,
                                                 base::Executor& executor);

// Sets the decision of the indicators at `positions` (zero-based; order and repeats do not
// matter). Every check runs before the first change, so the review changes for all of
// them or for none.
base::Status decide_indicators(model::Review& review, const std::vector<std::size_t>& positions,
                               model::DecisionState state, std::string_view reason,
                               const base::Clock& clock);

// As decide_indicators, naming the indicators by their identifiers.
base::Status decide_selection(model::Review& review, const std::vector<std::string>& ids,
                              model::DecisionState state, std::string_view reason,
                              const model::ReviewValidationServices& engine,
                              const base::Clock& clock);

// As decide_selection, for a review that passed validation (as load_review_file leaves it)
// and whose evidence has not changed since; it is neither validated nor fingerprinted again.
base::Status decide_validated_selection(model::Review& review, const std::vector<std::string>& ids,
                                        model::DecisionState state, std::string_view reason,
                                        const base::Clock& clock);

// The check a keep decision must pass when the profile requires reasons for warnings.
base::Status check_keep_reason(const model::Review& review, const model::Indicator& indicator,
                               model::DecisionState state, std::string_view trimmed_reason);

}  // namespace tallyport::service
