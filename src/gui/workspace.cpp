/*
 * Carries the current review, its case and the staged evidence through loading, analysis, opening
 * and saving. An action goes from request_action, which parks it over unsaved work, to
 * perform_action, which refuses it while busy, and on to the method for its type. Slow operations
 * leave a receiver in the work state and start a thread; the matching poll method later takes the
 * one message and applies it. Reviews reach the view through install_review, which clears the
 * snapshot mark and team binding, so callers set those afterwards. An analysis borrows the store,
 * and poll_analysis puts it back.
 */
#include "gui/workspace.h"

#include <fmt/format.h>

#include <system_error>

#include "base/fs.h"
#include "base/text.h"
#include "gui/dialogs/dialog_state.h"
#include "gui/team/team_state.h"
#include "gui/views/cases_state.h"
#include "gui/views/profiles_state.h"
#include "gui/workbench/workbench_state.h"
#include "service/case_store.h"
#include "service/profile_store.h"
#include "service/review_file_save.h"
#include "service/review_service.h"
#include "service/store_context.h"

namespace tallyport::gui {

namespace {

std::string next_review_title(const model::Case& c) {
  return fmt::format("{} \u2014 next review", c.name);
}

}  // namespace

Workspace::Workspace(WorkspaceParts parts, AnalysisRunner runner)
    : shell_(parts.shell),
      work_(parts.work),
      workbench_(parts.workbench),
      dialogs_(parts.dialogs),
      cases_(parts.cases),
      profiles_(parts.profiles),
      team_(parts.team),
      runner_(std::move(runner)) {}

// There is one parking place, so a second request made while work is unsaved replaces the first.
// The busy check is left to perform_action, which means a parked action is tested against the
// state at the time it runs.
void Workspace::request_action(AppAction action) {
  // The team client's pending work is checked here first once it exists.
  if (work_.unsaved) {
    work_.parked = std::move(action);
    return;
  }
  perform_action(std::move(action));
}

// True means the caller must stop; the notice has then been set already.
bool Workspace::busy_refusal() {
  if (work_.idle()) return false;
  shell_.status.set_notice(kWaitForOperation);
  return true;
}

void Workspace::perform_action(AppAction action) {
  if (busy_refusal()) return;
  std::visit(
      [&](auto& chosen) {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, AppAction::Analyze>) {
          start_analysis();
        } else if constexpr (std::is_same_v<T, AppAction::OpenReview>) {
          open_review(chosen.path);
        } else if constexpr (std::is_same_v<T, AppAction::OpenCase>) {
          open_case(chosen.case_id);
        } else if constexpr (std::is_same_v<T, AppAction::OpenCaseReview>) {
          open_case_review(chosen.review_id);
        } else if constexpr (std::is_same_v<T, AppAction::OpenSnapshot>) {
          open_snapshot(chosen.release_id);
        } else if constexpr (std::is_same_v<T, AppAction::NewReview>) {
          new_review();
        } else {
          // This last branch takes whatever type is not named above. A new action added to the
          // variant without a branch of its own would therefore end up here and confirm the exit.
          shell_.exit_confirmed = true;
        }
      },
      action.value);
}

// Drops the evidence only; the name and format for pasted text and the import title stay, and
// callers set those they need.
void Workspace::clear_staging() {
  work_.staged.clear();
  work_.pasted_text.clear();
}

void Workspace::start_analysis() {
  // Uses the same trim test as analyse_job, so pasted text of only spaces or line breaks counts as
  // nothing here too. With one staged file, blank pasted text does not stop the analysis.
  if (work_.staged.empty() && base::trim(work_.pasted_text).empty()) {
    shell_.status.set_error("Add a local file or paste some text first.");
    return;
  }
  // The path must be read before the store is moved into the job. If the worker ends without an
  // answer, it is what poll_analysis reopens the store from.
  work_.lent_store_path = work_.store->path();
  AnalysisJob job{std::move(*work_.store),
                  std::move(work_.staged),
                  std::move(work_.pasted_text),
                  std::string(base::trim(work_.pasted_name)),
                  work_.pasted_format,
                  work_.active_profile,
                  work_.import_title,
                  work_.open_case,
                  shell_.validation,
                  shell_.clock};
  // Moving out of the optional leaves it holding a moved-from store. The reset makes it empty, so
  // tests such as the one in reload_lists see that the store is away.
  work_.store.reset();
  work_.staged.clear();
  work_.pasted_text.clear();
  // These copies come from the job, since the staging area has already been moved from, and must
  // be taken before the job moves into the thread's lambda. They cost a second copy of the
  // evidence in memory while the analysis runs.
  work_.analysis_staged = job.staged;
  work_.analysis_pasted = job.pasted_text;
  auto [sender, receiver] = AnalysisChannel::make(shell_.waker);
  work_.analysis_receiver.emplace(std::move(receiver));
  shell_.status.set_notice("Analyzing evidence in the background. The interface remains usable.");
  try {
    shell_.threads->spawn(
        [runner = runner_, work = std::move(job), sent = std::move(sender)]() mutable {
          runner(std::move(work), std::move(sent));
        });
  } catch (const std::system_error&) {
    // No thread: the sender went with the failed start, so the next frame takes the
    // dead-worker path and reopens the store.
  }
}

void Workspace::poll_analysis() {
  if (!work_.analysis_receiver) return;
  auto received = work_.analysis_receiver->try_receive();
  if (std::holds_alternative<Pending>(received)) return;
  // Dropped before the message is looked at, so every return below leaves no receiver behind and
  // the result is handled once.
  work_.analysis_receiver.reset();
  if (std::holds_alternative<Disconnected>(received)) {
    // The worker ended without answering; the staging area is restored from the copy kept
    // when it started.
    work_.staged = std::move(work_.analysis_staged);
    work_.pasted_text = std::move(work_.analysis_pasted);
    // When reopening fails the store stays empty; reload_lists and save_review_file then return
    // early.
    work_.store.reset();
    if (work_.lent_store_path) {
      if (auto reopened = service::open_store(std::move(*work_.lent_store_path))) {
        work_.store.emplace(std::move(*reopened));
      }
      work_.lent_store_path.reset();
    }
    shell_.status.set_error(kAnalysisWorkerStopped);
    return;
  }
  AnalysisOutcome outcome = std::move(std::get<AnalysisOutcome>(received));
  // The worker answered, so the fallback path and copies are no longer needed. Store, staged
  // sources and pasted text go back before the result is examined, which lets the analyst try
  // again after a failure without adding the evidence anew.
  work_.lent_store_path.reset();
  work_.analysis_staged.clear();
  work_.analysis_pasted.clear();
  work_.store.reset();
  work_.store.emplace(std::move(outcome.store));
  work_.staged = std::move(outcome.staged);
  work_.pasted_text = std::move(outcome.pasted_text);
  if (auto* failure = std::get_if<std::string>(&outcome.result)) {
    shell_.status.set_error_text(std::move(*failure));
    return;
  }
  AnalysisSuccess success = std::move(std::get<AnalysisSuccess>(outcome.result));
  // Both counts are taken now because the review is moved away two lines further on, while the
  // notice is set after that.
  const std::size_t indicators = success.review.indicators.size();
  const std::size_t issues = success.review.issues.size();
  install_review(std::move(success.review), std::move(success.index));
  // A review made inside a case was saved with it; one outside exists only in memory.
  work_.unsaved = !success.updated_case.has_value();
  // Outside a case updated_case is empty and open_case is left alone.
  if (success.updated_case) work_.open_case = std::move(success.updated_case);
  shell_.status.set_notice_text(
      fmt::format("Imported {} indicators; {} issues.", indicators, issues));
  // Comes last, so an error from reading the lists is reported after the import notice.
  reload_lists();
}

void Workspace::spawn_file_reader(std::vector<std::filesystem::path> paths) {
  if (!work_.idle()) {
    shell_.status.set_notice("The current evidence operation must finish before adding files.");
    return;
  }
  // The loader is told how much is staged already, so its import counts on top of that. With two
  // staged sources of 1000 and 500 bytes the job carries 2 and 1500.
  LoaderJob job{std::move(paths), work_.staged.size(), 0};
  for (const model::SourceInput& source : work_.staged) job.staged_bytes += source.content.size();
  auto [sender, receiver] = LoaderChannel::make(shell_.waker);
  work_.loader_receiver.emplace(std::move(receiver));
  shell_.status.set_notice(
      "Reading files in the background. Large files will not block the interface.");
  try {
    shell_.threads->spawn([work = std::move(job), sent = std::move(sender)]() mutable {
      evidence_loader_worker(std::move(work), std::move(sent));
    });
  } catch (const std::system_error&) {
    // The dropped sender shows as a stopped loader on the next frame.
  }
}

void Workspace::poll_loader() {
  if (!work_.loader_receiver) return;
  auto received = work_.loader_receiver->try_receive();
  if (std::holds_alternative<Pending>(received)) return;
  // The receiver goes first here too, so a failed or stopped loader does not keep the slot taken.
  work_.loader_receiver.reset();
  if (std::holds_alternative<Disconnected>(received)) {
    shell_.status.set_error(kLoaderStopped);
    return;
  }
  LoaderMessage message = std::move(std::get<LoaderMessage>(received));
  if (auto* failure = std::get_if<std::string>(&message)) {
    shell_.status.set_error_text(std::move(*failure));
    return;
  }
  auto& sources = std::get<std::vector<model::SourceInput>>(message);
  const std::size_t count = sources.size();
  // New sources are added behind those already staged, and nothing is analysed yet; a failed load
  // returned above with the staging area unchanged.
  for (model::SourceInput& source : sources) work_.staged.push_back(std::move(source));
  shell_.status.set_notice_text(
      fmt::format("Loaded {} evidence source(s). Ready to analyze.", count));
}

// The current review stays in place until poll_open has a checked replacement, so a file that
// fails to load costs nothing but an error message.
void Workspace::open_review(const std::filesystem::path& path) {
  // A large review takes seconds to read and check: the window stays live meanwhile.
  auto [sender, receiver] = OpenChannel::make(shell_.waker);
  work_.open_receiver.emplace(std::move(receiver));
  work_.opening = path;
  shell_.status.set_notice_text(fmt::format("Opening {}\u2026", base::path_text(path)));
  try {
    shell_.threads->spawn(
        [work = OpenJob{path, shell_.validation}, sent = std::move(sender)]() mutable {
          review_open_worker(std::move(work), std::move(sent));
        });
  } catch (const std::system_error&) {
    // The dropped sender shows as a stopped worker on the next frame.
  }
}

void Workspace::poll_open() {
  if (!work_.open_receiver) return;
  auto received = work_.open_receiver->try_receive();
  if (std::holds_alternative<Pending>(received)) return;
  work_.open_receiver.reset();
  // Takes the path out and empties the field in one step, so no outcome leaves an opening path
  // behind, and the success notice can still name the file.
  const std::filesystem::path path = std::exchange(work_.opening, {});
  if (std::holds_alternative<Disconnected>(received)) {
    shell_.status.set_error(kWorkerPanicked);
    return;
  }
  OpenMessage message = std::move(std::get<OpenMessage>(received));
  if (auto* failure = std::get_if<std::string>(&message)) {
    shell_.status.set_error_text(std::move(*failure));
    return;
  }
  OpenSuccess opened = std::move(std::get<OpenSuccess>(message));
  // Profile and title are copied while the review is still whole; install_review takes it by move
  // below.
  work_.active_profile = opened.review.profile;
  work_.import_title = opened.review.title;
  work_.open_case.reset();
  clear_staging();
  install_review(std::move(opened.review), std::move(opened.index));
  // Must follow install_review, which clears the team binding. Set earlier, the sidecar's binding
  // would be lost and a later save_review_file would be given none.
  team_.investigations.team_binding = std::move(opened.sidecar);
  work_.unsaved = false;
  shell_.status.set_notice_text(fmt::format("Opened {}", base::path_text(path)));
}

void Workspace::open_case(const std::string& id) {
  const service::StoreContext services = shell_.store_context();
  // The error return comes before any change, so a case that cannot be opened leaves the current
  // work on screen.
  base::Result<model::Case> opened = service::open_case(*work_.store, id, services);
  if (!opened) {
    shell_.status.set_error_from(opened.error());
    return;
  }
  work_.active_profile = opened->profile;
  clear_staging();
  work_.import_title = next_review_title(*opened);
  if (!opened->reviews.empty()) {
    // A copy, because the case keeps its own list of reviews and is moved into the work state
    // further down.
    model::Review last = opened->reviews.back();
    ReviewIndex index = index_review(last.indicators);
    install_review(std::move(last), std::move(index));
  } else {
    // A case without reviews has nothing to install, so the old review, its index, the snapshot
    // mark and the selection are cleared by hand; otherwise the previous work would stay visible
    // under the new case.
    work_.review.reset();
    work_.index = ReviewIndex{};
    work_.viewed_snapshot.reset();
    workbench_.checked.clear();
    workbench_.focused.reset();
  }
  // The names are read before the case is moved away on the next lines.
  shell_.fonts.want(opened->name);
  for (const model::Review& review : opened->reviews) shell_.fonts.want(review.title);
  work_.open_case = std::move(*opened);
  work_.unsaved = false;
  shell_.view = ViewId::review;
  shell_.status.set_notice("Case opened.");
}

void Workspace::open_case_review(const std::string& id) {
  if (!work_.open_case) return;
  for (const model::Review& candidate : work_.open_case->reviews) {
    if (candidate.id != id) continue;
    // The view works on a copy and the case keeps its own; save_review later passes both to the
    // store. An id that matches no review changes nothing.
    model::Review copy = candidate;
    ReviewIndex index = index_review(copy.indicators);
    install_review(std::move(copy), std::move(index));
    work_.unsaved = false;
    return;
  }
}

void Workspace::open_snapshot(const std::string& id) {
  if (!work_.open_case) return;
  for (const model::ReleaseRecord& release : work_.open_case->releases) {
    if (release.id != id) continue;
    model::Review copy = release.snapshot;
    ReviewIndex index = index_review(copy.indicators);
    install_review(std::move(copy), std::move(index));
    // Must follow install_review, which clears this mark. While it is set, save_review does not
    // write into the case and offers a file instead.
    work_.viewed_snapshot = release.created_at;
    work_.unsaved = false;
    shell_.status.set_notice("Published snapshot opened read-only.");
    return;
  }
}

void Workspace::new_review() {
  // Back to an empty start: without an open case, the next analysis makes a review that exists on
  // its own.
  work_.open_case.reset();
  work_.viewed_snapshot.reset();
  work_.review.reset();
  work_.index = ReviewIndex{};
  clear_staging();
  workbench_.checked.clear();
  workbench_.focused.reset();
  ++workbench_.change_counter;
  work_.import_title = std::string(kUntitledReview);
  dialogs_.import_open = false;
  work_.unsaved = false;
  shell_.view = ViewId::review;
}

void want_review_glyphs(const Fonts& fonts, const model::Review& review) {
  fonts.want(review.title);
  fonts.want(review.profile.name);
  for (const model::SourceInput& source : review.sources) fonts.want(source.name);
  // The observations of one source share its name: each text is looked at once.
  const char* last_name = nullptr;
  for (const model::Indicator& indicator : review.indicators) {
    fonts.want(indicator.value);
    fonts.want(indicator.decision.reason);
    for (const model::Finding& finding : indicator.findings) fonts.want(finding.message);
    for (const model::Observation& observation : indicator.observations) {
      const std::string_view name = observation.source_name.view();
      if (name.data() != last_name) fonts.want(name);
      last_name = name.data();
      fonts.want(observation.location);
      fonts.want(observation.raw.view());
      fonts.want(observation.context.view());
    }
  }
  for (const model::ImportIssue& issue : review.issues) {
    fonts.want(issue.source_name);
    fonts.want(issue.location);
    fonts.want(issue.raw);
    fonts.want(issue.message);
  }
}

void want_list_glyphs(const Fonts& fonts, const std::vector<model::CaseSummary>& cases,
                      const std::vector<model::Profile>& profiles) {
  for (const model::CaseSummary& summary : cases) fonts.want(summary.name);
  for (const model::Profile& profile : profiles) fonts.want(profile.name);
}

// Replaces the review and resets what belonged to the old one: selection, filters, search text,
// comparison, evidence page, reputation report and team binding. It does not touch the unsaved
// flag, the active profile, the open case or the staging area; those are for the caller to settle.
void Workspace::install_review(model::Review review, ReviewIndex index) {
  want_review_glyphs(shell_.fonts, review);
  team_.investigations.team_binding.reset();
  work_.index = std::move(index);
  workbench_.rows.invalidate();
  workbench_.comparison.reset();
  workbench_.comparison_baseline.reset();
  ++workbench_.change_counter;
  workbench_.scroll_request = 0;
  dialogs_.import_open = false;
  workbench_.evidence_page = 0;
  work_.viewed_snapshot.reset();
  // The first indicator gets the focus and its reason fills the text field. This reads from the
  // parameter, so it has to come before the review is moved into the work state.
  if (!review.indicators.empty()) {
    workbench_.focused = review.indicators.front().id;
    workbench_.reason_text = review.indicators.front().decision.reason;
  } else {
    workbench_.focused.reset();
    workbench_.reason_text.clear();
  }
  workbench_.checked.clear();
  workbench_.search_text.clear();
  workbench_.type_filter.reset();
  workbench_.decision_filter.reset();
  work_.review = std::move(review);
  dialogs_.reputation.report.reset();
  shell_.view = ViewId::review;
}

void Workspace::install_team_review() {
  // Both values are taken out before any test, so a review refused below is gone and is not
  // offered again on the next call.
  std::optional<model::Review> review = std::exchange(team_.investigations.loaded, std::nullopt);
  const std::int64_t revision = std::exchange(team_.investigations.loaded_revision, 0);
  if (!review) return;
  if (work_.unsaved || !work_.idle()) {
    team_.status_text =
        "Current review changed while loading; save it and reopen the team investigation.";
    return;
  }
  work_.active_profile = review->profile;
  work_.import_title = review->title;
  work_.open_case.reset();
  clear_staging();
  // The id is copied because the binding needs it after the review has been moved into
  // install_review.
  const std::string id = review->id;
  ReviewIndex index = index_review(review->indicators);
  install_review(std::move(*review), std::move(index));
  // Revision 3, say, binds the review to that revision on the server; 0 leaves it with no binding,
  // as install_review cleared the old one.
  if (revision > 0)
    team_.investigations.team_binding = TeamBinding{team_.session.server_url, id, revision};
  work_.unsaved = true;
}

void Workspace::open_review_dialog() {
  // There are two levels of answer: an error means no chooser could be shown, while an empty value
  // inside a good result means no file was chosen and is passed over silently.
  base::Result<std::optional<std::filesystem::path>> chosen =
      shell_.file_dialogs->open_file(FileFilter{"Tallyport review", "json"});
  if (!chosen) {
    shell_.status.set_notice(kNoFileChooser);
    return;
  }
  if (*chosen) request_action(AppAction{AppAction::OpenReview{std::move(**chosen)}});
}

void Workspace::new_import() {
  clear_staging();
  work_.pasted_name = std::string(kPastedNotes);
  work_.pasted_format = model::InputFormat::text;
  work_.import_title =
      work_.open_case ? next_review_title(*work_.open_case) : std::string(kUntitledReview);
  dialogs_.import_open = true;
  dialogs_.focus_import_title = true;
}

// Needs a current review, as it is read without a test. The sources are copied, so the review on
// screen keeps its own.
void Workspace::reimport_current_sources() {
  work_.staged = work_.review->sources;
  work_.pasted_text.clear();
  work_.import_title = work_.review->title;
  dialogs_.import_open = true;
}

void Workspace::load_example() {
  work_.staged.clear();
  work_.pasted_name = std::string(kExampleSourceName);
  work_.pasted_format = model::InputFormat::text;
  work_.pasted_text = std::string(kExampleReport);
  work_.import_title = std::string(kExampleTitle);
  // The Analyze action carries no data: start_analysis reads the staging area, so it must be
  // filled before the request. Going through request_action means unsaved work parks the analysis.
  request_action(AppAction{AppAction::Analyze{}});
}

bool Workspace::save_review() {
  // All four must hold to write into the case. A viewed snapshot, no open case or a lent store
  // leads to save_review_file instead, whereas a failed case save returns false and does not fall
  // back to a file.
  if (work_.open_case && !work_.viewed_snapshot && work_.review && work_.store) {
    const service::StoreContext services = shell_.store_context();
    if (base::Status saved =
            service::save_review_to_case(*work_.store, *work_.open_case, *work_.review, services);
        !saved) {
      shell_.status.set_error_from(saved.error());
      return false;
    }
    work_.unsaved = false;
    shell_.status.set_notice("Review saved to this case.");
    reload_lists();
    return true;
  }
  return save_review_file();
}

bool Workspace::save_review_file() {
  if (!work_.review || !work_.store) return false;
  base::Result<std::optional<std::filesystem::path>> chosen = shell_.file_dialogs->save_file(
      kDefaultReviewFileName, FileFilter{"Tallyport review", "json"});
  if (!chosen) {
    shell_.status.set_notice(kNoFileChooser);
    return false;
  }
  // No file was chosen: nothing is written and the unsaved flag stays, so the false result tells
  // the caller that the work is still at risk.
  if (!*chosen) return false;
  const std::filesystem::path path = std::move(**chosen);
  base::Result<service::SavedReviewFile> saved = service::save_review_file(
      *work_.store, *work_.review, path, team_.investigations.team_binding, shell_.store_context());
  if (!saved) {
    shell_.status.set_error_from(saved.error());
    return false;
  }
  work_.unsaved = false;
  shell_.status.set_notice_text(service::saved_review_notice(path, *saved));
  return true;
}

void Workspace::reload_lists() {
  if (!work_.store) return;
  // Both lists are read before either is replaced, so an error in one leaves both views with their
  // earlier entries.
  base::Result<std::vector<model::CaseSummary>> listed_cases = service::list_cases(*work_.store);
  const service::StoreContext services = shell_.store_context();
  base::Result<std::vector<model::Profile>> listed_profiles =
      service::list_profiles(*work_.store, services);
  if (!listed_cases) {
    shell_.status.set_error_from(listed_cases.error());
    return;
  }
  if (!listed_profiles) {
    shell_.status.set_error_from(listed_profiles.error());
    return;
  }
  cases_.cases = std::move(*listed_cases);
  profiles_.profiles = std::move(*listed_profiles);
  want_list_glyphs(shell_.fonts, cases_.cases, profiles_.profiles);
}

}  // namespace tallyport::gui
