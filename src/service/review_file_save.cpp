/*
 * Saves a review file, then its sidecar, then its history record, and words the outcome. The order
 * matters: the sidecar holds the digest of the saved file, so the file has to be in place first. A
 * failed store ends the save, while the two later steps only report their status, and the history
 * step runs even when the sidecar failed.
 */
#include "service/review_file_save.h"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "base/digest.h"
#include "base/fs.h"
#include "history/history_database.h"
#include "history/history_index.h"
#include "service/document_files.h"
#include "service/review_service.h"

namespace tallyport::service {

namespace {

// Takes the bytes from the disk, so that the sidecar's digest is that of the stored file, final
// line feed included, without rendering the review a second time.
base::Result<std::string> read_back(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error(fmt::format("Could not read {} back", base::path_text(path)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return base::Error(fmt::format("Could not read {} back", base::path_text(path)));
  return std::move(bytes).str();
}

// Writes the sidecar of a bound review, or removes a stale one.
base::Status save_sidecar(const std::filesystem::path& review_path,
                          const std::optional<ReviewBinding>& binding) {
  const std::filesystem::path sidecar = team_binding_path(review_path);
  if (!binding) {
    std::error_code failure;
    // Removing a file that does not exist sets no error, so saving an unbound review to a new path
    // succeeds.
    std::filesystem::remove(sidecar, failure);
    if (failure) {
      return base::Error(
          fmt::format("Could not remove {}: {}", base::path_text(sidecar), failure.message()));
    }
    return {};
  }
  TP_TRY_ASSIGN(std::string bytes, read_back(review_path));
  return write_team_binding_document(sidecar, TeamBinding{base::sha256_hex(bytes), binding->server,
                                                          binding->review_id, binding->revision});
}

}  // namespace

base::Result<SavedReviewFile> save_review_file(const DataDirectory& store,
                                               const model::Review& review,
                                               const std::filesystem::path& path,
                                               const std::optional<ReviewBinding>& binding,
                                               const StoreContext& services) {
  TP_TRY_STATUS(store_review_file(review, path, services.validation));
  // A binding of another review (one replaced since it was bound) goes nowhere near this file.
  std::optional<ReviewBinding> kept;
  // Left empty for a binding of another review, which makes save_sidecar remove the old sidecar
  // instead of writing one.
  if (binding && binding->review_id == review.id) kept = binding;
  SavedReviewFile saved{save_sidecar(path, kept), base::Ok{}};
  // Inside the lambda the macros' early returns end only this step and land in saved.indexed, not
  // in the result of the save.
  saved.indexed = [&]() -> base::Status {
    TP_TRY_ASSIGN(base::SqliteConnection history, history::open_history(store.path()));
    TP_TRY_STATUS(history::record_review_history(history, review, path, std::nullopt,
                                                 services.validation, services.clock));
    return {};
  }();
  return saved;
}

std::string saved_review_notice(const std::filesystem::path& path, const SavedReviewFile& saved) {
  if (!saved.sidecar) {
    return fmt::format("Review saved; team binding could not be saved: {}",
                       saved.sidecar.error().to_string());
  }
  if (saved.indexed) return fmt::format("Review saved and indexed at {}", base::path_text(path));
  return fmt::format("Review saved to {}; history indexing failed: {}", base::path_text(path),
                     saved.indexed.error().to_string());
}

}  // namespace tallyport::service
