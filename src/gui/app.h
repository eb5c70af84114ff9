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
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"
#include "enrichment/lookup_run.h"
#include "gui/actions.h"
#include "gui/background_threads.h"
#include "gui/browser.h"
#include "gui/chrome.h"
#include "gui/dialogs/dialog_state.h"
#include "gui/dialogs/dialogs.h"
#include "gui/file_dialogs.h"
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
  std::mutex mutex;
  std::optional<std::variant<std::monostate, std::string>> value;  // monostate: success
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

  // The rest reaches into the parts for the tests and the benches' scenes, as the views would.

  // Status strip.
  void set_notice(std::string_view text) { shell_.status.set_notice(text); }
  void set_notice_text(std::string text) { shell_.status.set_notice_text(std::move(text)); }
  void set_error(std::string_view text) { shell_.status.set_error(text); }
  void set_error_text(std::string text) { shell_.status.set_error_text(std::move(text)); }
  void set_error_from(const base::Error& error) { shell_.status.set_error_from(error); }
  const std::optional<StatusMessage>& status() const { return shell_.status.message(); }

  // Actions, evidence loading, deciding and saving.
  void request_action(AppAction action) { workspace_.request_action(std::move(action)); }
  void perform_action(AppAction action) { workspace_.perform_action(std::move(action)); }
  void install_review(model::Review review, ReviewIndex index) {
    workspace_.install_review(std::move(review), std::move(index));
  }
  void new_import() { workspace_.new_import(); }
  void open_review_dialog() { workspace_.open_review_dialog(); }
  void spawn_file_reader(std::vector<std::filesystem::path> paths) {
    workspace_.spawn_file_reader(std::move(paths));
  }
  void apply_decision(model::DecisionState state) { workbench_.apply_decision(state); }
  bool save_review() { return workspace_.save_review(); }
  bool save_review_file() { return workspace_.save_review_file(); }
  void reload_lists() { workspace_.reload_lists(); }

  // The shell and the current work.
  std::uint64_t frame_count() const { return frame_count_; }
  ViewId view() const { return shell_.view; }
  void set_view(ViewId view) { shell_.view = view; }
  bool exit_confirmed() const { return shell_.exit_confirmed; }
  const std::optional<model::Review>& review() const { return work_.review; }
  const ReviewIndex& index() const { return work_.index; }
  const model::Profile& active_profile() const { return work_.active_profile; }
  model::Profile& edited_profile() { return work_.active_profile; }
  const std::string& import_title() const { return work_.import_title; }
  bool unsaved() const { return work_.unsaved; }
  bool store_present() const { return work_.store.has_value(); }
  bool analysis_running() const { return work_.analysis_running(); }
  bool loader_running() const { return work_.loader_running(); }
  bool open_running() const { return work_.open_running(); }
  bool idle() const { return work_.idle(); }
  const std::optional<AppAction>& parked_action() const { return work_.parked; }
  const std::vector<model::SourceInput>& staged() const { return work_.staged; }
  const std::string& pasted_text() const { return work_.pasted_text; }
  void set_pasted_text(std::string text) { work_.pasted_text = std::move(text); }
  const std::optional<model::Case>& open_case() const { return work_.open_case; }
  const std::optional<std::string>& viewed_snapshot() const { return work_.viewed_snapshot; }
  const std::vector<model::CaseSummary>& cases() const { return cases_.cases; }
  const std::vector<model::Profile>& profiles() const { return profiles_.profiles; }
  service::StoreContext store_context() const { return shell_.store_context(); }
  // The team client, and the Team tab's server address field.
  TeamState& team() { return team_; }
  const ViewRegistry& views() const { return views_; }
  std::string& team_server_address();
  // The binding a team view would set.
  const std::optional<ReviewBinding>& binding() const { return team_.investigations.team_binding; }
  void set_binding(std::optional<ReviewBinding> binding) {
    team_.investigations.team_binding = std::move(binding);
  }

  // The review workbench.
  const std::optional<std::string>& focused() const { return workbench_state_.focused; }
  void set_focused(std::string id) { workbench_state_.focused = std::move(id); }
  const std::string& reason_text() const { return workbench_state_.reason_text; }
  void set_reason_text(std::string text) { workbench_state_.reason_text = std::move(text); }
  const std::set<std::string>& checked() const { return workbench_state_.checked.ids(); }
  void set_checked(std::set<std::string> ids) { workbench_state_.checked = std::move(ids); }
  std::uint64_t change_counter() const { return workbench_state_.change_counter; }
  void refresh_visible_rows() { workbench_.refresh_visible_rows(); }
  void check_all_visible_rows() { workbench_.check_all_visible_rows(); }
  void move_focus(bool down) { workbench_.move_focus(down); }
  void compare_with_baseline() { workbench_.compare_with_baseline(); }
  void reuse_baseline_decisions() { workbench_.reuse_baseline_decisions(); }
  void find_in_personal_history() { workbench_.find_in_personal_history(); }
  const IndicatorRows& rows() const { return workbench_state_.rows; }
  std::size_t evidence_page() const { return workbench_state_.evidence_page; }
  void set_evidence_page(std::size_t page) { workbench_state_.evidence_page = page; }
  std::optional<int> scroll_request() const { return workbench_state_.scroll_request; }
  void set_search_text(std::string text) { workbench_state_.search_text = std::move(text); }
  void set_type_filter(std::optional<model::IndicatorKind> kind) {
    workbench_state_.type_filter = kind;
  }
  void set_decision_filter(std::optional<model::DecisionState> state) {
    workbench_state_.decision_filter = state;
  }
  void click_column(SortColumn column) { workbench_state_.rows.click_header(column); }
  bool inspector_visible() const { return workbench_state_.inspector_visible; }
  const std::string& baseline_id() const { return workbench_state_.baseline_id; }
  void set_baseline_id(std::string id) { workbench_state_.baseline_id = std::move(id); }
  const std::optional<model::ReviewDiff>& comparison() const { return workbench_state_.comparison; }
  const std::optional<model::Review>& comparison_baseline() const {
    return workbench_state_.comparison_baseline;
  }
  bool compare_window_open() const { return workbench_state_.compare_open; }
  bool issues_window_open() const { return workbench_state_.issues_open; }
  void set_issues_window_open(bool open) { workbench_state_.issues_open = open; }
  // The personal history result: the indicator id and the shown text.
  const std::optional<std::pair<std::string, std::string>>& personal_history() const {
    return workbench_state_.personal_history;
  }

  // Dialogs, the profile editor and the update check.
  const DialogState& dialogs() const { return dialogs_; }
  DialogState& dialogs() { return dialogs_; }
  bool import_dialog_open() const { return dialogs_.import_open; }
  bool export_dialog_open() const { return dialogs_.export_open; }
  bool publish_dialog_open() const { return dialogs_.publish_open; }
  bool shortcuts_window_open() const { return dialogs_.shortcuts_open; }
  void open_export_dialog() { dialogs_.export_open = true; }
  void open_publish_dialog() { dialogs_.publish_open = true; }
  void save_profile(bool copy) { profile_editor_.save_profile(copy); }
  void check_for_updates() { updates_.check_now(last_frame_time_); }
  const updates::UpdateState& update_state() const { return updates_.state(); }

  // Walkthrough and the example investigation.
  std::optional<int> walkthrough_step() const { return walkthrough_.step(); }
  std::optional<int> resume_step() const { return walkthrough_.resume_step(); }
  void open_walkthrough() { walkthrough_.open(); }
  void press_walkthrough_button(std::string_view label) { walkthrough_.press(label); }
  void load_example() { workspace_.load_example(); }

  // The title of the current work as the view tabs show it, and the status strip's counts.
  std::string work_title() const { return chrome_.work_title(); }
  std::string status_counts() const { return chrome_.status_counts(); }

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
