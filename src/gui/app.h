#pragma once

// The desktop application object: all desktop state, touched only on the GUI thread. The
// event loop (or the headless harness) calls `update` once per frame; views are operations on
// the App drawn from its fields every frame.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/time.h"
#include "enrichment/lookup_run.h"
#include "gui/actions.h"
#include "gui/background_threads.h"
#include "gui/browser.h"
#include "gui/channel.h"
#include "gui/dialogs/dialog_state.h"
#include "gui/file_dialogs.h"
#include "gui/frame.h"
#include "gui/modal.h"
#include "gui/review_index.h"
#include "gui/updates/update_check.h"
#include "gui/workbench/indicator_rows.h"
#include "gui/workers.h"
#include "model/case.h"
#include "model/profile.h"
#include "model/results.h"
#include "model/review.h"
#include "model/validation.h"
#include "service/data_directory.h"
#include "service/review_file_save.h"
#include "service/store_context.h"

namespace tallyport::gui {

// What `run_gui` and the App share: nothing yet, success, or the failure text.
struct ScreenshotSlot {
  std::mutex mutex;
  std::optional<std::variant<std::monostate, std::string>> value;  // monostate: success
};

enum class View { review, cases, profiles, team };

struct StatusMessage {
  enum class Kind { notice, error };
  Kind kind = Kind::notice;
  std::string text;
  bool operator==(const StatusMessage&) const = default;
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
};

// The team server binding of the current review.
using ReviewBinding = service::ReviewBinding;

inline constexpr std::string_view kUntitledReview = "Untitled review";
inline constexpr std::string_view kWaitForOperation = "Wait for the current operation to finish.";
inline constexpr std::string_view kAnalysisWorkerStopped =
    "Analysis worker stopped unexpectedly. Existing review data was not changed.";
inline constexpr std::string_view kLoaderStopped = "Evidence loader stopped unexpectedly.";
inline constexpr std::string_view kDefaultReviewFileName = "review.tallyport.json";
inline constexpr std::string_view kPastedNotes = "Pasted notes";
inline constexpr std::string_view kWalkthroughMarker = "walkthrough-seen";
inline constexpr int kWalkthroughSteps = 7;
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
inline constexpr int kScreenshotFrame = 8;
inline constexpr std::chrono::seconds kScreenshotLimit{25};

class App {
 public:
  App(const CreationContext& context, const RgbaImage& icon, AppOptions options);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void update(Frame& frame);

  // Status strip: the one outcome message, replaced by the next.
  void set_notice(std::string_view text) {
    set_status(StatusMessage::Kind::notice, std::string(text));
  }
  void set_notice_text(std::string text) {
    set_status(StatusMessage::Kind::notice, std::move(text));
  }
  void set_error(std::string_view text) {
    set_status(StatusMessage::Kind::error, std::string(text));
  }
  void set_error_text(std::string text) { set_status(StatusMessage::Kind::error, std::move(text)); }
  // Shows only the outermost message of the error.
  void set_error_from(const base::Error& error) { set_error_text(error.message()); }

  // Actions: everything that replaces the shown review goes through here.
  void request_action(AppAction action);
  void perform_action(AppAction action);
  void install_review(model::Review review, ReviewIndex index);
  void new_import();
  void open_review_dialog();

  // Evidence loading: starts the loader on the chosen paths, or refuses while busy.
  void spawn_file_reader(std::vector<std::filesystem::path> paths);

  // Deciding and saving.
  void apply_decision(model::DecisionState state);
  bool save_review();
  bool save_review_file();
  void reload_lists();

  // Read access for the views and the tests.
  const std::optional<StatusMessage>& status() const { return status_; }
  std::uint64_t frame_count() const { return frame_count_; }
  View view() const { return view_; }
  const std::optional<model::Review>& review() const { return review_; }
  const ReviewIndex& index() const { return index_; }
  const model::Profile& active_profile() const { return active_profile_; }
  const std::string& import_title() const { return import_title_; }
  const std::optional<std::string>& focused() const { return focused_; }
  const std::string& reason_text() const { return reason_text_; }
  std::optional<int> walkthrough_step() const { return walkthrough_step_; }
  std::optional<int> resume_step() const { return resume_step_; }
  bool exit_confirmed() const { return exit_confirmed_; }
  bool unsaved() const { return unsaved_; }
  bool store_present() const { return store_.has_value(); }
  bool analysis_running() const { return analysis_receiver_.has_value(); }
  bool loader_running() const { return loader_receiver_.has_value(); }
  // Idle: the store is at hand and no worker runs.
  bool idle() const { return store_.has_value() && !analysis_running() && !loader_running(); }
  const std::optional<AppAction>& parked_action() const { return parked_; }
  bool import_dialog_open() const { return import_open_; }
  const std::vector<model::SourceInput>& staged() const { return staged_; }
  const std::string& pasted_text() const { return pasted_text_; }
  const std::optional<model::Case>& open_case() const { return open_case_; }
  const std::optional<std::string>& viewed_snapshot() const { return viewed_snapshot_; }
  const std::optional<ReviewBinding>& binding() const { return binding_; }
  const std::vector<model::CaseSummary>& cases() const { return cases_; }
  std::uint64_t change_counter() const { return change_counter_; }

  // Review view state the tests set as the table would.
  void set_checked(std::set<std::string> ids) { checked_ = std::move(ids); }
  void set_focused(std::string id) { focused_ = std::move(id); }
  void set_reason_text(std::string text) { reason_text_ = std::move(text); }
  // Text as the paste editor takes it.
  void set_pasted_text(std::string text) { pasted_text_ = std::move(text); }
  // The binding a team view would set.
  void set_binding(std::optional<ReviewBinding> binding) { binding_ = std::move(binding); }

  // Review workbench (gui/workbench/): the table's rows, the bars above it, the inspector and
  // the import issues and compare windows.
  void refresh_visible_rows();
  // Ctrl+A and the Review menu: every visible row checked.
  void check_all_visible_rows();
  // Down (`down`) or Up: the focus to the next or previous visible row.
  void move_focus(bool down);
  void compare_with_baseline();
  void reuse_baseline_decisions();
  void find_in_personal_history();
  const IndicatorRows& rows() const { return rows_; }
  const std::set<std::string>& checked() const { return checked_.ids(); }
  std::size_t evidence_page() const { return evidence_page_; }
  void set_evidence_page(std::size_t page) { evidence_page_ = page; }
  std::optional<int> scroll_request() const { return scroll_request_; }
  void set_search_text(std::string text) { search_text_ = std::move(text); }
  void set_type_filter(std::optional<model::IndicatorKind> kind) { type_filter_ = kind; }
  void set_decision_filter(std::optional<model::DecisionState> state) { decision_filter_ = state; }
  void click_column(SortColumn column) { rows_.click_header(column); }
  bool inspector_visible() const { return inspector_visible_; }
  const std::string& baseline_id() const { return baseline_id_; }
  void set_baseline_id(std::string id) { baseline_id_ = std::move(id); }
  const std::optional<model::ReviewDiff>& comparison() const { return comparison_; }
  const std::optional<model::Review>& comparison_baseline() const { return comparison_baseline_; }
  bool compare_window_open() const { return compare_open_; }
  bool issues_window_open() const { return issues_open_; }
  void set_issues_window_open(bool open) { issues_open_ = open; }
  bool export_dialog_open() const { return export_open_; }
  bool publish_dialog_open() const { return publish_open_; }
  // The personal history result: the indicator id and the shown text.
  const std::optional<std::pair<std::string, std::string>>& personal_history() const {
    return personal_history_;
  }
  // Update check: the Help menu's "Check for updates…" and the state it shows.
  void check_for_updates();
  const updates::UpdateState& update_state() const { return updates_; }

  // Walkthrough and the example investigation. A pressed button takes effect at once and
  // moves the walkthrough at the end of the frame, as a click does.
  void open_walkthrough();
  void press_walkthrough_button(std::string_view label);
  void load_example();
  // Dialogs, menus and the Cases, Profiles and reputation windows.
  void open_export_dialog() { export_open_ = true; }
  void open_publish_dialog() { publish_open_ = true; }
  bool shortcuts_window_open() const { return dialogs_.shortcuts_open; }
  // The view tabs' and the profile editor's effect, for tests and scenes.
  void set_view(View view) { view_ = view; }
  model::Profile& edited_profile() { return active_profile_; }
  void save_profile(bool copy);
  const DialogState& dialogs() const { return dialogs_; }
  DialogState& dialogs() { return dialogs_; }
  const std::vector<model::Profile>& profiles() const { return profiles_; }
  service::StoreContext store_context() const;

  // The title of the current work as the view tabs show it.
  std::string work_title() const;
  // The counts line of the status strip.
  std::string status_counts() const;

 private:
  void set_status(StatusMessage::Kind kind, std::string text) {
    status_ = StatusMessage{kind, std::move(text)};
  }

  void poll_loader();
  void poll_analysis();
  void start_analysis();
  void open_review(const std::filesystem::path& path);
  void open_case_action(const std::string& id);
  void open_case_review(const std::string& id);
  void open_snapshot(const std::string& id);
  void new_review();
  void clear_staging();
  bool busy_refusal();

  void close_guard(Frame& frame);
  void handle_shortcuts();
  void top_panel();
  void menu_bar();
  void file_menu(bool ready, bool has_review);
  void review_menu(bool ready, bool has_review);
  void intelligence_menu(bool has_review);
  void view_menu(bool has_review);
  void export_dialog();
  void run_export();
  void publish_dialog();
  void run_publication();
  void shortcuts_window();
  void profile_list_view();
  void import_profile();
  void store_profile(model::Profile profile);
  void profile_settings_view();
  void warning_list_editor();
  void custom_columns_editor();
  void create_case_form();
  void create_case();
  void case_history_view(std::optional<std::string>& open_review,
                         std::optional<std::string>& open_snapshot);
  void profile_overwrite_dialog();
  void reputation_window();
  void check_reputation_panel();
  void poll_reputation(Frame& frame);
  std::optional<std::string> copy_agent_brief();
  void view_tabs();
  void bottom_panel();
  void status_strip();
  void central_area();
  void review_view();
  void indicator_table();
  void table_header(const ColumnWidths& widths);
  void table_rows(const ColumnWidths& widths);
  void indicator_row(std::size_t display, const ColumnWidths& widths);
  void filter_bar(bool narrow);
  void profile_bar();
  void review_buttons();
  void snapshot_compare_panel();
  float inspector_side_panel(ImVec2 pos, ImVec2 size);
  void indicator_inspector();
  void evidence_list(const model::Indicator& indicator);
  void empty_state();
  void review_windows();
  void import_issues_window();
  void compare_reviews_window();
  void cases_view();
  void profiles_view();
  void windows();
  void import_dialog();
  void unsaved_changes_dialog();
  void help_menu();
  void update_available_menu_item();
  void updates_window();
  void walkthrough();
  void settle_walkthrough();
  bool example_allowed() const;
  void screenshot_step(Frame& frame);
  void store_screenshot_result(Frame& frame, std::optional<std::string> failure);

  const Fonts& fonts_;
  std::shared_ptr<Waker> waker_;
  ImTextureID icon_texture_ = nullptr;
  float scale_ = 1.0f;
  float top_panel_height_ = 0.0f;
  float bottom_panel_height_ = 0.0f;
  std::shared_ptr<FileDialogs> file_dialogs_;
  AnalysisRunner analysis_runner_;
  updates::UpdateChecker update_checker_;
  std::shared_ptr<BackgroundThreads> threads_;
  ModalStack modals_;
  const base::Clock* clock_;
  std::function<std::string()> new_id_;
  enrichment::LookupSettings lookups_;
  std::function<base::Status(const BrowserCommand&)> launch_browser_;
  DialogState dialogs_;

  // Shell.
  std::uint64_t frame_count_ = 0;
  Clock::time_point start_{};
  Clock::time_point last_frame_time_{};
  bool started_ = false;
  std::optional<std::filesystem::path> screenshot_path_;
  std::shared_ptr<ScreenshotSlot> screenshot_slot_;
  bool screenshot_requested_ = false;
  bool exit_confirmed_ = false;
  View view_ = View::review;
  bool import_open_ = false;
  bool inspector_visible_ = true;
  bool focus_search_ = false;
  bool focus_import_title_ = false;
  std::optional<StatusMessage> status_;

  // Local store.
  std::optional<service::DataDirectory> store_;
  std::optional<std::filesystem::path> lent_store_path_;
  const model::ReviewValidationServices* validation_;
  std::vector<model::CaseSummary> cases_;
  std::vector<model::Profile> profiles_;

  // Workers.
  std::optional<LoaderChannel::Receiver> loader_receiver_;
  std::optional<AnalysisChannel::Receiver> analysis_receiver_;
  // What was handed to the running analysis, so that a worker that dies without answering
  // loses none of it.
  std::vector<model::SourceInput> analysis_staged_;
  std::string analysis_pasted_;

  // Staging area.
  std::vector<model::SourceInput> staged_;
  std::string pasted_text_;
  std::string pasted_name_{kPastedNotes};
  model::InputFormat pasted_format_ = model::InputFormat::text;
  std::string import_title_;

  // Current work.
  std::optional<model::Review> review_;
  ReviewIndex index_;
  model::Profile active_profile_;
  std::optional<model::Case> open_case_;
  std::optional<std::string> viewed_snapshot_;
  std::optional<ReviewBinding> binding_;
  bool unsaved_ = false;
  std::optional<AppAction> parked_;

  // Review view state.
  CheckedRows checked_;
  std::optional<std::string> focused_;
  std::string reason_text_;
  std::string search_text_;
  std::optional<model::IndicatorKind> type_filter_;
  std::optional<model::DecisionState> decision_filter_;
  std::uint64_t change_counter_ = 0;
  std::optional<int> scroll_request_;
  std::size_t evidence_page_ = 0;
  IndicatorRows rows_;
  float inspector_width_ = 336.0f;
  std::string baseline_id_;
  std::optional<model::ReviewDiff> comparison_;
  std::optional<model::Review> comparison_baseline_;
  bool compare_open_ = false;
  bool issues_open_ = false;
  bool export_open_ = false;
  bool publish_open_ = false;
  // Per-run memory of the workbench's windows.
  std::optional<std::pair<std::string, std::string>> personal_history_;
  std::map<std::string, std::size_t> issue_selection_;
  std::optional<int> compare_category_;

  // Update check.
  updates::UpdateState updates_;

  // Walkthrough.
  std::optional<int> walkthrough_step_;
  std::optional<int> resume_step_;
  std::filesystem::path marker_path_;
  struct WalkthroughChoice {
    std::optional<int> step;
    bool pause = false;
    bool finish = false;
  };
  WalkthroughChoice walkthrough_choice_;
};

// The resume step a walkthrough marker's text names: "paused:" and a decimal number below 7
// (an optional "+", digits only), after trimming; none otherwise.
std::optional<int> parse_resume_step(std::string_view marker);

}  // namespace tallyport::gui
