#pragma once

// What replaces or changes the desktop's current work: the seven actions that menus, buttons
// and shortcuts request (parked while there are unsaved changes), the workers,
// saving the review, and the store's lists read again after each write.

#include <filesystem>
#include <string_view>
#include <vector>

#include "gui/actions.h"
#include "gui/review_index.h"
#include "gui/shell.h"
#include "gui/work_state.h"
#include "gui/workers.h"
#include "model/results.h"
#include "model/review.h"

namespace tallyport::gui {

struct CasesState;
struct DialogState;
struct ProfilesState;
struct TeamState;
struct WorkbenchState;

inline constexpr std::string_view kWaitForOperation = "Wait for the current operation to finish.";
inline constexpr std::string_view kBusyCloseQuestion =
    "Tallyport is still importing, analysing or opening. It can close as soon as that has "
    "finished; closing now would lose the result.";
inline constexpr std::string_view kClosesWhenFinished =
    "Tallyport will close when the current operation finishes.";
inline constexpr std::string_view kAnalysisWorkerStopped =
    "Analysis worker stopped unexpectedly. Existing review data was not changed.";
inline constexpr std::string_view kLoaderStopped = "Evidence loader stopped unexpectedly.";
inline constexpr std::string_view kDefaultReviewFileName = "review.tallyport.json";
inline constexpr std::string_view kExampleTitle = "Example investigation";
inline constexpr std::string_view kExampleSourceName = "Example investigation notes";
// The built-in practice report: synthetic values from documentation and private ranges only.
inline constexpr std::string_view kExampleReport =
    "Example investigation \u2014 synthetic data only.\n"
    "\n"
    "Observed URL: hxxps://login[.]example[.]com/account/verify?session=demo4\n"
    "Related IPv4 address: 192.0.2.44\n"
    "Contact e-mail: helpdesk@example.com\n"
    "SHA-256: 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\n"
    "Repeated observation: login[.]example[.]com\n"
    "Internal address 10.20.30.40 appears in a proxy log.\n";

// Asks the font atlas for every character the views of `review` can show: title, source
// names, values, reasons, findings, evidence excerpts and import issues. They are drawn from
// the next frame on.
void want_review_glyphs(const Fonts& fonts, const model::Review& review);
// The same for the names the Cases and Profiles views list.
void want_list_glyphs(const Fonts& fonts, const std::vector<model::CaseSummary>& cases,
                      const std::vector<model::Profile>& profiles);

// The parts of the desktop the current work reaches into when it is replaced.
struct WorkspaceParts {
  Shell& shell;
  WorkState& work;
  WorkbenchState& workbench;
  DialogState& dialogs;
  CasesState& cases;
  ProfilesState& profiles;
  TeamState& team;
};

class Workspace {
 public:
  // `runner` runs an analysis job on its own thread.
  Workspace(WorkspaceParts parts, AnalysisRunner runner);

  // Runs `action` now, or parks it for the unsaved-changes dialog.
  void request_action(AppAction action);
  // Runs `action` unless a worker runs or the store is lent.
  void perform_action(AppAction action);
  // Shows `review` with its index in the Review view, as a fresh start of the workbench.
  void install_review(model::Review review, ReviewIndex index);
  // Installs the review the team client handed over (a shared investigation when `revision` is
  // above 0, else a local copy of a workflow run), or drops it while local work would be lost.
  void install_team_review();

  // The import dialog with an empty staging area.
  void new_import();
  // The import dialog with the current review's sources staged again.
  void reimport_current_sources();
  // The file chooser of File › Open review; a chosen file is an OpenReview action.
  void open_review_dialog();
  // Stages the built-in practice report and analyses it.
  void load_example();

  // Starts the evidence loader on the chosen paths, or refuses while busy.
  void spawn_file_reader(std::vector<std::filesystem::path> paths);
  // Every frame: the loader's and the analysis worker's message, once each has sent it.
  void poll_loader();
  void poll_analysis();
  void poll_open();

  // Saves into the open case, or else to a file the analyst chooses; true when written.
  bool save_review();
  bool save_review_file();
  // Reads the case and profile lists again.
  void reload_lists();

 private:
  void start_analysis();
  void open_review(const std::filesystem::path& path);
  void open_case(const std::string& id);
  void open_case_review(const std::string& id);
  void open_snapshot(const std::string& id);
  void new_review();
  void clear_staging();
  bool busy_refusal();

  Shell& shell_;
  WorkState& work_;
  WorkbenchState& workbench_;
  DialogState& dialogs_;
  CasesState& cases_;
  ProfilesState& profiles_;
  TeamState& team_;
  AnalysisRunner runner_;
};

}  // namespace tallyport::gui
