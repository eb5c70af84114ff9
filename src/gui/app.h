#pragma once

// The desktop application object: all desktop state, touched only on the GUI thread. The
// event loop (or the headless harness) calls `update` once per frame; views are operations on
// the App drawn from its fields every frame.

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "gui/channel.h"
#include "gui/frame.h"
#include "gui/review_index.h"
#include "model/case.h"
#include "model/profile.h"
#include "model/results.h"
#include "model/review.h"
#include "model/validation.h"
#include "service/data_directory.h"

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
};

inline constexpr std::string_view kUntitledReview = "Untitled review";
inline constexpr std::string_view kPastedNotes = "Pasted notes";
inline constexpr std::string_view kWalkthroughMarker = "walkthrough-seen";
inline constexpr int kScreenshotFrame = 8;
inline constexpr std::chrono::seconds kScreenshotLimit{25};

class App {
 public:
  App(const CreationContext& context, const RgbaImage& icon, AppOptions options);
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
  // Idle: the store is at hand and no worker runs.
  bool idle() const { return store_.has_value(); }

  // The title of the current work as the view tabs show it.
  std::string work_title() const;
  // The counts line of the status strip.
  std::string status_counts() const;

 private:
  void set_status(StatusMessage::Kind kind, std::string text) {
    status_ = StatusMessage{kind, std::move(text)};
  }

  void close_guard(Frame& frame);
  void handle_shortcuts();
  void top_panel();
  void menu_bar();
  void view_tabs();
  void bottom_panel();
  void status_strip();
  void central_area();
  void review_view();
  void cases_view();
  void profiles_view();
  void screenshot_step(Frame& frame);
  void store_screenshot_result(Frame& frame, std::optional<std::string> failure);

  const Fonts& fonts_;
  std::shared_ptr<Waker> waker_;
  ImTextureID icon_texture_ = nullptr;
  float scale_ = 1.0f;
  float top_panel_height_ = 0.0f;
  float bottom_panel_height_ = 0.0f;

  // Shell.
  std::uint64_t frame_count_ = 0;
  Clock::time_point start_{};
  bool started_ = false;
  std::optional<std::filesystem::path> screenshot_path_;
  std::shared_ptr<ScreenshotSlot> screenshot_slot_;
  bool screenshot_requested_ = false;
  bool exit_confirmed_ = false;
  View view_ = View::review;
  bool inspector_visible_ = true;
  bool focus_search_ = false;
  std::optional<StatusMessage> status_;

  // Local store.
  std::optional<service::DataDirectory> store_;
  const model::ReviewValidationServices* validation_;
  std::vector<model::CaseSummary> cases_;
  std::vector<model::Profile> profiles_;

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
  bool unsaved_ = false;

  // Review view state.
  std::set<std::string> checked_;
  std::optional<std::string> focused_;
  std::string reason_text_;
  std::string search_text_;

  // Walkthrough.
  std::optional<int> walkthrough_step_;
  std::optional<int> resume_step_;
  std::filesystem::path marker_path_;
};

// The resume step a walkthrough marker's text names: "paused:" and a decimal number below 7
// (an optional "+", digits only), after trimming; none otherwise.
std::optional<int> parse_resume_step(std::string_view marker);

}  // namespace tallyport::gui
