#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "base/result.h"
#include "model/case.h"
#include "model/json_record.h"
#include "model/limits.h"
#include "model/review.h"

namespace tallyport::model {

// What review and case validation needs from the analysis engine, which sits above this
// module: the profile and export-column checks and a fresh analysis of the sources for
// the deep check, whose indicators carry the fingerprints of their evidence as a stored review
// does. The engine implements it and stamps that analysis with the clock of the command it
// serves; callers pass it in. The checks and the analysis run their parallel parts on its
// executor, the process's one.
class ReviewValidationServices {
 public:
  virtual ~ReviewValidationServices() = default;
  virtual base::Executor& executor() const = 0;
  virtual base::Status validate_profile(const Profile& profile) const = 0;
  virtual base::Status validate_export_columns(const std::vector<ExportColumn>& columns) const = 0;
  virtual base::Result<Review> analyse_sources(std::vector<SourceInput> sources,
                                               const Profile& profile,
                                               const std::string& title) const = 0;
  // As analyse_sources, for a review that is only compared with a stored one: its context
  // fingerprints may be left empty, and the sources' digests need not be compared with their
  // contents, as the stored review's own check has done before the comparison.
  virtual base::Result<Review> analyse_sources_to_compare(std::vector<SourceInput> sources,
                                                          const Profile& profile,
                                                          const std::string& title) const {
    return analyse_sources(std::move(sources), profile, title);
  }
  // As analyse_sources, for sources whose digests were just taken of their contents (an import
  // of evidence): they are not compared with the contents again.
  virtual base::Result<Review> analyse_imported_sources(std::vector<SourceInput> sources,
                                                        const Profile& profile,
                                                        const std::string& title) const {
    return analyse_sources(std::move(sources), profile, title);
  }
};

inline constexpr std::size_t kMaxReviewIndicators = 100000;
inline constexpr std::size_t kMaxReviewObservations = 250000;
inline constexpr std::size_t kMaxCaseReviews = 500;
inline constexpr std::size_t kMaxCaseReleases = 500;

// What a caller may add to a review's deep check.
struct DeepCheckParts {
  // The fresh analysis already under way (see `EarlyDeepCheck`), where valid.
  base::Future<base::Result<Review>> fresh;
  // Called once the stored review has passed its own checks, while the fresh analysis may
  // still run; it may change the indicators' decision states, reasons and times, which the rest
  // of the check does not read.
  std::function<void()> once_checked;
  // Where given, the fresh analysis's review is moved here once it has been compared, instead
  // of being freed, for a caller that would rather leave it to the end of the process.
  Review* keep_fresh = nullptr;
  // Set where the review is as the analysis made it, unchanged since: each context fingerprint
  // was taken from its indicator's evidence by that analysis, and each source's digest compared
  // with its content before it, so neither is taken again.
  bool fingerprints_taken = false;
};

// Checks a review's consistency, the first failing check giving the error. With `deep`,
// a review made by this engine version is analysed again and must come out the same.
base::Status validate_review(const Review& review, bool deep,
                             const ReviewValidationServices& services, DeepCheckParts parts = {});

// Starts the deep check's fresh analysis while a review document is read, as soon as what the
// analysis takes (engine version, title, profile and its digest, sources) has been read, so
// that it runs alongside the reading of the indicators. It starts only where the stored review's
// own checks of those members pass; otherwise `validate_review` starts it, or fails first.
class EarlyDeepCheck final : public MemberWatch<Review> {
 public:
  explicit EarlyDeepCheck(const ReviewValidationServices& services);
  const ReviewValidationServices& services() const { return services_; }
  void member_read(const Review& review, std::size_t index) override;
  // The analysis, if it was started; for `validate_review`.
  base::Future<base::Result<Review>> take() { return std::move(fresh_); }

 private:
  const ReviewValidationServices& services_;
  std::size_t wanted_ = 0;  // bits of the members still to be read
  base::Future<base::Result<Review>> fresh_;
};
base::Status validate_case(const Case& c, bool deep, const ReviewValidationServices& services);

// A case name holds at most kMaxCaseNameBytes and something besides white space.
inline constexpr std::size_t kMaxCaseNameBytes = 200;
base::Status validate_case_name(std::string_view name);

// Compact JSON of import issues, for comparing diagnostics byte for byte.
std::string import_issues_to_json(const std::vector<ImportIssue>& issues);

}  // namespace tallyport::model
