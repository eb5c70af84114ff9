#pragma once

// The desktop's workers: the evidence loader, the analysis and the review opener. Each runs one job
// on a detached thread and sends one message back; the job owns everything the worker touches, so a
// worker that outlives the window reads no freed state.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/time.h"
#include "gui/channel.h"
#include "gui/review_index.h"
#include "model/case.h"
#include "model/profile.h"
#include "model/review.h"
#include "model/validation.h"
#include "service/data_directory.h"
#include "service/review_file_save.h"

namespace tallyport::gui {

inline constexpr std::string_view kWorkerPanicked =
    "The evidence worker panicked; retry with a smaller import.";

// What the evidence loader sends: the new sources, or the error with its causes.
using LoaderMessage = std::variant<std::vector<model::SourceInput>, std::string>;

struct LoaderJob {
  std::vector<std::filesystem::path> paths;
  std::uint64_t staged_sources = 0;
  std::uint64_t staged_bytes = 0;
};

struct AnalysisJob {
  service::DataDirectory store;
  std::vector<model::SourceInput> staged;
  std::string pasted_text;
  std::string pasted_name;  // trimmed
  model::InputFormat pasted_format = model::InputFormat::text;
  model::Profile profile;
  std::string title;
  std::optional<model::Case> open_case;
  const model::ReviewValidationServices* validation = nullptr;
  const base::Clock* clock = nullptr;
};

struct AnalysisSuccess {
  model::Review review;
  ReviewIndex index;
  std::optional<model::Case> updated_case;
};

// Always hands the store and the staging area back, whatever happened.
struct AnalysisOutcome {
  service::DataDirectory store;
  std::vector<model::SourceInput> staged;
  std::string pasted_text;
  std::variant<AnalysisSuccess, std::string> result;
};

// File › Open review: the file read and checked deeply, as the command line loads it.
struct OpenJob {
  std::filesystem::path path;
  const model::ReviewValidationServices* validation = nullptr;
};

struct OpenSuccess {
  model::Review review;
  ReviewIndex index;
  // The team binding of the file's sidecar, when it still describes this very file.
  std::optional<service::ReviewBinding> sidecar;
};

// The opened review, or the outermost message of the error.
using OpenMessage = std::variant<OpenSuccess, std::string>;

using LoaderChannel = Channel<LoaderMessage>;
using AnalysisChannel = Channel<AnalysisOutcome>;
using OpenChannel = Channel<OpenMessage>;

// Thread bodies; the App starts them on detached threads.
void evidence_loader_worker(LoaderJob job, LoaderChannel::Sender sender);
void analysis_worker(AnalysisJob job, AnalysisChannel::Sender sender);
void review_open_worker(OpenJob job, OpenChannel::Sender sender);

// The analysis proper, without the channel: a new review, or one added to the job's case.
std::variant<AnalysisSuccess, std::string> analyse_job(const AnalysisJob& job);

// How the App starts an analysis; tests put a worker in its place that fails on purpose.
using AnalysisRunner = std::function<void(AnalysisJob, AnalysisChannel::Sender)>;

}  // namespace tallyport::gui
