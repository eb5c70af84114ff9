/*
 * Loads, lists, creates and changes cases kept as JSON documents. A save has two stages: prepare
 * validates the case, compares it with the document on disk and builds the bytes, and commit puts
 * those bytes in place. save_case runs both in a row, while publishing writes its bundle between
 * them. Operations on an open case change a copy, save it and then assign it to the caller's case.
 * Since the comparison and the write are separate steps, they count on the data directory's lock
 * to keep other processes from writing in between.
 */
#include "service/case_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/os_error.h"
#include "base/text.h"
#include "evidence/evidence_import.h"
#include "model/validation.h"
#include "service/internal/case_save.h"
#include "service/review_service.h"

namespace tallyport::service {

using base::Error;
using base::Result;
using base::Status;
using model::Case;
using model::Review;

namespace {

std::string case_pretty_text(const Case& c) {
  std::string text;
  text.reserve(128);
  model::JsonWriter writer(text, model::JsonWriter::Style::pretty);
  model::case_write_pretty(c, writer);
  return text;
}

// Only "does not exist" lets a save proceed as a first write; any other failure to read the
// metadata could hide a stored case whose publications must be protected.
Result<bool> case_document_exists(const std::filesystem::path& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) return true;
  if (errno == ENOENT) return false;
  return base::os_error(errno).context(fmt::format("Open {}", base::path_text(path)));
}

// Compares the document on disk with the case about to replace it. The loop runs over the stored
// publications and matches by id, so new ones and a different order are accepted: with A and B
// stored, a case holding B, A and C passes, while one holding A and C is refused. Name, profile
// and reviews are not compared and may change.
Status check_stored_case(const Case& stored, const Case& c) {
  if (stored.created_at != c.created_at) {
    return Error("A case creation timestamp cannot be changed", base::ErrorKind::conflict);
  }
  if (stored.releases.empty()) return base::Ok{};
  static constexpr std::string_view kRemoved = "Published snapshots cannot be removed from a case";
  if (c.releases.empty()) return Error(std::string(kRemoved));
  // Both lists are bounded by the case's publication limit, so the search stays small.
  for (const auto& old_release : stored.releases) {
    const auto match = std::ranges::find_if(
        c.releases, [&](const model::ReleaseRecord& r) { return r.id == old_release.id; });
    if (match == c.releases.end()) return Error(std::string(kRemoved));
    // Comparing the written form covers the whole record, including its review snapshot, without a
    // list of fields to keep up to date.
    std::string old_text, new_text;
    model::release_record_write_compact(old_release, old_text);
    model::release_record_write_compact(*match, new_text);
    if (old_text != new_text) return Error("Published snapshots cannot be modified");
  }
  return base::Ok{};
}

}  // namespace

namespace internal {

Result<PreparedCaseSave> prepare_case_save(const DataDirectory& store, const Case& c,
                                           const StoreContext& context) {
  TP_TRY_STATUS(model::validate_case(c, false, context.validation));
  TP_TRY_ASSIGN(std::filesystem::path path, case_document_path(store, c.id));
  TP_TRY_ASSIGN(const bool exists, case_document_exists(path));
  if (exists) {
    // A stored document that cannot be read or parsed stops the save, since its publications could
    // not be compared before being overwritten.
    TP_TRY_ASSIGN(const Case stored, read_case_document(path));
    TP_TRY_STATUS(check_stored_case(stored, c));
  }
  // The bytes are built here, not in the commit, so that a failure shows before publishing has
  // written its bundle.
  TP_TRY_ASSIGN(std::string bytes, document_file_bytes(case_pretty_text(c)));
  return PreparedCaseSave{std::move(path), std::move(bytes)};
}

// Makes no checks of its own: a change to the document since prepare_case_save would be
// overwritten unnoticed, so keep the two calls close together.
Status commit_case_save(const PreparedCaseSave& save, const StoreContext& context) {
  return base::write_file_replacing(save.path, save.bytes, context.files);
}

}  // namespace internal

// Parses without calling validate_case. open_case adds that and the identity check, while
// list_cases looks at the schema version alone.
Result<Case> read_case_document(const std::filesystem::path& path) {
  return read_json_document(path, [](std::string_view text) -> Result<Case> {
    auto c = model::from_json_bytes<Case>(text);
    if (!c) return c.error().to_error();
    return std::move(c).value();
  });
}

// Unlike save_case, this neither validates the case nor compares it with the document already at
// `target`, so stored publications get no protection here.
Status write_case_document(const std::filesystem::path& target, const Case& c,
                           base::FileWriterSystem& system) {
  return write_document_text(target, case_pretty_text(c), system);
}

Result<std::vector<model::CaseSummary>> list_cases(const DataDirectory& store) {
  TP_TRY_ASSIGN(const auto paths, list_document_files(store, kCasesFolder));
  std::vector<model::CaseSummary> summaries;
  summaries.reserve(paths.size());
  for (const auto& path : paths) {
    TP_TRY_ASSIGN(const Case c, read_case_document(path));
    if (c.schema_version != 1) {
      return Error(fmt::format("Unsupported case schema in {}", base::path_text(path)));
    }
    summaries.push_back({c.id, c.name, c.updated_at, c.reviews.size(), c.releases.size()});
  }
  // The swapped operands give descending order. The comparison has to stay strict, or equal times
  // would break the ordering the sort requires.
  std::ranges::stable_sort(summaries, [](const model::CaseSummary& a, const model::CaseSummary& b) {
    return b.updated_at < a.updated_at;
  });
  return summaries;
}

Result<Case> create_case(const DataDirectory& store, std::string_view name,
                         const model::Profile& profile, const StoreContext& context) {
  TP_TRY_STATUS(model::validate_case_name(name));
  const std::string_view trimmed = base::trim(name);
  Case c;
  c.id = context.new_id();
  c.name = std::string(trimmed);
  c.created_at = context.now();
  // Copied rather than read from the clock again, so a new case starts with two equal times.
  c.updated_at = c.created_at;
  c.profile = profile;
  TP_TRY_STATUS(save_case(store, c, context));
  return c;
}

Result<Case> open_case(const DataDirectory& store, std::string_view id,
                       const StoreContext& context) {
  TP_TRY_ASSIGN(const std::filesystem::path path, case_document_path(store, id));
  TP_TRY_ASSIGN(Case c, read_case_document(path));
  // Saving takes the path from `c.id`, not from the name the case was opened by. Without this
  // check, a document for A that holds the id B would be saved over B's document.
  if (c.id != id) return Error("Case identity does not match its filename");
  TP_TRY_STATUS(model::validate_case(c, true, context.validation));
  return c;
}

Status save_case(const DataDirectory& store, const Case& c, const StoreContext& context) {
  TP_TRY_ASSIGN(const auto save, internal::prepare_case_save(store, c, context));
  return internal::commit_case_save(save, context);
}

Status save_review_to_case(const DataDirectory& store, Case& c, Review review,
                           const StoreContext& context) {
  TP_TRY_STATUS(model::validate_review(review, false, context.validation));
  Case updated = c;
  auto same =
      std::ranges::find_if(updated.reviews, [&](const Review& r) { return r.id == review.id; });
  // A replaced review keeps its position. With reviews A and B, saving A again leaves B last, so B
  // is still the one find_case_review picks without an identifier.
  if (same != updated.reviews.end()) {
    *same = std::move(review);
  } else {
    updated.reviews.push_back(std::move(review));
  }
  updated.updated_at = context.now();
  TP_TRY_STATUS(save_case(store, updated, context));
  c = std::move(updated);
  return base::Ok{};
}

Status import_into_case(const DataDirectory& store, Case& c,
                        std::vector<model::SourceInput> sources, const std::string& title,
                        const StoreContext& context) {
  TP_TRY_ASSIGN(Review review,
                analyse_review(std::move(sources), c.profile, title, context.validation));
  Case updated = c;
  // Appending at the end is what makes the new review the default choice of find_case_review.
  updated.reviews.push_back(std::move(review));
  updated.updated_at = context.now();
  TP_TRY_STATUS(save_case(store, updated, context));
  c = std::move(updated);
  return base::Ok{};
}

Status scan_into_case(const DataDirectory& store, Case& c,
                      const std::vector<std::filesystem::path>& inputs, const std::string& title,
                      const StoreContext& context) {
  TP_TRY_ASSIGN(std::vector<model::SourceInput> sources, evidence::import_evidence(inputs, 0, 0));
  return import_into_case(store, c, std::move(sources), title, context);
}

// The result points into `reviews` and is valid only until that vector is changed or destroyed;
// copy the review to keep it longer.
base::Result<const Review*> find_case_review(const std::vector<Review>& reviews,
                                             const std::optional<std::string>& review_id) {
  if (review_id) {
    for (const auto& review : reviews) {
      if (review.id == *review_id) return &review;
    }
    return Error("Review ID not found in this case", base::ErrorKind::not_found);
  }
  if (reviews.empty()) return Error("The case has no reviews yet");
  return &reviews.back();
}

}  // namespace tallyport::service
