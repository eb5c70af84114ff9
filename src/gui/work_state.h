#pragma once

// The desktop's current work: the local store, the two evidence workers, the staging area of
// the next import, and the review, case and profile being worked on. Views read and edit it;
// what replaces it goes through the Workspace (gui/workspace.h).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/actions.h"
#include "gui/review_index.h"
#include "gui/workers.h"
#include "model/case.h"
#include "model/profile.h"
#include "model/review.h"
#include "service/data_directory.h"

namespace tallyport::gui {

inline constexpr std::string_view kUntitledReview = "Untitled review";
inline constexpr std::string_view kPastedNotes = "Pasted notes";

struct WorkState {
  // Local store: present except while it is lent to the analysis worker, whose data-directory
  // path is kept meanwhile so that the store can be reopened if the worker dies.
  std::optional<service::DataDirectory> store;
  std::optional<std::filesystem::path> lent_store_path;

  // Workers: each receiver is present exactly while its worker runs.
  std::optional<LoaderChannel::Receiver> loader_receiver;
  std::optional<AnalysisChannel::Receiver> analysis_receiver;
  std::optional<OpenChannel::Receiver> open_receiver;
  std::filesystem::path opening;  // the file the open worker reads
  // What was handed to the running analysis, so that a worker that dies without answering
  // loses none of it.
  std::vector<model::SourceInput> analysis_staged;
  std::string analysis_pasted;

  // Staging area of the next import.
  std::vector<model::SourceInput> staged;
  std::string pasted_text;
  std::string pasted_name{kPastedNotes};
  model::InputFormat pasted_format = model::InputFormat::text;
  std::string import_title;

  // Current work.
  std::optional<model::Review> review;
  ReviewIndex index;
  model::Profile active_profile;
  std::optional<model::Case> open_case;
  std::optional<std::string> viewed_snapshot;  // set while a published snapshot is shown
  bool unsaved = false;
  std::optional<AppAction> parked;  // waiting for the unsaved-changes dialog

  bool analysis_running() const { return analysis_receiver.has_value(); }
  bool loader_running() const { return loader_receiver.has_value(); }
  bool open_running() const { return open_receiver.has_value(); }
  // Idle: the store is at hand and no worker runs.
  bool idle() const {
    return store.has_value() && !analysis_running() && !loader_running() && !open_running();
  }
};

}  // namespace tallyport::gui
