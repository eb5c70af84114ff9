// The App's actions and the draining of its two evidence workers.

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "base/digest.h"
#include "base/text.h"
#include "gui/app.h"
#include "service/case_store.h"
#include "service/document_files.h"
#include "service/review_service.h"
#include "service/store_context.h"

namespace tallyport::gui {

namespace {

// Reads in binary mode so that a digest of the result matches the bytes on disk. An empty file
// gives an empty string, while one that cannot be opened gives nothing.
std::optional<std::string> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(bytes).str();
}

// The binding a review file's sidecar gives, when the sidecar still describes this very file.
std::optional<ReviewBinding> trusted_sidecar(const std::filesystem::path& review_path,
                                             const model::Review& review) {
  // A sidecar that cannot be read is no error: the review simply opens without a binding.
  base::Result<service::TeamBinding> sidecar =
      service::read_team_binding_document(service::team_binding_path(review_path));
  if (!sidecar) return std::nullopt;
  std::optional<std::string> bytes = file_bytes(review_path);
  if (!bytes) return std::nullopt;
  // The digest is taken over the file's bytes, not the parsed review, so even a change of white
  // space in the file gives a different digest to compare. The review's own id is compared along
  // with it.
  if (!service::is_team_binding_in_force(*sidecar, base::sha256_hex(*bytes), review.id)) {
    return std::nullopt;
  }
  return ReviewBinding{sidecar->server, sidecar->review_id, sidecar->revision};
}

// A case named "Harbor" gives "Harbor — next review".
std::string next_review_title(const model::Case& c) {
  return fmt::format("{} \u2014 next review", c.name);
}

}  // namespace

// Only one action can be parked, so a later request replaces the one that waits. Whether work is
// running is not asked here but in perform_action.
void App::request_action(AppAction action) {
  // The team client's pending work is checked here first once it exists.
  if (unsaved_) {
    parked_ = std::move(action);
    return;
  }
  perform_action(std::move(action));
}

// Returns true when the caller must stop, with the notice already set.
bool App::busy_refusal() {
  if (idle()) return false;
  set_notice(kWaitForOperation);
  return true;
}

// The busy test covers all the actions at once, so the functions called below do not repeat it.
// The action is taken by value, which keeps the ids and the path passed on by reference alive
// until the visit ends.
void App::perform_action(AppAction action) {
  if (busy_refusal()) return;
  std::visit(
      [&](auto& chosen) {
        using T = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<T, AppAction::Analyze>) {
          start_analysis();
        } else if constexpr (std::is_same_v<T, AppAction::OpenReview>) {
          open_review(chosen.path);
        } else if constexpr (std::is_same_v<T, AppAction::OpenCase>) {
          open_case_action(chosen.case_id);
        } else if constexpr (std::is_same_v<T, AppAction::OpenCaseReview>) {
          open_case_review(chosen.review_id);
        } else if constexpr (std::is_same_v<T, AppAction::OpenSnapshot>) {
          open_snapshot(chosen.release_id);
        } else if constexpr (std::is_same_v<T, AppAction::NewReview>) {
          new_review();
        } else {
          // This last branch takes whatever the tests above do not name, at present only Exit. A
          // new alternative in AppAction needs its own branch above, or choosing it would close
          // the program.
          exit_confirmed_ = true;
        }
      },
      action.value);
}

// The name and format of the pasted text stay as they are; new_import resets those.
void App::clear_staging() {
  staged_.clear();
  pasted_text_.clear();
}

void App::start_analysis() {
  // Pasted text of nothing but white space counts as empty, but a staged file is enough by itself.
  if (staged_.empty() && base::trim(pasted_text_).empty()) {
    set_error("Add a local file or paste some text first.");
    return;
  }
  // The store itself travels with the job, so its path is noted first; poll_analysis needs it to
  // open the store again if the worker ends without answering.
  lent_store_path_ = store_->path();
  AnalysisJob job{std::move(*store_),
                  std::move(staged_),
                  std::move(pasted_text_),
                  std::string(base::trim(pasted_name_)),
                  pasted_format_,
                  active_profile_,
                  import_title_,
                  open_case_,
                  validation_,
                  clock_};
  // Moving out of an optional leaves it engaged, so it is reset to show that the store is away.
  store_.reset();
  staged_.clear();
  pasted_text_.clear();
  // Copied from the job before the job moves into the thread, since staged_ and pasted_text_ have
  // already been given up.
  analysis_staged_ = job.staged;
  analysis_pasted_ = job.pasted_text;
  auto [sender, receiver] = AnalysisChannel::make(waker_);
  analysis_receiver_.emplace(std::move(receiver));
  set_notice("Analyzing evidence in the background. The interface remains usable.");
  try {
    threads_->spawn(
        [runner = analysis_runner_, work = std::move(job), sent = std::move(sender)]() mutable {
          runner(std::move(work), std::move(sent));
        });
  } catch (const std::system_error&) {
    // No thread: the sender went with the failed start, so the next frame takes the
    // dead-worker path and reopens the store.
  }
}

// Does nothing until the worker has answered or gone. The receiver is dropped before either case
// is handled, so one answer is handled once.
void App::poll_analysis() {
  if (!analysis_receiver_) return;
  auto received = analysis_receiver_->try_receive();
  if (std::holds_alternative<Pending>(received)) return;
  analysis_receiver_.reset();
  if (std::holds_alternative<Disconnected>(received)) {
    // The worker ended without answering; the staging area is restored from the copy kept
    // when it started.
    staged_ = std::move(analysis_staged_);
    pasted_text_ = std::move(analysis_pasted_);
    store_.reset();
    if (lent_store_path_) {
      if (auto reopened = service::open_store(std::move(*lent_store_path_))) {
        store_.emplace(std::move(*reopened));
      }
      lent_store_path_.reset();
    }
    set_error(kAnalysisWorkerStopped);
    return;
  }
  AnalysisOutcome outcome = std::move(std::get<AnalysisOutcome>(received));
  lent_store_path_.reset();
  analysis_staged_.clear();
  analysis_pasted_.clear();
  store_.reset();
  // The worker hands the store and the staging area back on failure as well as on success, so they
  // are put in place before the result is looked at.
  store_.emplace(std::move(outcome.store));
  staged_ = std::move(outcome.staged);
  pasted_text_ = std::move(outcome.pasted_text);
  if (auto* failure = std::get_if<std::string>(&outcome.result)) {
    set_error_text(std::move(*failure));
    return;
  }
  AnalysisSuccess success = std::move(std::get<AnalysisSuccess>(outcome.result));
  // Counted now because the review is moved away two lines further on, while the notice that needs
  // the numbers comes last.
  const std::size_t indicators = success.review.indicators.size();
  const std::size_t issues = success.review.issues.size();
  install_review(std::move(success.review), std::move(success.index));
  // A review made inside a case was saved with it; one outside exists only in memory.
  unsaved_ = !success.updated_case.has_value();
  if (success.updated_case) open_case_ = std::move(success.updated_case);
  set_notice_text(fmt::format("Imported {} indicators; {} issues.", indicators, issues));
  reload_lists();
}

// Unlike the actions, this is not reached through perform_action here, so it makes its own busy
// test.
void App::spawn_file_reader(std::vector<std::filesystem::path> paths) {
  if (!idle()) {
    set_notice("The current evidence operation must finish before adding files.");
    return;
  }
  // The job carries figures about the staging area instead of the area itself: with two sources of
  // 300 and 500 bytes staged, it says 2 and 800.
  LoaderJob job{std::move(paths), staged_.size(), 0};
  for (const model::SourceInput& source : staged_) job.staged_bytes += source.content.size();
  auto [sender, receiver] = LoaderChannel::make(waker_);
  loader_receiver_.emplace(std::move(receiver));
  set_notice("Reading files in the background. Large files will not block the interface.");
  try {
    threads_->spawn([work = std::move(job), sent = std::move(sender)]() mutable {
      evidence_loader_worker(std::move(work), std::move(sent));
    });
  } catch (const std::system_error&) {
    // The dropped sender shows as a stopped loader on the next frame.
  }
}

// A failed or stopped load leaves the sources already staged as they were.
void App::poll_loader() {
  if (!loader_receiver_) return;
  auto received = loader_receiver_->try_receive();
  if (std::holds_alternative<Pending>(received)) return;
  loader_receiver_.reset();
  if (std::holds_alternative<Disconnected>(received)) {
    set_error(kLoaderStopped);
    return;
  }
  LoaderMessage message = std::move(std::get<LoaderMessage>(received));
  if (auto* failure = std::get_if<std::string>(&message)) {
    set_error_text(std::move(*failure));
    return;
  }
  auto& sources = std::get<std::vector<model::SourceInput>>(message);
  const std::size_t count = sources.size();
  // New sources go behind the staged ones and are not compared with them.
  for (model::SourceInput& source : sources) staged_.push_back(std::move(source));
  set_notice_text(fmt::format("Loaded {} evidence source(s). Ready to analyze.", count));
}

// The file is read and validated before any state changes, so a failure leaves the current work on
// screen. The validation services must be present.
void App::open_review(const std::filesystem::path& path) {
  base::Result<model::Review> read = service::read_review_document(path, validation_->executor());
  if (!read) {
    set_error_from(read.error());
    return;
  }
  if (base::Status valid = model::validate_review(*read, true, *validation_); !valid) {
    set_error_from(valid.error());
    return;
  }
  active_profile_ = read->profile;
  import_title_ = read->title;
  open_case_.reset();
  clear_staging();
  // Taken while the review is still whole, as the install below moves it away.
  std::optional<ReviewBinding> sidecar = trusted_sidecar(path, *read);
  ReviewIndex index = index_review(read->indicators);
  install_review(std::move(*read), std::move(index));
  // Must follow install_review, which clears the binding.
  binding_ = std::move(sidecar);
  unsaved_ = false;
  set_notice_text(fmt::format("Opened {}", path.string()));
}

// A case that cannot be opened leaves everything as it was. Otherwise the last review in its list
// is shown.
void App::open_case_action(const std::string& id) {
  const service::StoreContext services = store_context();
  base::Result<model::Case> opened = service::open_case(*store_, id, services);
  if (!opened) {
    set_error_from(opened.error());
    return;
  }
  active_profile_ = opened->profile;
  clear_staging();
  import_title_ = next_review_title(*opened);
  if (!opened->reviews.empty()) {
    // A copy, because the case keeps its own reviews and is moved into open_case_ further down.
    model::Review last = opened->reviews.back();
    ReviewIndex index = index_review(last.indicators);
    install_review(std::move(last), std::move(index));
  } else {
    review_.reset();
    index_ = ReviewIndex{};
    viewed_snapshot_.reset();
    checked_.clear();
    focused_.reset();
  }
  open_case_ = std::move(*opened);
  unsaved_ = false;
  view_ = View::review;
  set_notice("Case opened.");
}

// Without an open case, or with an id it does not hold, nothing changes. The review shown is a
// copy, so the one inside open_case_ stays as it is.
void App::open_case_review(const std::string& id) {
  if (!open_case_) return;
  for (const model::Review& candidate : open_case_->reviews) {
    if (candidate.id != id) continue;
    model::Review copy = candidate;
    ReviewIndex index = index_review(copy.indicators);
    install_review(std::move(copy), std::move(index));
    unsaved_ = false;
    return;
  }
}

void App::open_snapshot(const std::string& id) {
  if (!open_case_) return;
  for (const model::ReleaseRecord& release : open_case_->releases) {
    if (release.id != id) continue;
    model::Review copy = release.snapshot;
    ReviewIndex index = index_review(copy.indicators);
    install_review(std::move(copy), std::move(index));
    // Set after install_review, which clears it; in the other order the snapshot would lose its
    // mark.
    viewed_snapshot_ = release.created_at;
    unsaved_ = false;
    set_notice("Published snapshot opened read-only.");
    return;
  }
}

void App::new_review() {
  // With the case closed, the next import takes the untitled title instead of one made from the
  // case name.
  open_case_.reset();
  viewed_snapshot_.reset();
  review_.reset();
  index_ = ReviewIndex{};
  clear_staging();
  checked_.clear();
  focused_.reset();
  ++change_counter_;
  import_title_ = std::string(kUntitledReview);
  import_open_ = false;
  // An empty review has nothing to save, so the next action is not parked.
  unsaved_ = false;
  view_ = View::review;
}

// The one place where a review becomes the current one. The index must have been built from this
// same review. The binding and the snapshot mark are cleared here, so a caller that wants either
// sets it afterwards; unsaved_, open_case_ and the staging area are left to the caller.
void App::install_review(model::Review review, ReviewIndex index) {
  binding_.reset();
  index_ = std::move(index);
  rows_.invalidate();
  comparison_.reset();
  comparison_baseline_.reset();
  ++change_counter_;
  scroll_request_ = 0;
  import_open_ = false;
  evidence_page_ = 0;
  viewed_snapshot_.reset();
  // Read before the review is moved into review_ below. The reason text follows the focused
  // indicator, so both are set or cleared together.
  if (!review.indicators.empty()) {
    focused_ = review.indicators.front().id;
    reason_text_ = review.indicators.front().decision.reason;
  } else {
    focused_.reset();
    reason_text_.clear();
  }
  checked_.clear();
  // Search and filters chosen for the former review do not carry over to this one.
  search_text_.clear();
  type_filter_.reset();
  decision_filter_.reset();
  review_ = std::move(review);
  dialogs_.reputation.report.reset();
  view_ = View::review;
}

void App::open_review_dialog() {
  base::Result<std::optional<std::filesystem::path>> chosen =
      file_dialogs_->open_file(FileFilter{"Tallyport review", "json"});
  // A failed result means that no chooser could be used, and is reported. An empty path inside a
  // good result means nothing was chosen, and passes without a word.
  if (!chosen) {
    set_notice(kNoFileChooser);
    return;
  }
  // Goes through request_action rather than straight to open_review, so unsaved changes are asked
  // about first.
  if (*chosen) request_action(AppAction{AppAction::OpenReview{std::move(**chosen)}});
}

// Prepares only the import form: the review on screen stays until an analysis succeeds and
// installs its own.
void App::new_import() {
  clear_staging();
  pasted_name_ = std::string(kPastedNotes);
  pasted_format_ = model::InputFormat::text;
  import_title_ = open_case_ ? next_review_title(*open_case_) : std::string(kUntitledReview);
  import_open_ = true;
  focus_import_title_ = true;
}

}  // namespace tallyport::gui
