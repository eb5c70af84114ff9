/*
 * Turns a review's decisions into a bundle file plus a release record in its case. Both entry
 * points end in publish_reviewed, which checks the review, builds the bundle in memory, prepares
 * the case document from a changed copy, and then writes the bundle followed by the case. The
 * caller's case is assigned after both writes, so an early return leaves it alone. publish_case
 * differs in loading the case itself and in passing text that tells which review was refused.
 */
#include "service/case_publication.h"

#include <algorithm>
#include <utility>

#include "base/digest.h"
#include "base/text.h"
#include "model/validation.h"
#include "service/case_store.h"
#include "service/document_files.h"
#include "service/internal/case_save.h"
#include "service/review_service.h"

namespace tallyport::service {

using base::Error;
using base::Result;
using base::Status;
using model::DecisionState;
using model::Review;

namespace {

// With one indicator at keep and another at needs_review, the first check passes and the second
// refuses only when the profile requires all to be reviewed. The reason check then covers the
// indicators in order and stops at the first failure.
Status check_publishable(const Review& review) {
  const bool any_kept = std::ranges::any_of(review.indicators, [](const model::Indicator& i) {
    return i.decision.state == DecisionState::keep;
  });
  if (!any_kept) return Error("Mark at least one indicator Keep before publishing");
  // The review's own profile decides, not the case's current one, so editing the case's profile
  // has no effect here until a rescan makes a new review.
  const model::Profile& profile = review.profile;
  if (profile.require_all_reviewed) {
    for (const auto& indicator : review.indicators) {
      if (indicator.decision.state == DecisionState::needs_review) {
        return Error(
            "Review every indicator before publishing, or change this requirement in the profile "
            "and rescan");
      }
    }
  }
  for (const auto& indicator : review.indicators) {
    TP_TRY_STATUS(check_keep_reason(review, indicator, indicator.decision.state,
                                    base::trim(indicator.decision.reason)));
  }
  return base::Ok{};
}

// The extension is what follows the last "." of the name, none when the only "." leads it.
bool has_zip_name(const std::filesystem::path& output) {
  const std::string name = output.filename().native();
  if (name.empty() || name == "." || name == "..") return false;
  // For "case.tar.ZIP" the last dot is at 8, which leaves "ZIP" and matches in lower case; "case."
  // leaves an empty extension and is refused.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return base::ascii_lower(std::string_view(name).substr(dot + 1)) == "zip";
}

// `concern`, when not empty, names the review in the cause of a refusal of its decisions, for a
// caller that did not choose the review itself.
Result<model::ReleaseRecord> publish_reviewed(const DataDirectory& store, model::Case& c,
                                              const Review& review,
                                              const std::filesystem::path& output,
                                              const StoreContext& context,
                                              const std::string& concern) {
  TP_TRY_STATUS(model::validate_review(review, true, context.validation));
  const auto stored =
      std::ranges::find_if(c.reviews, [&](const Review& r) { return r.id == review.id; });
  if (stored == c.reviews.end()) return Error("Save this review to the case before publishing");
  if (auto publishable = check_publishable(review); !publishable) {
    Error refusal = std::move(publishable).error();
    if (!concern.empty()) refusal.caused_by(concern);
    return refusal;
  }
  if (!has_zip_name(output)) return Error("Publication bundles use a .zip filename");

  model::ReleaseRecord record;
  // The identifier and time are drawn once, before the build, because the bundle and the record
  // must carry the same values.
  record.id = context.new_id();
  record.created_at = context.now();
  TP_TRY_ASSIGN(const std::string bundle,
                build_publication_bundle(review, record.id, record.created_at));
  record.review_id = review.id;
  record.snapshot = review;
  record.sha256 = base::sha256_hex(bundle);
  record.bundle_name = base::path_text(output.filename());

  // `stored` points into `c`, not into the copy, so its offset is used instead: a review at index
  // 2 of `c` replaces index 2 of `updated`.
  model::Case updated = c;
  *(updated.reviews.begin() + (stored - c.reviews.begin())) = review;
  updated.releases.push_back(record);
  updated.updated_at = context.now();

  TP_TRY_ASSIGN(const auto save, internal::prepare_case_save(store, updated, context));
  TP_TRY_STATUS(base::write_new_file(output, bundle, context.files));
  // The bundle stays on disk when this fails, so a retry to the same path is refused while it is
  // there.
  if (auto saved = internal::commit_case_save(save, context); !saved) {
    return std::move(saved).error().context(std::string(kUnsavedCaseRecordMessage));
  }
  c = std::move(updated);
  return record;
}

}  // namespace

Result<model::ReleaseRecord> publish_case_review(const DataDirectory& store, model::Case& c,
                                                 const Review& review,
                                                 const std::filesystem::path& output,
                                                 const StoreContext& context) {
  return publish_reviewed(store, c, review, output, context, {});
}

Result<model::ReleaseRecord> publish_case(const DataDirectory& store, std::string_view case_id,
                                          const std::optional<std::string>& review_id,
                                          const std::filesystem::path& output,
                                          const StoreContext& context) {
  TP_TRY_ASSIGN(model::Case c, open_case(store, case_id, context));
  TP_TRY_ASSIGN(const Review* chosen, find_case_review(c.reviews, review_id));
  // A copy, because `chosen` points into `c.reviews`, which publish_reviewed replaces when it
  // assigns `c`.
  const Review review = *chosen;
  // A case holds reviews of several imports (and of other cases saved into it): a refusal says
  // which one it read, and how to take another where the case chose it.
  const std::string named = review.id + " " + base::quoted_text(review.title);
  const std::string concern = review_id ? "review " + named
                                        : "the case's most recently added review, " + named +
                                              ", was taken; name another with --review-id";
  return publish_reviewed(store, c, review, output, context, concern);
}

}  // namespace tallyport::service
