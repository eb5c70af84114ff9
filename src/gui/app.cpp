/*
 * Builds the state that the desktop window shares and then runs it frame by frame. The constructor
 * turns the options into that state, fills in defaults where an option allows it, and gives the
 * acting parts references to it. A frame takes in the results of background work first, then
 * judges a close request, reads shortcuts, and only then draws the bars, the view and the windows.
 * An exit that meets unsaved work waits in work_.parked, which also holds back shortcuts and
 * brings up the unsaved-changes dialog. With a screenshot path set, the frames work towards one
 * picture and then close the window.
 */
#include "gui/app.h"

#include <imgui.h>

#include "base/uuid.h"
#include "gui/focus/keys.h"
#include "gui/intel/reputation_worker.h"
#include "gui/portal_chooser.h"
#include "gui/register_views.h"
#include "gui/team/accounts/secret_store.h"
#include "gui/team/http/team_http.h"
#include "gui/team/team_dispatch.h"
#include "gui/team/team_view.h"
#include "gui/theme.h"
#include "service/case_store.h"
#include "service/profile_store.h"

namespace tallyport::gui {

namespace {

// A checker handed in (tests, benches) is used as it is; the program's own checks the feed of
// the settings, unless that is the built-in placeholder.
updates::UpdateCheck update_check(Shell& shell, AppOptions& options) {
  // Worked out before the moves below, because a checker or settings that have been moved from can
  // no longer be asked.
  const bool configured =
      static_cast<bool>(options.update_checker) || updates::feed_configured(options.updates);
  // The default checker owns the settings it captures, so it does not depend on the options
  // outliving the constructor.
  updates::UpdateChecker checker =
      options.update_checker
          ? std::move(options.update_checker)
          : [settings = std::move(options.updates)] { return updates::check_for_update(settings); };
  return updates::UpdateCheck(shell, std::move(checker), configured);
}

}  // namespace

// Members are made in the order the class declares them, whatever the order of this list. The
// shell comes first because later entries read its clock and browsers, and the state comes before
// the parts that take references to it. The options are emptied piece by piece on the way: the
// walkthrough therefore asks screenshot_path_ rather than the moved option, and asks
// options.review while the body has not yet moved it. The store must be present, and the clock
// must not be null when no lookups are given.
App::App(const CreationContext& context, const RgbaImage& icon, AppOptions options)
    : shell_{.fonts = context.fonts,
             .scale = context.scale,
             .waker = context.waker,
             .threads = options.threads ? std::move(options.threads)
                                        : std::make_shared<BackgroundThreads>(),
             .file_dialogs =
                 options.file_dialogs ? std::move(options.file_dialogs) : desktop_file_dialogs(),
             .validation = options.validation,
             .clock = options.clock,
             .new_id =
                 options.new_id ? std::move(options.new_id) : [] { return base::new_uuid(); }},
      keyboard_(options.focus_rule),
      screenshot_path_(std::move(options.screenshot)),
      screenshot_slot_(std::move(options.screenshot_slot)),
      work_{.store = std::move(options.store)},
      workspace_(
          WorkspaceParts{shell_, work_, workbench_state_, dialogs_, cases_, profiles_, team_},
          options.analysis_runner ? std::move(options.analysis_runner)
                                  : AnalysisRunner(analysis_worker)),
      workbench_(shell_, work_, workbench_state_),
      profile_editor_(shell_, workspace_, work_, profiles_, dialogs_),
      reputation_(
          shell_, work_, dialogs_.reputation,
          options.lookups ? std::move(*options.lookups) : environment_lookups(*shell_.clock),
          options.launch_browser
              ? std::move(options.launch_browser)
              : [browsers = shell_.browsers](
                    const BrowserCommand& command) { return browsers->launch(command); }),
      updates_(update_check(shell_, options)),
      walkthrough_(shell_, workspace_, work_, work_.store->path(),
                   !options.review.has_value() && !screenshot_path_.has_value()),
      review_windows_(shell_, work_, workbench_state_),
      dialog_windows_(shell_, workspace_, work_, profiles_, dialogs_),
      chrome_(ChromeParts{shell_, workspace_, work_, workbench_, workbench_state_, dialogs_,
                          reputation_, walkthrough_, updates_, views_}) {
  TeamServices team_services;
  // Team requests go through the App's own serial worker, whereas other team threads start through
  // the shared count of background threads.
  team_services.run_request = worker_poster(team_requests_);
  team_services.start_thread = thread_starter(shell_.threads);
  team_services.waker = shell_.waker;
  team_services.exchange = std::move(options.team_exchange);
  team_services.secrets =
      options.team_secrets ? std::move(options.team_secrets) : system_secret_store();
  team_services.validation = shell_.validation;
  team_services.textures = &context.textures;
  team_services.http =
      options.team_http ? std::move(*options.team_http) : team_http_settings_from_environment();
  // The workspace and other parts already refer to team_, so its real value is assigned into the
  // same object, which keeps those references good.
  team_ = new_team_state(work_.store->path(), std::move(team_services));

  apply_theme(ImGui::GetStyle(), shell_.scale);
  chrome_.set_icon(context.textures.load("Tallyport icon", icon));
  register_views(views_, ViewParts{shell_, workspace_, work_, workbench_, workbench_state_, cases_,
                                   profiles_, profile_editor_, dialogs_, team_, walkthrough_});

  // A list that cannot be read leaves the state as it was made, and the App still starts.
  if (auto listed = service::list_cases(*work_.store)) cases_.cases = std::move(*listed);
  // The store context is asked for only when validation services were given; without them no
  // profiles are listed.
  if (shell_.validation != nullptr) {
    const service::StoreContext services = shell_.store_context();
    if (auto listed = service::list_profiles(*work_.store, services)) {
      profiles_.profiles = std::move(*listed);
    }
  }
  want_list_glyphs(shell_.fonts, cases_.cases, profiles_.profiles);

  // The focus, the reason text, the index and the glyphs are all read from the review before the
  // last step moves it into work_.review. A review without indicators leaves the focus and the
  // reason text untouched.
  if (options.review) {
    work_.active_profile = options.review->profile;
    work_.import_title = options.review->title;
    if (!options.review->indicators.empty()) {
      workbench_state_.focused = options.review->indicators.front().id;
      workbench_state_.reason_text = options.review->indicators.front().decision.reason;
    }
    work_.index = index_review(options.review->indicators);
    want_review_glyphs(shell_.fonts, *options.review);
    work_.review = std::move(options.review);
  } else {
    work_.active_profile = model::Profile::default_profile();
    work_.import_title = std::string(kUntitledReview);
  }
}

// The team request worker is joined as the App goes; the other workers hold only what their
// jobs own, so the App goes without waiting for them (the program waits for them before it
// returns).
App::~App() = default;

// The polls stand before everything that asks whether work is idle, so a result arriving in this
// frame is already installed when the close checks and the shortcuts look. The bars are drawn
// before the central area, which subtracts their heights.
void App::update(Frame& frame) {
  ++frame_count_;
  // Time counts from the first frame, not from construction, so a slow start does not use up the
  // screenshot limit. Screenshot mode also leaves out the update check.
  if (!started_) {
    start_ = frame.now();
    started_ = true;
    if (!screenshot_path_) updates_.start(start_);
  }
  last_frame_time_ = frame.now();
  shell_.browsers->reap_ended();
  // Before the modal stack takes an Escape that closes a pop-up.
  keyboard_.begin_frame(shell_.modals.topmost());
  shell_.modals.begin_frame();
  workspace_.poll_loader();
  workspace_.poll_analysis();
  workspace_.poll_open();
  updates_.poll(frame.now());
  reputation_.poll(frame);
  // The team client's answer of this frame, before any view draws, then the review it hands
  // over, if any.
  dispatch_team_response(team_, frame);
  workspace_.install_team_review();
  close_guard(frame);
  close_when_finished();
  handle_shortcuts();
  chrome_.top_panel(last_frame_time_);
  chrome_.bottom_panel();
  central_area();
  windows();
  updates_.window();
  shell_.modals.end_frame();
  keyboard_.end_frame();
  // Tested after the windows are drawn, so an exit confirmed in a dialog closes the window in this
  // same frame.
  if (shell_.exit_confirmed) frame.close();
  // Sets how long the window may rest without input: not at all while the keyboard focus wants
  // another frame, a tenth of a second while a file load, an analysis or an opening runs, and
  // otherwise thirty seconds.
  frame.request_repaint_after(keyboard_.wants_frame() ? std::chrono::milliseconds(0)
                              : work_.loader_running() || work_.analysis_running() ||
                                      work_.open_running()
                                  ? std::chrono::milliseconds(100)
                                  : std::chrono::milliseconds(30000));
  if (screenshot_path_) screenshot_step(frame);
}

// The state and parts are handed out as references, but the frame count and last frame time are
// copies, so a test must call this again to see later values. The cast relies on the view
// registered as ViewId::team being a TeamView.
AppForTesting App::for_testing() {
  return AppForTesting{shell_,
                       work_,
                       workbench_state_,
                       dialogs_,
                       cases_,
                       profiles_,
                       team_,
                       workspace_,
                       workbench_,
                       profile_editor_,
                       updates_,
                       walkthrough_,
                       chrome_,
                       views_,
                       static_cast<TeamView&>(views_.find(ViewId::team)).server_address(),
                       frame_count_,
                       last_frame_time_};
}

// What of the team client keeps the window open, or nothing.

std::optional<std::string_view> team_close_refusal(const TeamState& team) {
  // The first reason found is the only one shown. With a request running and a snapshot staged,
  // the first attempt to close names the request, and an attempt after it has finished names the
  // snapshot.
  if (!team.idle()) return "Wait for the team request to finish before closing.";
  if (team.members.issued_credential) {
    return "Save or explicitly dismiss the new member credential before closing.";
  }
  if (!team.review.staged_snapshot.empty()) {
    return "Prepare or discard your staged snapshot before closing.";
  }
  if (team.workflow.setup) return "Create or cancel the workflow setup before closing.";
  return std::nullopt;
}

// A team refusal only shows an error, so the analyst must close again after settling it, whereas
// unsaved work parks the exit to be carried on from the dialog. Unsaved work is tested before
// running work, so when both apply the unsaved-changes dialog comes up.
void App::close_guard(Frame& frame) {
  if (!frame.close_requested() || shell_.exit_confirmed || screenshot_path_) return;
  if (auto refusal = team_close_refusal(team_)) {
    frame.cancel_close();
    shell_.status.set_error(*refusal);
  } else if (work_.unsaved) {
    // The unsaved-changes dialog decides; until then the window stays.
    frame.cancel_close();
    work_.parked = AppAction{AppAction::Exit{}};
  } else if (!work_.idle()) {
    // Closing now would drop the running import or analysis and its result: the window stays
    // and asks, unless the analyst already chose to close once it has finished.
    frame.cancel_close();
    if (!dialogs_.close_when_idle) dialogs_.busy_close_open = true;
  }
}

// The flag is cleared before the exit is requested, so the request is made once. If the analyst
// then cancels in the unsaved-changes dialog, the next frame does not ask again.
void App::close_when_finished() {
  if (!dialogs_.close_when_idle || !work_.idle()) return;
  dialogs_.close_when_idle = false;
  // Unsaved work the finished analysis left still goes through the unsaved-changes dialog.
  workspace_.request_action(AppAction{AppAction::Exit{}});
}

void App::handle_shortcuts() {
  // Shortcuts rest while something else has the analyst's attention, so Ctrl+N cannot start a new
  // review behind an open import dialog. The empty name with these two flags asks Dear ImGui about
  // any pop-up at any level.
  if (!views_.find(shell_.view).takes_shortcuts() || walkthrough_.step() || work_.parked ||
      dialogs_.import_open || dialogs_.export_open || dialogs_.publish_open ||
      workbench_state_.issues_open || workbench_state_.compare_open || shell_.modals.depth() > 0 ||
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  // The false turns key repeat off, so holding Ctrl+S saves once.
  auto pressed = [&](char letter) {
    return io.KeyCtrl && ImGui::IsKeyPressed(keys::letter(letter), false);
  };
  const bool idle = work_.idle();
  // Idleness is tested letter by letter rather than once in front, so that Ctrl+F still works
  // while background work runs.
  if (pressed('N') && idle) {
    workspace_.request_action(AppAction{AppAction::NewReview{}});
  } else if (pressed('O') && idle) {
    workspace_.open_review_dialog();
  } else if (pressed('I') && idle) {
    workspace_.new_import();
  } else if (pressed('S') && idle && work_.review) {
    (void)workspace_.save_review();
  } else if (pressed('E') && idle && work_.review) {
    dialogs_.export_open = true;
  } else if (pressed('F') && shell_.view == ViewId::review) {
    workbench_state_.focus_search = true;
  }
  // A shortcut above may have changed the view; its keys are those of the view now shown.
  views_.find(shell_.view).handle_keys();
}

void App::central_area() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // With a work area 800 high and bars of 60 and 30, the view starts 60 below the top and is 710
  // high.
  const ImVec2 pos(viewport->WorkPos.x, viewport->WorkPos.y + chrome_.top_height());
  const ImVec2 size(viewport->WorkSize.x,
                    viewport->WorkSize.y - chrome_.top_height() - chrome_.bottom_height());
  views_.find(shell_.view).draw(pos, size, shell_.fonts, shell_.scale);
}

// A parked action outranks the busy-close question, and either one keeps the ordinary dialogs from
// being drawn. Their open flags are not cleared here.
void App::windows() {
  if (walkthrough_.step()) walkthrough_.draw();
  reputation_.draw();
  // The modal stack from the bottom: the dialogs hidden while an action waits, or the
  // unsaved-changes dialog, then the keyboard shortcuts window, which may stand over it.
  if (work_.parked) {
    dialog_windows_.unsaved_changes_dialog();
  } else if (dialogs_.busy_close_open) {
    dialog_windows_.busy_close_dialog();
  } else {
    if (!dialogs_.export_open && !dialogs_.publish_open) review_windows_.draw();
    if (dialogs_.import_open) dialog_windows_.import_dialog();
    dialog_windows_.export_dialog();
    dialog_windows_.publish_dialog();
    profile_editor_.overwrite_dialog();
  }
  dialog_windows_.shortcuts_window();
}

// Counting starts at one, so the picture is asked for in the eighth frame at the earliest and
// picked up in whichever frame delivers it. That branch is tested first, so a picture arriving
// after the time limit is still written rather than reported as timed out.
void App::screenshot_step(Frame& frame) {
  if (std::optional<RgbaImage> image = frame.take_screenshot()) {
    std::optional<std::string> failure;
    if (base::Status written = write_png(*screenshot_path_, *image); !written) {
      failure = written.error().message();
    }
    store_screenshot_result(frame, std::move(failure));
  } else if (!screenshot_requested_ && frame_count_ >= kScreenshotFrame &&
             !shell_.fonts.pending()) {
    // Taken once every character asked for is drawn, not as the replacement mark.
    frame.request_screenshot();
    // Keeps later frames from asking again, and lets them fall through to the time limit while the
    // picture is awaited.
    screenshot_requested_ = true;
  } else if (frame.now() - start_ > kScreenshotLimit) {
    store_screenshot_result(frame, std::string("Screenshot capture timed out"));
  }
  frame.request_repaint_after(std::chrono::milliseconds(50));
}

void App::store_screenshot_result(Frame& frame, std::optional<std::string> failure) {
  {
    // The inner braces release the lock before the window is told to close.
    const base::MutexLock lock(screenshot_slot_->mutex);
    if (failure) {
      screenshot_slot_->value = std::move(*failure);
    } else {
      screenshot_slot_->value = std::monostate{};
    }
  }
  // The exit test in update has already been passed in this frame, so the window is closed from
  // here directly.
  shell_.exit_confirmed = true;
  frame.close();
}

}  // namespace tallyport::gui
