#include "gui/app.h"

#include <fmt/format.h>
#include <imgui.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "base/text.h"
#include "base/uuid.h"
#include "gui/intel/reputation_worker.h"
#include "gui/keys.h"
#include "gui/portal_chooser.h"
#include "gui/theme.h"
#include "gui/widgets.h"
#include "service/case_store.h"
#include "service/profile_store.h"
#include "service/store_context.h"

namespace tallyport::gui {

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_NoBringToFrontOnFocus;

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

void text(std::string_view value) {
  ImGui::TextUnformatted(value.data(), value.data() + value.size());
}

}  // namespace

std::optional<int> parse_resume_step(std::string_view marker) {
  std::string_view rest = base::trim(marker);
  constexpr std::string_view kPrefix = "paused:";
  if (!rest.starts_with(kPrefix)) return std::nullopt;
  rest.remove_prefix(kPrefix.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  unsigned long long step = 0;
  auto [end, failure] = std::from_chars(rest.data(), rest.data() + rest.size(), step);
  if (failure != std::errc() || end != rest.data() + rest.size() || step >= 7) return std::nullopt;
  return static_cast<int>(step);
}

App::App(const CreationContext& context, const RgbaImage& icon, AppOptions options)
    : fonts_(context.fonts),
      waker_(context.waker),
      scale_(context.scale),
      file_dialogs_(options.file_dialogs ? std::move(options.file_dialogs)
                                         : desktop_file_dialogs()),
      analysis_runner_(options.analysis_runner ? std::move(options.analysis_runner)
                                               : AnalysisRunner(analysis_worker)),
      update_checker_(options.update_checker
                          ? std::move(options.update_checker)
                          : [settings = std::move(
                                 options.updates)] { return updates::check_for_update(settings); }),
      threads_(options.threads ? std::move(options.threads)
                               : std::make_shared<BackgroundThreads>()),
      clock_(options.clock),
      new_id_(options.new_id ? std::move(options.new_id) : [] { return base::new_uuid(); }),
      lookups_(options.lookups ? std::move(*options.lookups) : environment_lookups(*clock_)),
      launch_browser_(options.launch_browser ? std::move(options.launch_browser) : launch_detached),
      screenshot_path_(std::move(options.screenshot)),
      screenshot_slot_(std::move(options.screenshot_slot)),
      store_(std::move(options.store)),
      validation_(options.validation) {
  apply_theme(ImGui::GetStyle(), scale_);
  icon_texture_ = context.textures.load("Tallyport icon", icon);

  if (auto listed = service::list_cases(*store_)) cases_ = std::move(*listed);
  if (validation_ != nullptr) {
    const service::StoreContext services = store_context();
    if (auto listed = service::list_profiles(*store_, services)) profiles_ = std::move(*listed);
  }

  const bool review_given = options.review.has_value();
  if (options.review) {
    active_profile_ = options.review->profile;
    import_title_ = options.review->title;
    if (!options.review->indicators.empty()) {
      focused_ = options.review->indicators.front().id;
      reason_text_ = options.review->indicators.front().decision.reason;
    }
    index_ = index_review(options.review->indicators);
    review_ = std::move(options.review);
  } else {
    active_profile_ = model::Profile::default_profile();
    import_title_ = std::string(kUntitledReview);
  }

  marker_path_ = store_->path() / kWalkthroughMarker;
  if (auto marker = read_text_file(marker_path_)) resume_step_ = parse_resume_step(*marker);
  std::error_code missing;
  const bool marker_exists = std::filesystem::exists(marker_path_, missing) || missing;
  if (!review_given && !screenshot_path_ && !marker_exists) walkthrough_step_ = 0;
}

// Workers hold only what their jobs own, so the App goes without waiting for them.
App::~App() = default;

service::StoreContext App::store_context() const {
  service::StoreContext context{*validation_, *clock_};
  context.new_id = new_id_;
  return context;
}

std::string App::work_title() const {
  std::string title;
  if (review_ && open_case_) {
    title = fmt::format("{}  /  {}", open_case_->name, review_->title);
  } else if (review_) {
    title = review_->title;
  } else if (open_case_) {
    title = open_case_->name;
  } else {
    title = std::string(kUntitledReview);
  }
  if (unsaved_) title += " *";
  return title;
}

std::string App::status_counts() const {
  const std::size_t total = review_ ? review_->indicators.size() : 0;
  std::string first = fmt::format("{} indicator{}", total, total == 1 ? "" : "s");
  std::string suffix = checked_.empty() ? "" : fmt::format(" · {} checked", checked_.size());
  return fmt::format("{}  ·  {} kept  ·  {} excluded  ·  {} pending{}", first, index_.kept,
                     index_.excluded, index_.pending, suffix);
}

void App::update(Frame& frame) {
  ++frame_count_;
  if (!started_) {
    start_ = frame.now();
    started_ = true;
    if (!screenshot_path_)
      updates::start_update_check(updates_, update_checker_, *threads_, waker_, start_);
  }
  last_frame_time_ = frame.now();
  modals_.begin_frame();
  poll_loader();
  poll_analysis();
  updates::poll_update_check(updates_, update_checker_, *threads_, waker_, frame.now());
  poll_reputation(frame);
  close_guard(frame);
  handle_shortcuts();
  top_panel();
  bottom_panel();
  central_area();
  windows();
  updates_window();
  modals_.end_frame();
  if (exit_confirmed_) frame.close();
  frame.request_repaint_after(loader_running() || analysis_running()
                                  ? std::chrono::milliseconds(100)
                                  : std::chrono::milliseconds(30000));
  if (screenshot_path_) screenshot_step(frame);
}

void App::close_guard(Frame& frame) {
  if (!frame.close_requested() || exit_confirmed_ || screenshot_path_) return;
  if (unsaved_) {
    // The unsaved-changes dialog decides; until then the window stays.
    frame.cancel_close();
    parked_ = AppAction{AppAction::Exit{}};
  } else if (!idle()) {
    // Closing now would drop the running import or analysis and its result; the window
    // stays, as for an Exit requested while busy.
    frame.cancel_close();
    request_action(AppAction{AppAction::Exit{}});
  }
}

void App::handle_shortcuts() {
  if (view_ == View::team || walkthrough_step_ || parked_ || import_open_ || export_open_ ||
      publish_open_ || issues_open_ || compare_open_ || modals_.depth() > 0 ||
      ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel)) {
    return;
  }
  ImGuiIO& io = ImGui::GetIO();
  auto pressed = [&](char letter) {
    return io.KeyCtrl && ImGui::IsKeyPressed(keys::letter(letter), false);
  };
  if (pressed('N') && idle()) {
    request_action(AppAction{AppAction::NewReview{}});
  } else if (pressed('O') && idle()) {
    open_review_dialog();
  } else if (pressed('I') && idle()) {
    new_import();
  } else if (pressed('S') && idle() && review_) {
    (void)save_review();
  } else if (pressed('E') && idle() && review_) {
    open_export_dialog();
  } else if (pressed('F') && view_ == View::review) {
    focus_search_ = true;
  }
  if (view_ != View::review || io.WantTextInput) return;
  if (ImGui::IsKeyPressed(keys::kF6, false)) inspector_visible_ = !inspector_visible_;
  if (ImGui::IsKeyPressed(keys::kEscape, false)) checked_.clear();
  if (io.KeyCtrl && ImGui::IsKeyPressed(keys::letter('A'), false)) check_all_visible_rows();
  if (!io.KeyCtrl && idle() && review_) {
    if (ImGui::IsKeyPressed(keys::kDown)) move_focus(true);
    if (ImGui::IsKeyPressed(keys::kUp)) move_focus(false);
  }
  if (io.KeyCtrl || !idle() || !review_ || viewed_snapshot_) return;
  if (ImGui::IsKeyPressed(keys::letter('K'), false)) {
    apply_decision(model::DecisionState::keep);
  } else if (ImGui::IsKeyPressed(keys::letter('E'), false)) {
    apply_decision(model::DecisionState::exclude);
  } else if (ImGui::IsKeyPressed(keys::letter('R'), false)) {
    apply_decision(model::DecisionState::needs_review);
  }
}

void App::top_panel() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(viewport->WorkPos);
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, 0.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * scale_, 3.0f * scale_));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##top_panel", nullptr, kPanelFlags | ImGuiWindowFlags_AlwaysAutoResize);
  menu_bar();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale_));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(0.0f, 3.0f * scale_));
  view_tabs();
  top_panel_height_ = ImGui::GetWindowHeight();
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void App::menu_bar() {
  const float icon = 20.0f * scale_;
  ImGui::Image(icon_texture_, ImVec2(icon, icon));
  ImGui::SameLine();
  ImGui::PushFont(fonts_.strong);
  ImGui::AlignTextToFramePadding();
  text("Tallyport");
  ImGui::PopFont();
  ImGui::SameLine(0.0f, 12.0f * scale_);
  const bool ready = idle();
  const bool has_review = review_.has_value();
  for (const char* name : {"File", "Review", "Intelligence", "View", "Help"}) {
    if (ImGui::Button(name)) ImGui::OpenPopup(name);
    if (ImGui::BeginPopup(name)) {
      const std::string_view menu = name;
      if (menu == "File") {
        file_menu(ready, has_review);
      } else if (menu == "Review") {
        review_menu(ready, has_review);
      } else if (menu == "Intelligence") {
        intelligence_menu(has_review);
      } else if (menu == "View") {
        view_menu(has_review);
      } else {
        help_menu();
      }
      ImGui::EndPopup();
    }
    ImGui::SameLine();
  }
  update_available_menu_item();
  ImGui::NewLine();
}

void App::view_tabs() {
  struct Tab {
    const char* label;
    View view;
  };
  for (const Tab& tab : {Tab{"Review", View::review}, Tab{"Cases", View::cases},
                         Tab{"Profiles", View::profiles}, Tab{"Team", View::team}}) {
    ImVec2 size = ImGui::CalcTextSize(tab.label);
    size.x += 16.0f * scale_;
    size.y = ImGui::GetFrameHeight();
    ImGui::PushStyleVar(ImGuiStyleVar_SelectableTextAlign, ImVec2(0.5f, 0.5f));
    if (ImGui::Selectable(tab.label, view_ == tab.view, 0, size)) view_ = tab.view;
    ImGui::PopStyleVar();
    ImGui::SameLine();
  }
  ImGui::Dummy(ImVec2(10.0f * scale_, 0.0f));
  ImGui::SameLine();
  ImGui::TextDisabled("%s", "|");
  ImGui::SameLine();
  std::string title = work_title();
  float room = ImGui::GetContentRegionAvail().x;
  if (viewed_snapshot_) room -= ImGui::CalcTextSize("Read-only publication").x + 12.0f * scale_;
  ImGui::AlignTextToFramePadding();
  ellipsis_label(title, room > 0 ? room : 0.0f, colour::kSecondary);
  if (viewed_snapshot_) {
    ImGui::SameLine();
    coloured_label("Read-only publication", colour::kWarning);
  }
}

void App::bottom_panel() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const float height = ImGui::GetFrameHeight() + 8.0f * scale_;
  ImGui::SetNextWindowPos(
      ImVec2(viewport->WorkPos.x, viewport->WorkPos.y + viewport->WorkSize.y - height));
  ImGui::SetNextWindowSize(ImVec2(viewport->WorkSize.x, height));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f * scale_, 4.0f * scale_));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##bottom_panel", nullptr, kPanelFlags);
  status_strip();
  bottom_panel_height_ = height;
  ImGui::End();
  ImGui::PopStyleVar(2);
}

void App::status_strip() {
  const float width = ImGui::GetContentRegionAvail().x;
  ImGui::AlignTextToFramePadding();
  if (status_) {
    ellipsis_label(
        status_->text, width / 2.0f,
        status_->kind == StatusMessage::Kind::error ? colour::kError : colour::kSecondary);
    ImGui::SameLine();
    if (ImGui::SmallButton("×")) status_.reset();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Dismiss message");
  } else {
    coloured_label(idle() ? "Ready" : "Working…", colour::kSecondary);
  }
  if (review_) {
    std::string counts = status_counts();
    float counts_width = ImGui::CalcTextSize(counts.c_str()).x;
    float room = width / 2.0f - 12.0f * scale_;
    float shown = counts_width < room ? counts_width : room;
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - shown);
    ellipsis_label(counts, shown, colour::kSecondary);
  }
}

void App::central_area() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImVec2 pos(viewport->WorkPos.x, viewport->WorkPos.y + top_panel_height_);
  ImVec2 size(viewport->WorkSize.x,
              viewport->WorkSize.y - top_panel_height_ - bottom_panel_height_);
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  if (view_ == View::team) {
    ImGui::Begin("##central", nullptr, kPanelFlags);
    text("The team client is not available in this build yet.");
    ImGui::End();
    ImGui::PopStyleVar(2);
    return;
  }
  const float margin_x = (view_ == View::review ? 10.0f : 12.0f) * scale_;
  const float margin_y = (view_ == View::review ? 8.0f : 12.0f) * scale_;
  if (view_ == View::review && review_ && inspector_visible_) {
    size.x -= inspector_side_panel(pos, size);
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(margin_x, margin_y));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, colour::kPanel);
  ImGui::Begin("##central", nullptr, kPanelFlags);
  switch (view_) {
    case View::review:
      review_view();
      break;
    case View::cases:
      cases_view();
      break;
    case View::profiles:
      profiles_view();
      break;
    case View::team:
      break;
  }
  ImGui::End();
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
}

void App::windows() {
  if (walkthrough_step_) walkthrough();
  reputation_window();
  // The modal stack from the bottom: the dialogs hidden while an action waits, or the
  // unsaved-changes dialog, then the keyboard shortcuts window, which may stand over it.
  if (parked_) {
    unsaved_changes_dialog();
  } else {
    if (!export_open_ && !publish_open_) review_windows();
    if (import_open_) import_dialog();
    export_dialog();
    publish_dialog();
    profile_overwrite_dialog();
  }
  shortcuts_window();
}

void App::screenshot_step(Frame& frame) {
  if (std::optional<RgbaImage> image = frame.take_screenshot()) {
    std::optional<std::string> failure;
    if (base::Status written = write_png(*screenshot_path_, *image); !written) {
      failure = written.error().message();
    }
    store_screenshot_result(frame, std::move(failure));
  } else if (!screenshot_requested_ && frame_count_ >= kScreenshotFrame) {
    frame.request_screenshot();
    screenshot_requested_ = true;
  } else if (frame.now() - start_ > kScreenshotLimit) {
    store_screenshot_result(frame, std::string("Screenshot capture timed out"));
  }
  frame.request_repaint_after(std::chrono::milliseconds(50));
}

void App::store_screenshot_result(Frame& frame, std::optional<std::string> failure) {
  {
    std::lock_guard lock(screenshot_slot_->mutex);
    if (failure) {
      screenshot_slot_->value = std::move(*failure);
    } else {
      screenshot_slot_->value = std::monostate{};
    }
  }
  exit_confirmed_ = true;
  frame.close();
}

}  // namespace tallyport::gui
