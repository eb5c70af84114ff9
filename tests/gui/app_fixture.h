#pragma once

// A data directory in a temporary folder, App options over it, and file choosers that answer
// what the test has queued, for the headless App tests.

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis.h"
#include "gui/app.h"
#include "gui/file_dialogs.h"
#include "gui/headless.h"
#include "gui/team/team_fakes.h"
#include "service/case_store.h"
#include "service/data_directory.h"
#include "service/store_context.h"
#include "support/file_bytes.h"
#include "support/scratch_dir.h"
#include "support/test_executor.h"
#include "support/test_support.h"

namespace tallyport::gui::testing {

class FakeFileDialogs final : public FileDialogs {
 public:
  using Answer = std::optional<std::filesystem::path>;

  base::Result<Answer> open_file(const FileFilter& filter) override {
    filters.push_back(filter.name + "|" + filter.extension);
    return next();
  }
  base::Result<std::optional<std::vector<std::filesystem::path>>> open_files() override {
    if (many.empty()) return std::optional<std::vector<std::filesystem::path>>();
    auto answer = many.front();
    many.pop_front();
    return answer;
  }
  base::Result<Answer> open_folder() override { return next(); }
  base::Result<Answer> save_file(std::string_view default_name, const FileFilter& filter) override {
    default_names.emplace_back(default_name);
    filters.push_back(filter.name + "|" + filter.extension);
    replace_offered.push_back(true);
    return next();
  }
  base::Result<Answer> save_new_file(std::string_view default_name,
                                     const FileFilter& filter) override {
    default_names.emplace_back(default_name);
    filters.push_back(filter.name + "|" + filter.extension);
    replace_offered.push_back(false);
    return next();
  }

  std::deque<Answer> answers;  // one per single-path chooser; empty means dismissed
  std::deque<std::optional<std::vector<std::filesystem::path>>> many;
  bool unavailable = false;
  std::vector<std::string> default_names;
  // Whether each save chooser asked would offer to replace an existing file.
  std::vector<bool> replace_offered;
  std::vector<std::string> filters;

 private:
  base::Result<Answer> next() {
    if (unavailable) return base::Error(std::string(kNoFileChooser));
    if (answers.empty()) return Answer();
    Answer answer = answers.front();
    answers.pop_front();
    return answer;
  }
};

// The engine of these tests. Their analyses read the real clock, which none of them looks at.
inline const engine::EngineServices& test_engine() {
  static const engine::EngineServices engine(base::system_clock(),
                                             tallyport::testing::test_executor());
  return engine;
}

inline model::Review analysed(std::string title, std::string evidence) {
  std::vector<model::SourceInput> sources;
  sources.push_back(
      model::SourceInput::make("notes.txt", std::move(evidence), model::InputFormat::text));
  auto review =
      test_engine().analyse_sources(std::move(sources), model::Profile::default_profile(), title);
  EXPECT_OK(review);
  return std::move(*review);
}

// The characters of `text` (spaces aside) that `font` draws as its replacement mark.
inline std::u32string replaced_characters(const ImFont* font, std::string_view text) {
  std::u32string missing;
  const char* at = text.data();
  const char* end = at + text.size();
  while (at < end) {
    unsigned int c = 0;
    at += std::max(1, ImTextCharFromUtf8(&c, at, end));
    if (c == ' ') continue;
    if (font->FindGlyph(static_cast<ImWchar>(c)) == font->FallbackGlyph) {
      missing += static_cast<char32_t>(c);
    }
  }
  return missing;
}

// The glyphs that the windows of the frame just drawn show as a style's replacement mark (a
// text drawn before the atlas had its letters, or one no font has): the mark's quads found in
// their draw lists. Windows stay as drawn until the next frame begins.
inline std::size_t replacement_marks_drawn() {
  const ImGuiContext& g = *GImGui;
  std::vector<const ImFontGlyph*> marks;
  for (const ImFont* font : g.IO.Fonts->Fonts) {
    if (font->FallbackGlyph != nullptr) marks.push_back(font->FallbackGlyph);
  }
  std::size_t found = 0;
  for (const ImGuiWindow* window : g.Windows) {
    if (!window->Active || window->DrawList == nullptr) continue;
    const ImVector<ImDrawVert>& vertices = window->DrawList->VtxBuffer;
    // A glyph is four corners, the first at its atlas rectangle's top left and the third at
    // its bottom right.
    for (int i = 0; i + 2 < vertices.Size; ++i) {
      for (const ImFontGlyph* mark : marks) {
        if (vertices[i].uv.x == mark->U0 && vertices[i].uv.y == mark->V0 &&
            vertices[i + 2].uv.x == mark->U1 && vertices[i + 2].uv.y == mark->V1) {
          ++found;
        }
      }
    }
  }
  return found;
}

using tallyport::testing::read_file;

// Holds workers until the test lets them go, counting those that reached it.
class Gate {
 public:
  void wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    opened_.wait(lock, [&] { return open_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  int arrived() {
    std::lock_guard lock(mutex_);
    return arrived_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
  int arrived_ = 0;
};

class AppTest : public ::testing::Test {
 protected:
  // No worker of one test runs on into the next, or into the removal of its folder.
  ~AppTest() override {
    gate_->release();
    threads_->wait_all();
  }
  // A list that draws only its rows in view goes through `LongList`, which draws the row the
  // keyboard is on wherever it lies.
  void TearDown() override {
    EXPECT_EQ(harness_.lists_drawn_in_part, std::vector<std::string>())
        << "lists told their rows that drew only some of them";
  }
  std::filesystem::path path(std::string_view name) const { return temp_.path() / name; }
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }

  AppOptions options(std::optional<model::Review> review = std::nullopt,
                     std::optional<std::filesystem::path> screenshot = std::nullopt) {
    auto store = service::open_store(data_dir());
    EXPECT_OK(store);
    return AppOptions{.store = std::move(*store),
                      .review = std::move(review),
                      .screenshot = std::move(screenshot),
                      .screenshot_slot = std::make_shared<ScreenshotSlot>(),
                      .validation = &test_engine(),
                      .file_dialogs = dialogs_,
                      .analysis_runner = runner_,
                      .updates = update_settings_,
                      .update_checker = update_checker_,
                      .threads = threads_,
                      .clock = clock_,
                      .new_id = new_id_,
                      .lookups = lookups_,
                      .launch_browser = launch_browser_,
                      .team_secrets = std::make_shared<FakeSecretStore>()};
  }
  // A new empty case in the data directory, made while no App holds the store; its id.
  std::string create_case(std::string_view name) {
    auto store = service::open_store(data_dir());
    EXPECT_OK(store);
    service::StoreContext services{test_engine(), *clock_};
    auto created = service::create_case(*store, name, model::Profile::default_profile(), services);
    EXPECT_OK(created);
    return created ? created->id : std::string();
  }
  // Starts an App past its walkthrough.
  App& start(std::optional<model::Review> review = std::nullopt) {
    std::filesystem::create_directories(data_dir());
    std::ofstream(data_dir() / kWalkthroughMarker) << "seen\n";
    return harness_.start(options(std::move(review)));
  }
  // Frames until no worker runs (at most about ten seconds).
  void settle() {
    for (int i = 0; i < 2000 && (harness_.app().for_testing().work.analysis_running() ||
                                 harness_.app().for_testing().work.loader_running() ||
                                 harness_.app().for_testing().work.open_running());
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      harness_.frame();
    }
    harness_.frame();
  }

  tallyport::testing::ScratchDir temp_{"gui-app"};
  std::shared_ptr<FakeFileDialogs> dialogs_ = std::make_shared<FakeFileDialogs>();
  AnalysisRunner runner_;
  // No test reaches a real feed: the check answers at once unless a test sets its own.
  updates::UpdateSettings update_settings_;
  updates::UpdateChecker update_checker_ = [] {
    return updates::UpdateResult(base::Error("No update feed in tests"));
  };
  std::shared_ptr<BackgroundThreads> threads_ = std::make_shared<BackgroundThreads>();
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  // The App's clock; a test that checks a recorded time sets its own.
  const base::Clock* clock_ = &base::system_clock();
  std::function<std::string()> new_id_;
  std::optional<enrichment::LookupSettings> lookups_;
  std::function<base::Status(const BrowserCommand&)> launch_browser_;
  Harness harness_;
};

}  // namespace tallyport::gui::testing
