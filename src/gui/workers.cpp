/*
 * Does the slow work of the desktop away from the window: staging evidence, analysing it, and
 * reading a saved review back from disk. Each worker takes its job by value, calls the service or
 * evidence layer, and ends with one send, so the receiver sees either a result or an error text.
 * The analysis job also carries the store and the staged sources, which travel back in the outcome
 * whether the analysis worked or not. The analysis and open workers turn exceptions into a message
 * before they send.
 */
#include "gui/workers.h"

#include <fstream>
#include <sstream>

#include "base/digest.h"
#include "base/text.h"
#include "evidence/evidence_import.h"
#include "service/case_store.h"
#include "service/document_files.h"
#include "service/review_service.h"
#include "service/store_context.h"

namespace tallyport::gui {

namespace {

// Gives nullopt when the file cannot be opened or reading breaks off. An empty file is not a
// failure: only the state of the input stream is tested, so it gives an empty string.
std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// A missing or unreadable sidecar, or one that does not match the digest of the file's bytes and
// the review's id, gives nullopt. The review then still opens, just without a team binding.
std::optional<service::ReviewBinding> trusted_sidecar(const std::filesystem::path& review_path,
                                                      const model::Review& review) {
  base::Result<service::TeamBinding> sidecar =
      service::read_team_binding_document(service::team_binding_path(review_path));
  if (!sidecar) return std::nullopt;
  std::optional<std::string> bytes = file_bytes(review_path);
  if (!bytes) return std::nullopt;
  if (!service::is_team_binding_in_force(*sidecar, base::sha256_hex(*bytes), review.id)) {
    return std::nullopt;
  }
  return service::ReviewBinding{sidecar->server, sidecar->review_id, sidecar->revision};
}

}  // namespace

void evidence_loader_worker(LoaderJob job, LoaderChannel::Sender sender) {
  base::Result<std::vector<model::SourceInput>> sources =
      evidence::import_evidence(job.paths, job.staged_sources, job.staged_bytes);
  if (sources) {
    sender.send(std::move(*sources));
  } else {
    sender.send(sources.error().to_string());
  }
}

std::variant<AnalysisSuccess, std::string> analyse_job(const AnalysisJob& job) {
  // Copied, not moved: analysis_worker hands job.staged back after this returns, so the job must
  // stay whole.
  std::vector<model::SourceInput> sources = job.staged;
  if (!base::trim(job.pasted_text).empty()) {
    // Only the emptiness test trims: the source keeps the text exactly as pasted.
    sources.push_back(
        model::SourceInput::make(job.pasted_name, job.pasted_text, job.pasted_format));
  }
  if (!job.open_case) {
    base::Result<model::Review> review =
        service::analyse_review(std::move(sources), job.profile, job.title, *job.validation);
    if (!review) return review.error().to_string();
    ReviewIndex index = index_review(review->indicators);
    return AnalysisSuccess{std::move(*review), std::move(index), std::nullopt};
  }
  // The import changes a copy, so when it fails the caller gets only the error text and the job's
  // case is as it was.
  model::Case updated = *job.open_case;
  updated.profile = job.profile;
  service::StoreContext services{*job.validation, *job.clock};
  if (base::Status imported =
          service::import_into_case(job.store, updated, std::move(sources), job.title, services);
      !imported) {
    return imported.error().to_string();
  }
  if (updated.reviews.empty()) return std::string("No review was created");
  // The last review in the case is taken as the one just imported; the check above keeps back()
  // off an empty list.
  model::Review review = updated.reviews.back();
  ReviewIndex index = index_review(review.indicators);
  return AnalysisSuccess{std::move(review), std::move(index), std::move(updated)};
}

void analysis_worker(AnalysisJob job, AnalysisChannel::Sender sender) {
  std::variant<AnalysisSuccess, std::string> result = std::string(kWorkerPanicked);
  try {
    result = analyse_job(job);
  } catch (...) {
    // Any failure inside the work is reported like an ordinary one; the store and the
    // staging area still go back below.
    result = std::string(kWorkerPanicked);
  }
  sender.send(AnalysisOutcome{std::move(job.store), std::move(job.staged),
                              std::move(job.pasted_text), std::move(result)});
}

void review_open_worker(OpenJob job, OpenChannel::Sender sender) {
  // Starts out as the failure text, and is replaced only once the review, its binding and its
  // index are all ready.
  OpenMessage message = std::string(kWorkerPanicked);
  try {
    base::Result<model::Review> review = service::load_review_file(job.path, *job.validation);
    if (review) {
      std::optional<service::ReviewBinding> sidecar = trusted_sidecar(job.path, *review);
      ReviewIndex index = index_review(review->indicators);
      message = OpenSuccess{std::move(*review), std::move(index), std::move(sidecar)};
    } else {
      message = review.error().message();
    }
  } catch (...) {
    message = std::string(kWorkerPanicked);
  }
  sender.send(std::move(message));
}

}  // namespace tallyport::gui
