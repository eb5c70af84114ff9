#pragma once

// The desktop application object. It owns the desktop's state (the current work, the
// workbench, the dialogs, the cases, the profiles and the team client), the parts that act on
// it and the registry of views, and runs the frame: the event loop (or the headless harness)
// calls `update` once per frame, on the GUI thread only. Workers never touch it; their results
// come over channels that the frame drains at its start.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/mutex.h"
#include "base/time.h"
#include "enrichment/lookup_run.h"
#include "gui/actions.h"
#include "gui/background_threads.h"
#include "gui/browser.h"
#include "gui/chrome.h"
#include "gui/dialogs/dialog_state.h"
#include "gui/dialogs/dialogs.h"
#include "gui/file_dialogs.h"
#include "gui/focus/keyboard_focus.h"
#include "gui/frame.h"
#include "gui/intel/reputation_window.h"
#include "gui/review_index.h"
#include "gui/serial_worker.h"
#include "gui/shell.h"
#include "gui/status.h"
#include "gui/team/team_state.h"
#include "gui/updates/update_check.h"
#include "gui/updates/update_window.h"
#include "gui/view.h"
#include "gui/views/cases_state.h"
#include "gui/views/profile_editor.h"
#include "gui/views/profiles_state.h"
#include "gui/walkthrough.h"
#include "gui/work_state.h"
#include "gui/workbench/indicator_rows.h"
#include "gui/workbench/review_windows.h"
#include "gui/workbench/workbench.h"
#include "gui/workbench/workbench_state.h"
#include "gui/workers.h"
#include "gui/workspace.h"
#include "model/case.h"
#include "model/profile.h"
#include "model/results.h"
#include "model/review.h"
#include "model/validation.h"
#include "service/data_directory.h"
#include "service/store_context.h"

namespace tallyport::gui {

// What `run_gui` and the App share: nothing yet, success, or the failure text.
struct ScreenshotSlot {
  base::Mutex mutex;
  // monostate: success
  std::optional<std::variant<std::monostate, std::string>> value GUARDED_BY(mutex);
};

// Everything the App takes from outside when it is made.
struct AppOptions {
  service::DataDirectory store;
  std::optional<model::Review> review;
  std::optional<std::filesystem::path> screenshot;
  std::shared_ptr<ScreenshotSlot> screenshot_slot;
  // Engine checks and re-analysis for opening, analysing and saving reviews.
  const model::ReviewValidationServices* validation = nullptr;
  // File choosers; the desktop portal or zenity when none is given.
  std::shared_ptr<FileDialogs> file_dialogs;
  // Runs an analysis job on its own thread; the real worker when none is given.
  AnalysisRunner analysis_runner;
  // Where the update check looks, and (for tests) what it runs instead of the real check.
  updates::UpdateSettings updates;
  updates::UpdateChecker update_checker;
  // Counts the workers the App starts, so the program can wait for them before it returns;
  // the App keeps its own count when none is given.
  std::shared_ptr<BackgroundThreads> threads;
  // The clock of every time the desktop records (required), and the identifier source of
  // case, profile and publication writes (new random identifiers when none is given).
  const base::Clock* clock = nullptr;
  std::function<std::string()> new_id;
  // How reputation lookups reach their providers and read their keys; the environment and
  // the providers' own hosts when none is given.
  std::optional<enrichment::LookupSettings> lookups;
  // Starts the browser on a provider's evidence page; a detached process when none is given.
  std::function<base::Status(const BrowserCommand&)> launch_browser;
  // Where the tokens of remembered team sign-ins live; the Secret Service when none is given.
  std::shared_ptr<SecretStore> team_secrets;
  // How team requests leave the desktop; the environment's proxy when none is given.
  std::optional<TeamHttpSettings> team_http;
  // Performs team requests in place of the real exchange (tests).
  TeamRequestExchange team_exchange;
  // Whether the keyboard focus follows the ring's rule when the window changes under it; off
  // only in tests, to show what the rule holds.
  bool focus_rule = true;
};

// What the tests and the benches' scenes reach inside the App through, as the views would: its
// state and the parts that act on it, and the frame loop's counters as they are now. The
// program itself never uses it.
struct AppForTesting {
  Shell& shell;
  WorkState& work;
  WorkbenchState& workbench_state;
  DialogState& dialogs;
  CasesState& cases;
  ProfilesState& profiles;
  TeamState& team;
  Workspace& workspace;
  Workbench& workbench;
  ProfileEditor& profile_editor;
  updates::UpdateCheck& updates;
  Walkthrough& walkthrough;
  Chrome& chrome;
  const ViewRegistry& views;
  // The Team tab's server address field.
  std::string& team_server_address;
  std::uint64_t frame_count = 0;
  Clock::time_point last_frame_time{};
};

inline constexpr int kScreenshotFrame = 8;
inline constexpr std::chrono::seconds kScreenshotLimit{25};

class App {
 public:
  App(const CreationContext& context, const RgbaImage& icon, AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void update(Frame& frame);

  // The one way in for the tests and the benches' scenes: the App's state and parts.
  AppForTesting for_testing();

 private:
  void close_guard(Frame& frame);
  // Exits once the work the analyst chose to wait for has finished.
  void close_when_finished();
  void handle_shortcuts();
  void central_area();
  void windows();
  void screenshot_step(Frame& frame);
  void store_screenshot_result(Frame& frame, std::optional<std::string> failure);

  // The state, each touched by the parts that use it; the screenshot mode, present only when
  // `run_gui` was given a screenshot path.
  Shell shell_;
  KeyboardFocus keyboard_;
  std::optional<std::filesystem::path> screenshot_path_;
  std::shared_ptr<ScreenshotSlot> screenshot_slot_;
  WorkState work_;
  WorkbenchState workbench_state_;
  DialogState dialogs_;
  CasesState cases_;
  ProfilesState profiles_;
  // Runs the team requests, one at a time; joined when the App goes.
  SerialWorker team_requests_{"team-requests"};
  TeamState team_;

  // The parts that act on it.
  Workspace workspace_;
  Workbench workbench_;
  ProfileEditor profile_editor_;
  ReputationWindow reputation_;
  updates::UpdateCheck updates_;
  Walkthrough walkthrough_;
  ReviewWindows review_windows_;
  Dialogs dialog_windows_;
  ViewRegistry views_;
  Chrome chrome_;

  // The frame loop.
  std::uint64_t frame_count_ = 0;
  Clock::time_point start_{};
  Clock::time_point last_frame_time_{};
  bool started_ = false;
  bool screenshot_requested_ = false;
};

}  // namespace tallyport::gui
